// What the shell hands every room screen and the sheets it draws over the rooms.
// One object for all rooms: each screen reads the parts it needs.
import type { ComponentType } from 'preact';
import type { Toast } from '../kit/toast';
import type { PlanId } from '../lib/selectors';
import type { Library, ScanProgress, Settings, Snippet, SnippetExport } from '../lib/types';
import type { ProjectsFilter, RoomId, SpaceView } from './rooms';

export type { ReportState } from './store';

// The sheets the shell draws over the rooms, one at a time. A screen opens one with
// `shell.openSheet({kind, …})`; the shell draws the component `SHEETS` (screens.ts) has
// for that kind, or nothing while none is registered. `onFinished` is called after the
// sheet's run went through (the clean sheet reloads the shell's data itself first).
//
// clean: project paths (empty means all dead projects), whether merged worktrees are
// cleaned instead of folders, and whether dormant projects named by path may be cleaned.
export interface CleanRequest {
  names: string[];
  worktrees?: boolean;
  sleeping?: boolean;
  onFinished?: () => void;
}

// undo: the past clean to take back.
export interface UndoRequest {
  run: string;
  onFinished?: () => void;
}

// caches: the cleaner ids to clear; `onShare` offers "Share it" after a clearing that freed
// something.
export interface CachesRequest {
  ids: string[];
  onFinished?: (cleared: string[]) => void; // the caches whose tools ended well
  onShare?: () => void;
}

// stop: the pids to stop, as the stop preview takes them.
export interface StopRequest {
  pids: number[];
  onFinished?: () => void;
}

// share: the card layouts to offer (the first shown first) and the sheet's title.
// Both have the sheet's own defaults when left out.
export interface ShareRequest {
  layouts?: string[];
  title?: string;
}

// backup and agent-undo: the project they act on.
export interface ProjectSheetRequest {
  path: string;
  name: string;
  onFinished?: () => void;
}

// agents-trash: the agents' data entries whose old files would move to the Trash.
export interface AgentsTrashRequest {
  ids: string[];
  onFinished?: () => void;
}

// instructions: the project a first CLAUDE.md is drafted for, and its name.
export interface InstructionsRequest {
  path: string;
  name: string;
  onFinished?: () => void;
}

// snippet-editor: the library, the index of the edited snippet (null for a new one) and the
// draft it starts from; `onLibrary` takes the saved library.
export interface SnippetEditorRequest {
  library: Library;
  index: number | null;
  draft: Snippet;
  onLibrary: (library: Library) => void;
}

// snippet-packs: the built-in packs and pack files; `onLibrary` takes each new library.
export interface SnippetPacksRequest {
  library: Library;
  onLibrary: (library: Library) => void;
}

// snippet-send: the ways out; `onExport` starts the export of slash commands.
export interface SnippetSendRequest {
  library: Library;
  onExport: () => void;
}

// snippet-export: what the export wrote.
export interface SnippetExportRequest {
  result: SnippetExport;
}

export type SheetRequest =
  | ({ kind: 'clean' } & CleanRequest)
  | ({ kind: 'undo' } & UndoRequest)
  | ({ kind: 'caches' } & CachesRequest)
  | ({ kind: 'stop' } & StopRequest)
  | ({ kind: 'share' } & ShareRequest)
  | ({ kind: 'backup' } & ProjectSheetRequest)
  | ({ kind: 'agent-undo' } & ProjectSheetRequest)
  | ({ kind: 'agents-trash' } & AgentsTrashRequest)
  | ({ kind: 'instructions' } & InstructionsRequest)
  | ({ kind: 'snippet-editor' } & SnippetEditorRequest)
  | ({ kind: 'snippet-packs' } & SnippetPacksRequest)
  | ({ kind: 'snippet-send' } & SnippetSendRequest)
  | ({ kind: 'snippet-export' } & SnippetExportRequest);

export type SheetKind = SheetRequest['kind'];

// What every sheet component is given: its request, the shell and how to close it.
export interface SheetProps<R> {
  request: R;
  shell: ShellContext;
  onClose: () => void;
}

export type SheetComponents = { [K in SheetKind]?: ComponentType<SheetProps<Extract<SheetRequest, { kind: K }>>> };

export interface ShellContext {
  room: RoomId;
  toast: Toast;

  // The records the rooms draw (the report, settings, folders, disk, processes, review,
  // leaks) are not here: each view reads them from the store (store.ts).
  scanning: boolean;
  progress: ScanProgress | null;

  // Where a screen was opened.
  spaceView: SpaceView;
  projectsFilter: ProjectsFilter | null;
  projectsPick: string | null; // a project id

  // Moving around.
  goTo(room: RoomId): void;
  goToday(): void;
  openPlan(plan: PlanId): void;
  openProjects(filter: ProjectsFilter | null, pick?: string | null): void;
  openSettingsAt(anchor: string): void; // e.g. "set-scanning"
  requestStop(room?: 'speed' | 'running'): void; // shows the Speed screen with a request to stop the leftovers (requests.ts)

  // Data.
  reloadAll(): Promise<void>;
  reloadProcesses(): Promise<void>;
  startScan(): void;
  settingsSaved(settings: Settings): void; // the one way settings the app answered with reach the store; reads the protected folders again
  reloadProtected(): Promise<void>;

  // The one way to open a sheet: the shell draws it over the rooms (see above).
  openSheet(request: SheetRequest): void;
}

export interface RoomProps {
  shell: ShellContext;
}

export type RoomScreen = ComponentType<RoomProps>;
