// The main window's view: the sidebar of rooms, one room in the main column, the
// sheets over it, and the shared data the rooms are drawn from. Nothing here is
// stored: it is rebuilt each time the page loads.
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { api } from '../bridge';
import { ToastLine, useToast } from '../kit/toast';
import { errorText } from '../lib/errors';
import type { PlanId } from '../lib/selectors';
import type { Disk, Process, ScanReport } from '../lib/types';
import { CHANGELOG, compareVersions, newestReleases, releasesBetween } from '../onboarding/changelog';
import { EmptyState } from '../onboarding/EmptyState';
import { Onboarding } from '../onboarding/Onboarding';
import { ScanStrip } from '../onboarding/ScanStrip';
import { WhatsNew, type PendingUpdate, type WhatsNewContent } from '../onboarding/WhatsNew';
import type {
  CleanRequest,
  LeakReport,
  ReportState,
  ReviewView,
  ScanProgress,
  Settings,
  ShareRequest,
  ShellContext,
} from './context';
import { commandKey, dragWindow, sheetOpen, useEvents, useVisiblePoll, useWindowKeys } from './hooks';
import { processSignature } from './processes';
import { goTo, needsReport, openProjects, openSpace, roomEvent, START, type Place, type ProjectsFilter, type RoomId } from './rooms';
import { SCREENS, SHEETS } from './screens';
import { Sidebar } from './Sidebar';

const SEEN_VERSION = 'dp-seen-version';

function nextFrames(n: number, then: () => void): void {
  if (n <= 0) then();
  else requestAnimationFrame(() => nextFrames(n - 1, then));
}

// Reads and writes the version this page last ran; null when there was none or
// storage is unavailable.
function swapSeenVersion(running: string): string | null {
  let stored: string | null = null;
  try {
    stored = window.localStorage.getItem(SEEN_VERSION);
  } catch {
    stored = null;
  }
  try {
    window.localStorage.setItem(SEEN_VERSION, running);
  } catch {
    // storage unavailable: What's new simply never opens by itself
  }
  return stored;
}

