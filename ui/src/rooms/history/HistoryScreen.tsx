// The History room as the shell mounts it.
import type { RoomProps } from '../../shell/context';
import { History } from './History';

export function HistoryScreen({ shell }: RoomProps) {
  return <History onBack={shell.goToday} toast={shell.toast} />;
}
