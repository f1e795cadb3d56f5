// Where the shell finds each room's screen and the sheets it draws over the rooms.
// A room with no screen here draws an empty `room`; a sheet with none draws nothing.
// Add one line per screen or sheet (see ui/README.md).
import type { RoomScreen, SheetComponents } from './context';
import type { RoomId } from './rooms';
import { TodayScreen } from '../rooms/today/TodayScreen';
import { ProjectsScreen } from '../rooms/projects/ProjectsScreen';
import { HistoryScreen } from '../rooms/history/HistoryScreen';
import { SpaceScreen } from '../rooms/space/SpaceScreen';
import { SpeedScreen } from '../rooms/speed/SpeedScreen';
import { CachesSheet } from '../sheets/caches/CachesSheet';
import { CleanSheet } from '../sheets/clean/CleanSheet';
import { StopSheet } from '../sheets/stop/StopSheet';
import { UndoSheet } from '../sheets/undo/UndoSheet';

export const SCREENS: Partial<Record<RoomId, RoomScreen>> = {
  today: TodayScreen,
  projects: ProjectsScreen,
  history: HistoryScreen,
  space: SpaceScreen,
  speed: SpeedScreen,
  running: SpeedScreen,
};

export const SHEETS: SheetComponents = {
  clean: CleanSheet,
  undo: UndoSheet,
  caches: CachesSheet,
  stop: StopSheet,
};
