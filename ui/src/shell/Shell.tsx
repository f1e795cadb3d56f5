// The main window's view: the sidebar of rooms, one room in the main column, the
// sheet over it, and the loading of the shared data, which the views read from the
// store. Nothing here is stored: it is rebuilt each time the page loads.
import { useComputed } from '@preact/signals';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { events } from '../bridge';
import { ToastLine, toastErrors, useEvent, useToast, type Toast } from '../kit';
import type { PlanId } from '../lib/selectors';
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
function MainColumn({ place, reportStatus, shell }: { place: Place; reportStatus: ReportState['status']; shell: ShellContext }) {
  const settingsLoaded = useComputed(() => store.settings.value !== null).value;
  const Screen = SCREENS[place.room];
  if (reportStatus === 'loading') return <Opening />;
  if (reportStatus === 'none' && needsReport(place.room)) return <EmptyState shell={shell} />;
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
}

// The one object every room and sheet is handed: where the rooms were opened, the scan, and
// the ways to move around, reload and open a sheet. The records themselves are read from the
// store (store.ts) by the views that draw them.
function useShellContext({ place, setPlace, setSheet, toast, data, scan }: ContextParts): ShellContext {
  const { reloadAll, reloadProcesses, reloadProtected, settingsSaved } = data;
  const { scanning, progress, startScan } = scan;
  return useMemo(
    () => ({
      room: place.room,
      toast,
      scanning,
      progress,
      spaceView: place.spaceView,
      projectsFilter: place.projectsFilter,
      projectsPick: place.projectsPick,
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
      settingsSaved,
      reloadProtected,
      requestStop: (room: 'speed' | 'running' = 'speed') => {
        ask('stop-leftovers');
        setPlace((p) => goTo(p, room));
      },
      openSheet: (request: SheetRequest) => setSheet(request),
    }),
    [place, setPlace, setSheet, toast, scanning, progress, startScan, reloadAll, reloadProcesses, reloadProtected, settingsSaved],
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
  // Only whether a report is there is read here: a newer report redraws the views that read it.
  const reportStatus = useComputed(() => store.reportState.value.status).value;

  useEvent(events.room, (payload) => setPlace((p) => roomEvent(p, payload)));
  useEvent(events.toastEvent, toastErrors(toast));

  // The onboarding is decided once, when the first report read ends. The render that first
  // sees that read's answer already shows it: the empty state and its live "Scan my projects"
  // never come first.
  const firstAnswer = !decided.current && reportStatus !== 'loading';
  const onboardingNow = onboarding || (firstAnswer && reportStatus === 'none');
  onboardingShown.current = onboardingNow;
  useEffect(() => {
    if (decided.current || reportStatus === 'loading') return;
    decided.current = true;
    if (reportStatus === 'none') setOnboarding(true);
  }, [reportStatus]);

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

  const shell = useShellContext({ place, setPlace, setSheet, toast, data, scan });

  const sheetHost = <SheetHost request={sheet} shell={shell} onClose={() => setSheet(null)} />;

  if (onboardingNow) {
    return (
      <>
        <div class="drag-strip" onMouseDown={dragWindow} />
        <Onboarding
          shell={shell}
          progress={scan.onboardingProgress}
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
          scanning={scan.scanning}
          pending={whatsNew.pending}
          onRoom={shell.goTo}
          onFind={() => setPaletteOpen(true)}
          onUpdate={whatsNew.showUpdate}
        />
        <main class="main-column">
          {scan.scanning ? <ScanStrip progress={scan.progress} /> : null}
          <MainColumn place={place} reportStatus={reportStatus} shell={shell} />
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
