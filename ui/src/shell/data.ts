// The data the shell shares with every room: read into the store (store.ts) when the main
// view starts and again after every scan and clean (`reloadAll`), and the scan that
// refreshes it.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { api, events } from '../bridge';
import { editorsHere, isEditorKey, toastErrors, useEvent, type Toast } from '../kit';
import { errorText } from '../lib/errors';
import type { ScanProgress, Settings } from '../lib/types';
import { processSignature } from './processes';
import * as store from './store';
import { readInto, type ReportState } from './store';

export function useShellData(toast: Toast) {
  const live = useRef(toast);
  live.current = toast;
  const shownSignature = useRef<string | null>(null);

  // The process list is polled, and asked again where a fresh one matters (a port typed in the
  // palette): a list equal to the shown one is not drawn again, and the answer to an ask that a
  // newer one followed is dropped.
  const asked = useRef(0);
  const reloadProcesses = useCallback(async () => {
    const mine = ++asked.current;
    try {
      const list = (await api.running()) ?? [];
      if (mine !== asked.current) return;
      const signature = processSignature(list);
      if (signature !== shownSignature.current) {
        shownSignature.current = signature;
        store.processes.value = list;
      }
    } catch {
      store.processes.value ??= [];
    }
  }, []);

  const reloadProtected = useCallback(() => readInto(store.protectedPaths, async () => (await api.protectedList()) ?? []).catch(() => {}), []);

  // The one way settings the app answered with are kept: after a save, a reset or the first
  // run's choices. The protected folders are read again with them.
  const settingsSaved = useCallback(
    (s: Settings) => {
      store.settings.value = s;
      void reloadProtected();
    },
    [reloadProtected],
  );

  const reloadAll = useCallback(async () => {
    // A report that can't be read counts as none: the rooms that need one show the empty state.
    const report = readInto(store.reportState, () =>
      api.report().then(
        (r): ReportState => (r ? { status: 'present', report: r } : { status: 'none' }),
        (e: unknown): ReportState => {
          live.current(`Couldn't open your last scan: ${errorText(e)}`);
          return { status: 'none' };
        },
      ),
    );
    const quiet = () => {};
    await Promise.all([
      report,
      reloadProtected(),
      readInto(store.disk, api.disk).catch(quiet),
      reloadProcesses(),
      readInto(store.review, api.review).catch(quiet),
      readInto(store.leaks, api.leaks).catch(quiet),
    ]);
  }, [reloadProcesses, reloadProtected]);

  useEffect(() => {
    readInto(store.settings, api.settings).catch(toastErrors(live.current));
    // The home folder and the installed editors don't change while the app runs; paths show in
    // full until the home is known, and every editor is offered until the app has said.
    const info = api.appInfo();
    readInto(store.home, async () => (await info)?.home || null).catch(() => {});
    info.then(
      (i) => {
        if (Array.isArray(i?.editors)) editorsHere.value = i.editors.filter(isEditorKey);
      },
      () => {},
    );
    void reloadAll();
  }, [reloadAll]);

  return { reloadProtected, reloadProcesses, reloadAll, settingsSaved };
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
    // What the report says about how the scan was made (settings that stood in) is shown once.
    void reloadAll().then(() => {
      for (const notice of store.report.peek()?.notices ?? []) toast(notice);
    });
  });
  useEvent(events.scanError, (message) => {
    stopped();
    toastErrors(toast)(message);
  });

  return { scanning, progress, onboardingProgress, startScan };
}
