// What the shell and the screens read out of the leak report.
import type { LeakProject, LeakReport } from '../lib/types';

// Projects with at least one high-severity key in their history.
export function keyProjects(leaks: LeakReport | null): LeakProject[] {
  return (leaks?.projects ?? []).filter((p) => p.findings.some((f) => f.severity === 'high'));
}

// Pushed, but whether the repository is public couldn't be learned (offline, or no signed-in
// hosting tool): it may be, so no text calls it private.
export const visibilityUnknown = (p: LeakProject): boolean => p.pushed && p.public === null;
export const VISIBILITY_UNKNOWN = "Pushed, and whether the repo is public couldn't be checked. Change them, to be safe.";
