// The data the shell shares with every room: loaded when the main view starts and
// reloaded after every scan and clean (`reloadAll`), and the scan that refreshes it.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { api, events } from '../bridge';
import { toastErrors, useCommand, useEvent, type Toast } from '../kit';
import { errorText } from '../lib/errors';
import type { Process, ScanProgress } from '../lib/types';
import type { ReportState } from './context';
import { processSignature } from './processes';

export function useShellData(toast: Toast) {
  // A report that can't be read counts as none: the rooms that need one show the empty state.
  const report = useCommand(
    () =>
      api.report().catch((e: unknown) => {
        toast(`Couldn't open your last scan: ${errorText(e)}`);
        return null;
      }),
    [],
  );
  const settings = useCommand(api.settings, [], { onError: toastErrors(toast) });
  const protectedPaths = useCommand(api.protectedList, []);
  const disk = useCommand(api.disk, []);
  const review = useCommand(api.review, []);
  const leaks = useCommand(api.leaks, []);
  const [processes, setProcesses] = useState<Process[] | null>(null);
  const shownSignature = useRef<string | null>(null);

  // The process list is polled: a list equal to the shown one is not drawn again.
  const reloadProcesses = useCallback(async () => {
    try {
      const list = (await api.running()) ?? [];
      const signature = processSignature(list);
      if (signature !== shownSignature.current) {
        shownSignature.current = signature;
        setProcesses(list);
      }
    } catch {
      setProcesses((shown) => shown ?? []);
    }
  }, []);

  useEffect(() => void reloadProcesses(), []);

  const reloadAll = useCallback(async () => {
    await Promise.all([report.reload(), protectedPaths.reload(), disk.reload(), reloadProcesses(), review.reload(), leaks.reload()]);
  }, []);

  const reportState: ReportState = !report.loaded
    ? { status: 'loading' }
    : report.value
      ? { status: 'present', report: report.value }
      : { status: 'none' };

  return {
    reportState,
    settings,
    protectedPaths: protectedPaths.value ?? [],
    reloadProtected: protectedPaths.reload,
    disk: disk.value,
    review,
    leaks,
    processes,
    reloadProcesses,
    reloadAll,
  };
}

// The scan: started from a room or by the app, followed through its events. The shell
// reloads everything when it ends; `onboarding` gets the progress while it is shown.
export function useScan(toast: Toast, reloadAll: () => Promise<void>, onboarding: { current: boolean }) {
  const [scanning, setScanning] = useState(false);
  const [progress, setProgress] = useState<ScanProgress | null>(null);
  const [onboardingProgress, setOnboardingProgress] = useState<ScanProgress | null>(null);

  const startScan = useCallback(() => {
    setScanning(true);
    setProgress(null);
    api.scan().catch((e: unknown) => {
      setScanning(false);
      toastErrors(toast)(e);
    });
  }, [toast]);

  const stopped = () => {
    setScanning(false);
    setProgress(null);
  };
  useEvent(events.scanProgress, (p) => {
    setScanning(true);
    setProgress(p);
    if (onboarding.current) setOnboardingProgress(p);
  });
  useEvent(events.scanDone, () => {
    stopped();
    void reloadAll();
  });
  useEvent(events.scanError, (message) => {
    stopped();
    toastErrors(toast)(message);
  });

  return { scanning, progress, onboardingProgress, startScan };
}
