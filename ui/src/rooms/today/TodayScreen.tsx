// The Today screen: how full the disk is, the safe plan, what needs the user, and
// where they left off.
import type { RoomProps } from '../../shell/context';

export function TodayScreen(_: RoomProps) {
  return <div class="room today" />;
}
