// What the shell hands every room screen and the sheets it draws over the rooms.
// One object for all rooms: each screen reads the parts it needs.
import type { ComponentType } from 'preact';
import type { Toast } from '../kit/toast';
import type { PlanId } from '../lib/selectors';
import type { Disk, Process, ScanReport } from '../lib/types';
import type { ProjectsFilter, RoomId, SpaceView } from './rooms';

// The scan report as the shell holds it: still loading, absent, or present.
export type ReportState = { status: 'loading' } | { status: 'none' } | { status: 'present'; report: ScanReport };

// The answers of `review_get`, `leaks_get` and `settings_get` as the app sends them;
// the screens that draw them know their fields.
export type ReviewView = {
  queue: ScanReport['projects'];
  week: { streak?: number; [key: string]: unknown };
  on_list: Array<{ name: string; path: string; [key: string]: unknown }>;
};

export interface LeakFinding {
  file: string;
  kind: string;
  severity: 'high' | 'low';
  in_current_files: boolean;
}

export interface LeakProject {
  name: string;
  path: string;
  public: boolean | null;
  findings: LeakFinding[];
  [key: string]: unknown;
}

export interface LeakReport {
  projects: LeakProject[];
  [key: string]: unknown;
}

export type Settings = Record<string, unknown> & { roots: string[]; snippet_prefix?: string; picker_shortcut?: string };

// The latest "scan://progress".
export interface ScanProgress {
  done: number;
  total: number;
  name: string;
  bytes: number;
}

// The clean sheet's inputs: project paths (empty means all dead projects), whether
// merged worktrees are cleaned instead of folders, and whether dormant projects
// named by path may be cleaned.
export interface CleanRequest {
  names: string[];
  worktrees: boolean;
  sleeping?: boolean;
}

// The share sheet's inputs: the card layouts to offer (the first shown first) and
// its title. Both have the sheet's own defaults when left out.
export interface ShareRequest {
  layouts?: string[];
  title?: string;
}

export interface ShellContext {
  room: RoomId;
  toast: Toast;

  // Shared data, reloaded after every scan.
  report: ScanReport | null; // null when there is none (the rooms that need one aren't shown then)
  hasReport: boolean;
  settings: Settings | null;
  protectedPaths: string[];
  disk: Disk | null;
  processes: Process[] | null; // null until the first answer
  review: ReviewView | null;
  leaks: LeakReport | null;
  scanning: boolean;
  progress: ScanProgress | null;

  // Where a screen was opened.
  spaceView: SpaceView;
  projectsFilter: ProjectsFilter | null;
  projectsPick: string | null; // a project id
  stopNow: number; // grows each time the palette asks the Speed screen to stop leftovers
  newSnippet: number; // grows each time the palette asks the Snippets screen for a new snippet
  snippetPrefix: string; // the setting, ";" when empty

  // Moving around.
  goTo(room: RoomId): void;
  goToday(): void;
  openPlan(plan: PlanId): void;
  openProjects(filter: ProjectsFilter | null, pick?: string | null): void;
  openSettingsAt(anchor: string): void; // e.g. "set-scanning"

  // Data.
  reloadAll(): Promise<void>;
  reloadProcesses(): Promise<void>;
  startScan(): void;
  setReview(view: ReviewView): void;
  setLeaks(report: LeakReport | null): void;
  settingsSaved(settings: Settings): void; // keeps them and reads the protected folders again

  // Sheets the shell draws over the rooms.
  openClean(request: CleanRequest): void;
  openShare(request?: ShareRequest): void;
}

export interface RoomProps {
  shell: ShellContext;
}

export type RoomScreen = ComponentType<RoomProps>;

export interface CleanSheetProps extends CleanRequest {
  onClose: () => void;
  onFinished: () => void;
  onShare?: () => void;
  toast: Toast;
}

export interface ShareSheetProps extends ShareRequest {
  onClose: () => void;
  toast: Toast;
}
