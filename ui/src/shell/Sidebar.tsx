// The sidebar: the wordmark, "Find anything", the rooms with their counts, and at
// the foot Settings, the update button and the mascot's status line.
import { Icon } from '../kit/Icon';
import { leftoverPids, processGroups } from '../lib/selectors';
import { SCANNING_STATUS, statusLine } from '../onboarding/texts';
import type { PendingUpdate } from '../lib/types';
import { keyProjects } from './leaks';
import { markedItem, SETTINGS_ITEM, SIDE_ITEMS, type RoomId, type SideItem } from './rooms';
import { dragWindow } from './hooks';
import * as store from './store';
import { commandKeys } from '../lib/platform';

export interface SideCounts {
  projects: number | null;
  leftovers: number;
  keyProjects: number;
}

// The badge beside an item, and whether it is hot; null draws none.
export function itemCount(room: RoomId, c: SideCounts): { n: number; hot: boolean } | null {
  if (room === 'projects') return c.projects === null ? null : { n: c.projects, hot: false };
  if (room === 'speed') return c.leftovers > 0 ? { n: c.leftovers, hot: true } : null;
  if (room === 'keys') return c.keyProjects > 0 ? { n: c.keyProjects, hot: true } : null;
  return null;
}

interface Props {
  room: RoomId;
  scanning: boolean;
  pending: PendingUpdate | null;
  onRoom: (room: RoomId) => void;
  onFind: () => void;
  onUpdate: () => void;
}

export function Sidebar(p: Props) {
  const report = store.report.value;
  const counts: SideCounts = {
    projects: report ? report.projects.length : null,
    leftovers: leftoverPids(processGroups(store.processes.value ?? [])).length,
    keyProjects: keyProjects(store.leaks.value).length,
  };
  const marked = markedItem(p.room);
  const item = (it: SideItem) => {
    const count = itemCount(it.room, counts);
    return (
      <button
        key={it.room}
        type="button"
        class="side-item"
        data-room={it.room}
        aria-current={marked === it.room ? 'page' : undefined}
        onClick={() => p.onRoom(it.room)}
      >
        <Icon name={it.icon} />
        <span>{it.label}</span>
        {count ? <span class={count.hot ? 'badge hot' : 'badge'}>{count.n}</span> : null}
      </button>
    );
  };
  return (
    <nav class="sidebar" aria-label="Rooms">
      <div class="wordmark" onMouseDown={dragWindow}>
        <span class="dust">Dust</span>
        <span class="pail">Pail</span>
      </div>
      <button type="button" class="find" onClick={p.onFind}>
        <Icon name="search" size={16} />
        <span>Find anything</span>
        <span class="kbd">{commandKeys('K')}</span>
      </button>
      <div class="side-items">{SIDE_ITEMS.map(item)}</div>
      <div class="side-foot">
        {item(SETTINGS_ITEM)}
        {p.pending ? (
          <button type="button" class="update-btn" onClick={p.onUpdate}>
            <strong>DustPail {p.pending.version} is ready</strong>
            <span>See what's new</span>
          </button>
        ) : null}
        <div class="side-status">
          <img src="/quill/head.svg" alt="" width={34} height={34} />
          <span>{p.scanning ? SCANNING_STATUS : statusLine(report, store.kept.value)}</span>
        </div>
      </div>
    </nav>
  );
}
