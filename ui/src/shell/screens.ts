// Where the shell finds each room's screen and the sheets it draws over the rooms.
// A room with no screen here draws an empty `room`; a sheet with none draws nothing.
// Add one line per screen or sheet (see ui/README.md).
import type { RoomScreen, SheetComponents } from './context';
import type { RoomId } from './rooms';
import { TodayScreen } from '../rooms/today/TodayScreen';
import { ProjectsScreen } from '../rooms/projects/ProjectsScreen';
import { HistoryScreen } from '../rooms/history/HistoryScreen';
import { SafetyScreen } from '../rooms/safety/SafetyScreen';
import { CleanSheet } from '../sheets/clean/CleanSheet';
import { UndoSheet } from '../sheets/undo/UndoSheet';
import { BackupSheet } from '../sheets/backup/BackupSheet';
import { AgentUndoSheet } from '../sheets/agent-undo/AgentUndoSheet';

export const SCREENS: Partial<Record<RoomId, RoomScreen>> = {
  today: TodayScreen,
  projects: ProjectsScreen,
  history: HistoryScreen,
  keys: SafetyScreen,
};

export const SHEETS: SheetComponents = {
  clean: CleanSheet,
  undo: UndoSheet,
  backup: BackupSheet,
  'agent-undo': AgentUndoSheet,
};
