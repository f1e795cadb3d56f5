// The numbers behind a project's activity bars: its commits per week over the 26
// weeks that end with the week of its last commit, oldest first.
import { countText } from '../lib/format';

export interface Bars {
  shown: number[];
  top: number;
  total: number;
  active: number;
  heights: number[]; // per cent of the tallest bar
  label: string;
  caption: string;
}

export function activityBars(weekly: readonly number[]): Bars {
  const first = weekly.findIndex((n) => n > 0);
  const start = first > 0 ? Math.max(0, Math.min(first - 1, weekly.length - 8)) : 0;
  const shown = weekly.slice(start);
  const top = Math.max(1, ...shown);
  const total = shown.reduce((a, b) => a + b, 0);
  const active = shown.filter((n) => n > 0).length;
  const heights = shown.map((n) => (n > 0 ? Math.max(8, (n / top) * 100) : 3));
  const span = weekly.length > 0 && weekly[0] > 0 ? ' · the last 26 weeks' : '';
  return {
    shown,
    top,
    total,
    active,
    heights,
    label: `${countText(total, 'commit')} over ${countText(active, 'active week')} in the half year before the last commit`,
    caption: `${countText(total, 'commit')} in ${countText(active, 'active week')}${span}`,
  };
}
