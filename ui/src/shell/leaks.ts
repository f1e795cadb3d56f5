// What the shell and the screens read out of the leak report.
import type { LeakProject, LeakReport } from '../lib/types';

// Projects with at least one high-severity key in their history.
export function keyProjects(leaks: LeakReport | null): LeakProject[] {
  return (leaks?.projects ?? []).filter((p) => p.findings.some((f) => f.severity === 'high'));
}
