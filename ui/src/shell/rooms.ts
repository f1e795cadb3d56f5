// The rooms of the main window, the sidebar's items and the rules for moving
// between rooms. Pure: the shell component keeps the state, these decide it.

// In the order the shell accepts them from outside.
export const ROOM_IDS = [
  'today',
  'review',
  'projects',
  'space',
  'running',
  'keys',
  'aiweek',
  'agents',
  'speed',
  'snippets',
  'history',
  'settings',
] as const;

export type RoomId = (typeof ROOM_IDS)[number];

export function isRoomId(value: unknown): value is RoomId {
  return typeof value === 'string' && (ROOM_IDS as readonly string[]).includes(value);
}

// Rooms drawn from the scan report: without one they show the empty state.
const NEEDS_REPORT: ReadonlySet<RoomId> = new Set<RoomId>(['today', 'review', 'projects', 'space']);

export function needsReport(room: RoomId): boolean {
  return NEEDS_REPORT.has(room);
}

export type SpaceView = 'worktrees' | 'sleeping' | 'caches';
export type ProjectsFilter = 'all' | 'alive' | 'dormant' | 'dead' | 'risk' | 'unsaved';

export interface SideItem {
  label: string;
  room: RoomId;
  icon: string;
}

// Top to bottom; Settings sits apart at the sidebar's foot.
export const SIDE_ITEMS: readonly SideItem[] = [
  { label: 'Today', room: 'today', icon: 'today' },
  { label: 'Projects', room: 'projects', icon: 'projects' },
  { label: 'Speed', room: 'speed', icon: 'speed' },
  { label: 'Safety', room: 'keys', icon: 'shield' },
  { label: 'AI week', room: 'aiweek', icon: 'sparkle' },
  { label: 'Snippets', room: 'snippets', icon: 'snippets' },
];

export const SETTINGS_ITEM: SideItem = { label: 'Settings', room: 'settings', icon: 'settings' };

// Rooms without a sidebar item of their own mark their parent's.
const PARENT: Partial<Record<RoomId, RoomId>> = {
  space: 'today',
  review: 'today',
  history: 'today',
  running: 'speed',
  agents: 'keys',
};

// The room whose sidebar item is marked as the current page.
export function markedItem(room: RoomId): RoomId {
  return PARENT[room] ?? room;
}

// Where the shell's navigation stands. `projectsSerial` grows each time the
// Projects screen is opened, so that it starts afresh with its filter and pick.
export interface Place {
  room: RoomId;
  spaceView: SpaceView;
  projectsFilter: ProjectsFilter | null;
  projectsPick: string | null;
  projectsSerial: number;
}

export const START: Place = {
  room: 'today',
  spaceView: 'worktrees',
  projectsFilter: null,
  projectsPick: null,
  projectsSerial: 0,
};

export function openProjects(place: Place, filter: ProjectsFilter | null, pick: string | null = null): Place {
  return { ...place, room: 'projects', projectsFilter: filter, projectsPick: pick, projectsSerial: place.projectsSerial + 1 };
}

// Going to a room: Projects always opens fresh with nothing picked; Space opens on its
// caches, the one view no project list leads to (its switch reaches the other two).
export function goTo(place: Place, room: RoomId): Place {
  if (room === 'projects') return openProjects(place, null);
  if (room === 'space') return openSpace(place, 'caches');
  return { ...place, room };
}

// A plan other than "dead" opens the Space screen on its view ("dead" opens the
// clean sheet instead, which the shell handles).
export function openSpace(place: Place, view: SpaceView): Place {
  return { ...place, room: 'space', spaceView: view };
}

// The "app://room" event: a room id, or "projects:risk"; anything else changes nothing.
export function roomEvent(place: Place, payload: unknown): Place {
  if (payload === 'projects:risk') return openProjects(place, 'risk');
  if (isRoomId(payload)) return goTo(place, payload);
  return place;
}
