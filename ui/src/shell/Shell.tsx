// The main window's view: the sidebar of rooms, one room in the main column, the
// sheet over it, and the shared data the rooms are drawn from. Nothing here is
// stored: it is rebuilt each time the page loads.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { events } from '../bridge';
import { ToastLine, toastErrors, useEvent, useToast, type Toast } from '../kit';
import { keptFolders, type PlanId } from '../lib/selectors';
import type { ScanReport, Settings } from '../lib/types';
import { EmptyState } from '../onboarding/EmptyState';
import { Onboarding } from '../onboarding/Onboarding';
import { ScanStrip } from '../onboarding/ScanStrip';
import { WhatsNew } from '../onboarding/WhatsNew';
import { Palette } from '../palette/Palette';
import type { ReportState, SheetProps, SheetRequest, ShellContext } from './context';
import { useScan, useShellData } from './data';
import { commandKey, dragWindow, sheetOpen, useVisiblePoll, useWindowKeys } from './hooks';
import { ask } from './requests';
import { goTo, needsReport, openProjects, openSpace, roomEvent, START, type Place, type ProjectsFilter, type RoomId } from './rooms';
import { SCREENS, SHEETS } from './screens';
import { Sidebar } from './Sidebar';
import * as store from './store';
import { useWhatsNew } from './whatsNew';

function nextFrames(n: number, then: () => void): void {
  if (n <= 0) then();
  else requestAnimationFrame(() => nextFrames(n - 1, then));
}

// The one place sheets are drawn: the component `SHEETS` has for the request's kind.
function SheetHost({ request, shell, onClose }: SheetProps<SheetRequest | null>) {
  if (!request) return null;
  const Component = SHEETS[request.kind] as ((p: SheetProps<SheetRequest>) => preact.JSX.Element | null) | undefined;
  return Component ? <Component key={request.kind} request={request} shell={shell} onClose={onClose} /> : null;
}

function Opening() {
  return (
    <div class="opening">
      <img src="/quill/head.svg" alt="" width={64} height={64} />
      <p class="dim">Opening your last scan…</p>
    </div>
  );
}

// The room of the current place: "Opening…" until the first report read ends, the empty
// state for a room that needs a report when there is none, the room's screen, or an
// empty room (no screen yet, or Settings before its settings came).
function MainColumn({ place, reportState, settingsLoaded, shell }: { place: Place; reportState: ReportState; settingsLoaded: boolean; shell: ShellContext }) {
  const Screen = SCREENS[place.room];
  if (reportState.status === 'loading') return <Opening />;
  if (reportState.status === 'none' && needsReport(place.room)) return <EmptyState shell={shell} />;
  if (Screen && !(place.room === 'settings' && !settingsLoaded)) {
    return <Screen key={place.room === 'projects' ? `projects-${place.projectsSerial}` : place.room} shell={shell} />;
  }
  return <div class="room" />;
}

interface ContextParts {
  place: Place;
  setPlace: (f: (p: Place) => Place) => void;
  setSheet: (request: SheetRequest) => void;
  toast: Toast;
  data: ReturnType<typeof useShellData>;
  scan: ReturnType<typeof useScan>;
  report: ScanReport | null;
}

