// Where the shell finds each room's screen and the sheets it draws over the rooms.
// A room with no screen here draws an empty `room`; a sheet with none draws nothing.
// Add one line per screen or sheet (see ui/README.md).
import type { RoomScreen, SheetComponents } from './context';
import type { RoomId } from './rooms';
import { TodayScreen } from '../rooms/today/TodayScreen';
import { ProjectsScreen } from '../rooms/projects/ProjectsScreen';
import { HistoryScreen } from '../rooms/history/HistoryScreen';
import { AgentsScreen } from '../rooms/agents/AgentsScreen';
import { AgentsTrashSheet } from '../sheets/agents/AgentsTrashSheet';
import { InstructionsSheet } from '../sheets/agents/InstructionsSheet';
import { SpaceScreen } from '../rooms/space/SpaceScreen';
import { SpeedScreen } from '../rooms/speed/SpeedScreen';
import { CachesSheet } from '../sheets/caches/CachesSheet';
import { CleanSheet } from '../sheets/clean/CleanSheet';
import { StopSheet } from '../sheets/stop/StopSheet';
import { UndoSheet } from '../sheets/undo/UndoSheet';
import { ShareSheet } from '../sheets/share/ShareSheet';
import { AiWeekScreen } from '../rooms/aiweek/AiWeekScreen';
import { ReviewScreen } from '../rooms/review/ReviewScreen';
import { SnippetsScreen } from '../rooms/snippets/SnippetsScreen';
import { SnippetEditorSheet } from '../rooms/snippets/sheets/SnippetEditorSheet';
import { PacksSheet } from '../rooms/snippets/sheets/PacksSheet';
import { SendSheet } from '../rooms/snippets/sheets/SendSheet';
import { ExportSheet } from '../rooms/snippets/sheets/ExportSheet';
import { SafetyScreen } from '../rooms/safety/SafetyScreen';
import { BackupSheet } from '../sheets/backup/BackupSheet';
import { AgentUndoSheet } from '../sheets/agent-undo/AgentUndoSheet';
import { SettingsScreen } from '../rooms/settings/SettingsScreen';

export const SCREENS: Partial<Record<RoomId, RoomScreen>> = {
  today: TodayScreen,
  projects: ProjectsScreen,
  history: HistoryScreen,
  agents: AgentsScreen,
  aiweek: AiWeekScreen,
  review: ReviewScreen,
  snippets: SnippetsScreen,
  keys: SafetyScreen,
  space: SpaceScreen,
  speed: SpeedScreen,
  running: SpeedScreen,
  settings: SettingsScreen,
};

export const SHEETS: SheetComponents = {
  clean: CleanSheet,
  undo: UndoSheet,
  'agents-trash': AgentsTrashSheet,
  instructions: InstructionsSheet,
  share: ShareSheet,
  'snippet-editor': SnippetEditorSheet,
  'snippet-packs': PacksSheet,
  'snippet-send': SendSheet,
  'snippet-export': ExportSheet,
  backup: BackupSheet,
  'agent-undo': AgentUndoSheet,
  caches: CachesSheet,
  stop: StopSheet,
};
