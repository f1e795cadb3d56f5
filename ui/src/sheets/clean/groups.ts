// The what-goes panel's numbers: rebuildable folders grouped by kind, how much effort
// getting them back takes, and the parts of its bar.
import { countText, sizeText } from '../../lib/format';
import { kindOf, type Effort } from './kinds';
import type { PreviewFolder } from '../../lib/types';

export interface Group {
  kind: string;
  bytes: number;
  folders: PreviewFolder[]; // largest first
  commands: string[]; // distinct restore commands, in the order first met
}

const HEAVY_ABOVE = 500_000_000;
const BAR_MIN = 0.015;

export function groupFolders(folders: readonly PreviewFolder[]): Group[] {
  const groups = new Map<string, Group>();
  for (const f of folders) {
    let g = groups.get(f.kind);
    if (!g) groups.set(f.kind, (g = { kind: f.kind, bytes: 0, folders: [], commands: [] }));
    g.bytes += f.bytes;
    g.folders.push(f);
    if (f.restore && !g.commands.includes(f.restore)) g.commands.push(f.restore);
  }
  const list = [...groups.values()];
  for (const g of list) g.folders.sort((a, b) => b.bytes - a.bytes);
  return list.sort((a, b) => b.bytes - a.bytes);
}

export interface EffortLine {
  level: Effort;
  commands: string[];
  lead: string; // bold
  line: string;
}

const LEADS: Record<Effort, string> = {
  heavy: 'Takes a while to get back.',
  light: 'Easy to get back.',
  none: 'Nothing to get back.',
};

export function effortOf(groups: readonly Group[]): EffortLine {
  const commands: string[] = [];
  for (const g of groups) for (const c of g.commands) if (!commands.includes(c)) commands.push(c);
  const heavy = groups.some((g) => kindOf(g.kind).effort === 'heavy' && g.bytes > HEAVY_ABOVE);
  const level: Effort = heavy ? 'heavy' : commands.length > 0 ? 'light' : 'none';
  const line =
    commands.length > 0
      ? `Next time you open it: ${commands.join(', then ')}.`
      : 'Nothing to do: everything rebuilds by itself next time you run it.';
  return { level, commands, lead: LEADS[level], line };
}

export interface BarPart {
  kind: string;
  weight: number; // flex-grow: the group's bytes, at least 1.5 % of the total
  color: string;
}

export function barParts(groups: readonly Group[]): BarPart[] {
  const total = groups.reduce((a, g) => a + g.bytes, 0);
  return groups.map((g) => ({ kind: g.kind, weight: Math.max(g.bytes, BAR_MIN * total), color: kindOf(g.kind).color }));
}

export function barLabel(groups: readonly Group[]): string {
  return groups.map((g) => `${kindOf(g.kind).title} ${sizeText(g.bytes)}`).join(', ');
}

export function groupComesBack(g: Group): { text: string; mono: boolean } {
  return g.commands.length > 0 ? { text: g.commands.join(' · '), mono: true } : { text: kindOf(g.kind).comesBack, mono: false };
}

// A group starts open only in a full panel that holds that one group.
export function startsOpen(groups: readonly Group[], compact: boolean): boolean {
  return !compact && groups.length === 1;
}

export function neverTouched(kept: readonly string[], unsaved: number): Array<{ text: string; warn?: boolean }> {
  const keys = kept.length > 0 ? `: ${kept.slice(0, 3).join(', ')}${kept.length > 3 ? '…' : ''}` : '';
  const items: Array<{ text: string; warn?: boolean }> = [
    { text: 'Your code and every file you wrote' },
    { text: `.env files, keys and databases${keys}` },
    { text: 'Git history, branches and commits' },
  ];
  if (unsaved > 0) items.push({ text: `Your ${countText(unsaved, 'unsaved file')}, exactly as they are`, warn: true });
  return items;
}