// The one object every room and sheet is handed: the shared data, where the rooms were
// opened, and the ways to move around, reload and open a sheet.
function useShellContext({ place, setPlace, setSheet, toast, data, scan, report }: ContextParts): ShellContext {
  const settings = store.settings.value;
  const protectedPaths = store.protectedPaths.value;
  const disk = store.disk.value;
  const processes = store.processes.value;
  const kept = useMemo(() => keptFolders(protectedPaths, settings), [protectedPaths, settings]);
  const { reloadAll, reloadProcesses, reloadProtected } = data;
  const { scanning, progress, startScan } = scan;
  return useMemo(
    () => ({
      room: place.room,
      toast,
      report,
      hasReport: report !== null,
      settings,
      protectedPaths,
      kept,
      disk,
      processes,
      scanning,
      progress,
      spaceView: place.spaceView,
      projectsFilter: place.projectsFilter,
      projectsPick: place.projectsPick,
      snippetPrefix: (settings?.snippet_prefix as string | undefined) || ';',
      goTo: (room: RoomId) => setPlace((p) => goTo(p, room)),
      goToday: () => setPlace((p) => goTo(p, 'today')),
      openPlan: (plan: PlanId) => {
        if (plan === 'dead') setSheet({ kind: 'clean', names: [], worktrees: false });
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
      settingsSaved: (s: Settings) => {
        store.settings.value = s;
        void reloadProtected();
      },
      reloadProtected,
      requestStop: (room: 'speed' | 'running' = 'speed') => {
        ask('stop-leftovers');
        setPlace((p) => goTo(p, room));
      },
      openSheet: (request: SheetRequest) => setSheet(request),
    }),
    [place, setPlace, setSheet, toast, report, settings, protectedPaths, kept, disk, processes, scanning, progress, startScan, reloadAll, reloadProcesses, reloadProtected],
  );
}

export function Shell() {
  const [toastText, toast] = useToast();
  const [place, setPlace] = useState<Place>(START);
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [sheet, setSheet] = useState<SheetRequest | null>(null);
  const [onboarding, setOnboarding] = useState(false);
  const decided = useRef(false);
  const onboardingShown = useRef(false);

  const whatsNew = useWhatsNew();
  const data = useShellData(toast);
  const scan = useScan(toast, data.reloadAll, onboardingShown);
  const reportState = store.report.value;
  const settings = store.settings.value;

  useEvent(events.room, (payload) => setPlace((p) => roomEvent(p, payload)));
  useEvent(events.toastEvent, toastErrors(toast));

  // The onboarding is decided once, when the first report read ends. The render that first
  // sees that read's answer already shows it: the empty state and its live "Scan my projects"
  // never come first.
  const firstAnswer = !decided.current && reportState.status !== 'loading';
  const onboardingNow = onboarding || (firstAnswer && reportState.status === 'none');
  onboardingShown.current = onboardingNow;
  useEffect(() => {
    if (decided.current || reportState.status === 'loading') return;
    decided.current = true;
    if (reportState.status === 'none') setOnboarding(true);
  }, [reportState.status]);

  useVisiblePoll(data.reloadProcesses);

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

  const report = reportState.status === 'present' ? reportState.report : null;

  const shell = useShellContext({ place, setPlace, setSheet, toast, data, scan, report });

  const sheetHost = <SheetHost request={sheet} shell={shell} onClose={() => setSheet(null)} />;

  if (onboardingNow) {
    return (
      <>
        <div class="drag-strip" onMouseDown={dragWindow} />
        <Onboarding
          shell={shell}
          progress={scan.onboardingProgress}
          onSettings={(s) => {
            store.settings.value = s;
          }}
          onFinish={() => {
            setOnboarding(false);
            setPlace((p) => goTo(p, 'today'));
          }}
        />
        {sheetHost}
        <ToastLine text={toastText} />
      </>
    );
  }

  return (
    <>
      <div class="drag-strip" onMouseDown={dragWindow} />
      <div class="shell" data-palette={paletteOpen ? 'open' : 'closed'}>
        <Sidebar
          room={place.room}
          report={report}
          kept={shell.kept}
          processes={store.processes.value}
          leaks={store.leaks.value}
          scanning={scan.scanning}
          pending={whatsNew.pending}
          onRoom={shell.goTo}
          onFind={() => setPaletteOpen(true)}
          onUpdate={whatsNew.showUpdate}
        />
        <main class="main-column">
          {scan.scanning ? <ScanStrip progress={scan.progress} /> : null}
          <MainColumn place={place} reportState={reportState} settingsLoaded={settings !== null} shell={shell} />
        </main>
      </div>
      {paletteOpen ? (
        <Palette
          shell={shell}
          onClose={() => setPaletteOpen(false)}
          onStopLeftovers={() => shell.requestStop('running')}
          onNewSnippet={() => {
            ask('new-snippet');
            setPlace((p) => goTo(p, 'snippets'));
          }}
        />
      ) : null}
      {sheetHost}
      {whatsNew.whatsNew ? <WhatsNew content={whatsNew.whatsNew} build={whatsNew.build} toast={toast} onClose={whatsNew.close} /> : null}
      <ToastLine text={toastText} />
    </>
  );
}
