// The words of the first run, the scan strip and the sidebar's status line, worked
// out from the report and the scan's progress. Pure.
import { agrees, countText, sizeText } from '../lib/format';
import { backupStatus, canGoTotal, cleaningPlans } from '../lib/selectors';
import type { ScanReport } from '../lib/types';
import type { ScanProgress } from '../lib/types';
import { MACHINE } from '../lib/platform';

export type Verdict = 'Lightly toasted' | 'Medium' | 'Well done' | 'Charcoal';

export function verdictFor(dead: number, projects: number): Verdict {
  const r = projects > 0 ? dead / projects : 0;
  if (r < 0.25) return 'Lightly toasted';
  if (r < 0.5) return 'Medium';
  if (r < 0.75) return 'Well done';
  return 'Charcoal';
}

export interface Reveal {
  verdict: Verdict;
  projects: number;
  dead: number;
  canGo: number;
  risky: number;
}

export function revealOf(report: ScanReport, kept: readonly string[] = []): Reveal {
  const projects = report.projects.length;
  const dead = report.projects.filter((p) => p.state === 'dead').length;
  return {
    verdict: verdictFor(dead, projects),
    projects,
    dead,
    canGo: canGoTotal(cleaningPlans(report, kept)),
    risky: report.projects.filter((p) => backupStatus(p).tone === 'risk').length,
  };
}

// "{dead} of your {projects} projects are dead. {} can go without touching your code…"; with
// nothing big enough to go, the sentence says nothing about it.
export function revealSentence(r: Reveal, aiMinutes: number | null): string {
  let s = `${r.dead} of your ${countText(r.projects, 'project')} ${agrees(r.dead, 'is', 'are')} dead`;
  if (r.canGo > 0) s += `. ${sizeText(r.canGo)} can go without touching your code`;
  if (r.risky > 0) s += `, and ${r.risky} ${r.risky > 1 ? 'projects live' : 'project lives'} only on this ${MACHINE}`;
  if (aiMinutes !== null && aiMinutes > 0) s += `. You spent ${Math.round(aiMinutes / 60)} h with AI this week`;
  return `${s}.`;
}

// The sidebar's one line beside the mascot, when no scan runs.
export function statusLine(report: ScanReport | null, kept: readonly string[] = []): string {
  if (!report) return "Let's see what's buried here.";
  const canGo = canGoTotal(cleaningPlans(report, kept));
  if (canGo > 50_000_000_000) return `${sizeText(canGo)} nobody will miss.`;
  if (canGo > 1_000_000_000) return `${sizeText(canGo)} can go. Your call.`;
  return 'Plenty of room. For now.';
}

export const SCANNING_STATUS = 'Quill is walking your projects…';

export interface StripText {
  title: string;
  detail: string | null;
  fill: number; // per cent of the meter
  measuring: boolean;
}

// The scan strip at the top of the main column.
export function stripText(p: ScanProgress | null): StripText {
  if (!p) return { title: 'Finding projects…', detail: null, fill: 4, measuring: false };
  const measuring = p.total > 0 && p.done >= p.total;
  const fill = p.total > 0 ? Math.min(100, (p.done / p.total) * 100) : 4;
  if (measuring) {
    return { title: 'Measuring caches and what\'s running…', detail: `${sizeText(p.bytes)} looked at`, fill, measuring };
  }
  return {
    title: `Scanning ${p.done} of ${countText(p.total, 'project')}`,
    detail: `${sizeText(p.bytes)} looked at · ${p.name}`,
    fill,
    measuring,
  };
}
