// The folders step: which folders are ticked and what the scan button and the
// saved roots become. Pure.
import { countText } from '../lib/format';
import type { ProjectFolder } from '../lib/types';

// Ticked paths in tick order: unticking removes a path, ticking again puts it last.
export function toggleTick(ticked: readonly string[], path: string): string[] {
  return ticked.includes(path) ? ticked.filter((p) => p !== path) : [...ticked, path];
}

function allTicked(folders: readonly ProjectFolder[], ticked: readonly string[]): boolean {
  return folders.every((f) => ticked.includes(f.path));
}

// The `roots` setting the scan button saves: empty (the whole home folder) when
// every folder is ticked or there are none, else the ticked paths in tick order.
export function rootsToSave(folders: readonly ProjectFolder[], ticked: readonly string[]): string[] {
  if (folders.length === 0 || allTicked(folders, ticked)) return [];
  return ticked.filter((p) => folders.some((f) => f.path === p));
}

export function scanButtonText(folders: readonly ProjectFolder[], ticked: readonly string[]): string {
  const some = ticked.length > 0 && !allTicked(folders, ticked);
  return `Scan ${some ? countText(ticked.length, 'folder') : 'everything'}`;
}

export function scanButtonDisabled(folders: readonly ProjectFolder[] | null, ticked: readonly string[]): boolean {
  return folders === null || (folders.length > 0 && ticked.length === 0);
}

export function foldersLead(folders: readonly ProjectFolder[] | null): string {
  if (folders === null) return 'Looking for project folders…';
  if (folders.length === 0) return 'No projects found in your home folder yet. DustPail will look everywhere in it.';
  const projects = folders.reduce((n, f) => n + f.projects, 0);
  return `Found ${countText(projects, 'project')} in ${countText(folders.length, 'folder')}. Untick any you'd rather DustPail left alone.`;
}