export function Shell() {
  const [toastText, toast] = useToast();
  const [place, setPlace] = useState<Place>(START);
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [reportState, setReportState] = useState<ReportState>({ status: 'loading' });
  const [settings, setSettings] = useState<Settings | null>(null);
  const [protectedPaths, setProtected] = useState<string[]>([]);
  const [disk, setDisk] = useState<Disk | null>(null);
  const [processes, setProcesses] = useState<Process[] | null>(null);
  const [review, setReviewState] = useState<ReviewView | null>(null);
  const [leaks, setLeaksState] = useState<LeakReport | null>(null);
  const [scanning, setScanning] = useState(false);
  const [progress, setProgress] = useState<ScanProgress | null>(null);
  const [onboardingProgress, setOnboardingProgress] = useState<ScanProgress | null>(null);
  const [clean, setClean] = useState<CleanRequest | null>(null);
  const [share, setShare] = useState<ShareRequest | null>(null);
  const [stopNow] = useState(0);
  const [newSnippet] = useState(0);
  const [pending, setPending] = useState<PendingUpdate | null>(null);
  const [whatsNew, setWhatsNew] = useState<WhatsNewContent | null>(null);
  const [onboarding, setOnboarding] = useState(false);
  const decided = useRef(false);
  const shownSignature = useRef<string | null>(null);
  const onboardingShown = useRef(false);
  onboardingShown.current = onboarding;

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

  const reloadAll = useCallback(async () => {
    const keep = <T,>(set: (v: T) => void) => (v: T) => set(v);
    const quiet = () => {};
    await Promise.all([
      api.report().then(
        (r) => setReportState(r ? { status: 'present', report: r } : { status: 'none' }),
        (e) => {
          setReportState({ status: 'none' });
          toast(`Couldn't open your last scan: ${errorText(e)}`);
        },
      ),
      api.protectedList().then(keep(setProtected), quiet),
      api.disk().then(keep(setDisk), quiet),
      reloadProcesses(),
      api.review().then((v) => setReviewState(v as ReviewView), quiet),
      api.leaks().then((v) => setLeaksState(v as LeakReport | null), quiet),
    ]);
  }, [toast, reloadProcesses]);

  const startScan = useCallback(() => {
    setScanning(true);
    setProgress(null);
    api.scan().catch((e: unknown) => {
      setScanning(false);
      toast(errorText(e));
    });
  }, [toast]);

  // The start of the main view.
  useEffect(() => {
    api.appInfo().then(
      (info) => {
        const running = (info as { version?: unknown } | null)?.version;
        if (typeof running !== 'string') return;
        const stored = swapSeenVersion(running);
        if (stored === null || compareVersions(running, stored) <= 0) return;
        const releases = releasesBetween(stored, running, CHANGELOG);
        if (releases.length > 0) setWhatsNew({ releases, update: null });
      },
      () => {},
    );
    api.updatePending().then(
      (u) => setPending((u as PendingUpdate | null) ?? null),
      () => {},
    );
    const onWhatsNew = () => setWhatsNew({ releases: newestReleases(), update: null });
    window.addEventListener('dp-whats-new', onWhatsNew);
    reloadAll();
    api.settings().then(
      (s) => setSettings(s as Settings),
      (e) => toast(errorText(e)),
    );
    return () => window.removeEventListener('dp-whats-new', onWhatsNew);
  }, []);

  useEvents({
    'update://available': (u) => setPending((u as PendingUpdate | null) ?? null),
    'scan://progress': (p) => {
      setScanning(true);
      setProgress(p as ScanProgress);
      if (onboardingShown.current) setOnboardingProgress(p as ScanProgress);
    },
    'scan://done': () => {
      setScanning(false);
      setProgress(null);
      reloadAll();
    },
    'scan://error': (message) => {
      setScanning(false);
      setProgress(null);
      toast(errorText(message));
    },
    'app://room': (payload) => setPlace((p) => roomEvent(p, payload)),
    'app://toast': (text) => toast(errorText(text)),
  });

  // The onboarding is decided once, when the first report read ends.
  useEffect(() => {
    if (decided.current || reportState.status === 'loading') return;
    decided.current = true;
    if (reportState.status === 'none') setOnboarding(true);
  }, [reportState.status]);

  useVisiblePoll(reloadProcesses);

  useWindowKeys((e) => {
    if (!commandKey(e)) return;
    if (e.key === 'k' || e.key === 'K') {
      e.preventDefault();
      if (!sheetOpen()) setPaletteOpen((open) => !open);
    } else if (e.key === ',') {
      e.preventDefault();
      if (sheetOpen()) return;
      setPaletteOpen(false);
      setPlace((p) => goTo(p, 'settings'));
    }
  });

  const report: ScanReport | null = reportState.status === 'present' ? reportState.report : null;

  const shell: ShellContext = useMemo(
    () => ({
      room: place.room,
      toast,
      report,
      hasReport: report !== null,
      settings,
      protectedPaths,
      disk,
      processes,
      review,
      leaks,
      scanning,
      progress,
      spaceView: place.spaceView,
      projectsFilter: place.projectsFilter,
      projectsPick: place.projectsPick,
      stopNow,
      newSnippet,
      snippetPrefix: (settings?.snippet_prefix as string | undefined) || ';',
      goTo: (room: RoomId) => setPlace((p) => goTo(p, room)),
      goToday: () => setPlace((p) => goTo(p, 'today')),
      openPlan: (plan: PlanId) => {
        if (plan === 'dead') setClean({ names: [], worktrees: false });
        else setPlace((p) => openSpace(p, plan));
      },
      openProjects: (filter: ProjectsFilter | null, pick: string | null = null) =>
        setPlace((p) => openProjects(p, filter, pick)),
      openSettingsAt: (anchor: string) => {
        setPlace((p) => goTo(p, 'settings'));
        nextFrames(2, () => document.getElementById(anchor)?.scrollIntoView({ block: 'start' }));
      },
      reloadAll,
      reloadProcesses,
      startScan,
      setReview: (v: ReviewView) => setReviewState(v),
      setLeaks: (r: LeakReport | null) => setLeaksState(r),
      settingsSaved: (s: Settings) => {
        setSettings(s);
        api.protectedList().then(setProtected, () => {});
      },
      openClean: (request: CleanRequest) => setClean(request),
      openShare: (request: ShareRequest = {}) => setShare(request),
    }),
    [place, toast, report, settings, protectedPaths, disk, processes, review, leaks, scanning, progress, stopNow, newSnippet, reloadAll, reloadProcesses, startScan],
  );

  const finishOnboarding = () => {
    setOnboarding(false);
    setPlace((p) => goTo(p, 'today'));
  };

  if (onboarding) {
    return (
      <>
        <div class="drag-strip" onMouseDown={dragWindow} />
        <Onboarding
          shell={shell}
          progress={onboardingProgress}
          onSettings={setSettings}
          onFinish={finishOnboarding}
        />
        <ToastLine text={toastText} />
      </>
    );
  }

  const Screen = SCREENS[place.room];
  let column;
  if (reportState.status === 'loading') {
    column = (
      <div class="opening">
        <img src="/quill/head.svg" alt="" width={64} height={64} />
        <p class="dim">Opening your last scan…</p>
      </div>
    );
  } else if (!report && needsReport(place.room)) {
    column = <EmptyState shell={shell} />;
  } else if (Screen && !(place.room === 'settings' && settings === null)) {
    column = <Screen key={place.room === 'projects' ? `projects-${place.projectsSerial}` : place.room} shell={shell} />;
  } else {
    column = <div class="room" />;
  }

  const CleanSheet = SHEETS.clean;
  const ShareSheet = SHEETS.share;
  return (
    <>
      <div class="drag-strip" onMouseDown={dragWindow} />
      <div class="shell" data-palette={paletteOpen ? 'open' : 'closed'}>
        <Sidebar
          room={place.room}
          report={report}
          processes={processes}
          leaks={leaks}
          scanning={scanning}
          pending={pending}
          onRoom={shell.goTo}
          onFind={() => setPaletteOpen(true)}
          onUpdate={() => pending && setWhatsNew({ releases: [], update: pending })}
        />
        <main class="main-column">
          {scanning ? <ScanStrip progress={progress} /> : null}
          {column}
        </main>
      </div>
      {clean && CleanSheet ? (
        <CleanSheet
          {...clean}
          toast={toast}
          onClose={() => setClean(null)}
          onFinished={() => reloadAll()}
          onShare={() => {
            setClean(null);
            setShare({});
          }}
        />
      ) : null}
      {share && ShareSheet ? <ShareSheet {...share} toast={toast} onClose={() => setShare(null)} /> : null}
      {whatsNew ? <WhatsNew content={whatsNew} toast={toast} onClose={() => setWhatsNew(null)} /> : null}
      <ToastLine text={toastText} />
    </>
  );
}
