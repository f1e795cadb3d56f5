// The cache-clearing sheet's texts: title, sub and each job's row by phase.
import { ANSWER_TITLE, answerSub } from '../../kit/runPhase';
import { countText, sizeText } from '../../lib/format';
import type { ErrorKind } from '../../lib/errors';
import type { CacheJob, CacheOutcome, CachePreview, CachesDone } from '../../lib/types';
import { WORDS } from '../../lib/platform';

// 'asking': the run waits for the person's answer to the app's question.
export type Shown = 'preview' | 'asking' | 'running' | 'done';

export const LOADING_TITLE = 'Checking each tool…';
export const LOADING_SUB = "Looking for each one and making sure it's safe to run.";
export const NO_TOKEN_TITLE = 'Nothing can run right now';
export const NEVER_TOUCHED = [
  'Docker volumes, containers and tagged images',
  'Your projects and the packages installed in them',
  `${WORDS.package_manager}, apps and anything not on this list`,
];

// A run that failed partway (`fault`) cleared some caches; any other failure cleared none.
export function errorTexts(message: string, kind: ErrorKind | null): { title: string; sub: string } {
  if (kind === 'fault') {
    return { title: 'Stopped partway', sub: `${message} Caches cleared so far are listed in History.` };
  }
  return { title: 'Nothing was cleared', sub: message };
}

export function sheetTitle(shown: Shown, preview: CachePreview, done: CachesDone | null): string {
  if (shown === 'done') return done && done.freed > 0 ? `Freed ${sizeText(done.freed)}` : 'Done';
  if (shown === 'running') return 'Clearing caches…';
  if (shown === 'asking') return ANSWER_TITLE;
  return preview.bytes > 0 ? `Clear up to ${sizeText(preview.bytes)}` : `Clear ${countText(preview.jobs.length, 'cache')}`;
}

// What the clearing came to, true for one tool or several: those that didn't finish, those
// that finished but left their cache, and "the rest" only when there is a rest.
function doneSub(done: CachesDone | null): string {
  const tools = done?.tools ?? 0;
  const failed = done?.failed ?? 0;
  const left = done?.left ?? 0;
  if (failed === 0 && left === 0) return 'Each cache downloads again when a project needs it.';
  if (tools === 1) return failed === 1 ? "The tool didn't finish." : 'The tool ran, but its cache is still there.';
  const parts: string[] = [];
  if (failed === tools) parts.push(`None of the ${tools} tools finished.`);
  else if (failed > 0) parts.push(`${countText(failed, 'tool')} didn't finish.`);
  if (left === tools) parts.push(`The ${tools} tools ran, but their caches are still there.`);
  else if (left === 1) parts.push('1 tool ran, but its cache is still there.');
  else if (left > 1) parts.push(`${left} tools ran, but their caches are still there.`);
  if (failed + left < tools) parts.push('The rest are clear.');
  return parts.join(' ');
}

export function sheetSub(shown: Shown, done: CachesDone | null): string {
  if (shown === 'done') return doneSub(done);
  if (shown === 'running') return "One tool at a time. Keep DustPail open until it's done.";
  if (shown === 'asking') return answerSub('Nothing has run yet.');
  return 'Nothing has run yet. These are the exact commands.';
}

export const runLabel = (preview: CachePreview) => `Clear ${countText(preview.jobs.length, 'cache')}`;

export type Dot = 'go' | 'fail' | 'now' | 'keep';

export interface JobRow {
  dot: Dot | null;
  right: string;
  rightWarn: boolean;
  line: string | null;
  lineWarn: boolean;
  sims: string[];
}

export function jobRow(job: CacheJob, shown: Shown, running: string | null, outcome: CacheOutcome | undefined): JobRow {
  const live = shown === 'running' || shown === 'done';
  const dot: Dot | null = !live ? null : outcome ? (outcome.ok ? 'go' : 'fail') : running === job.id ? 'now' : 'keep';
  let right = '';
  if (outcome) right = outcome.ok ? (outcome.freed === null ? 'done' : sizeText(outcome.freed)) : 'stopped';
  else if (running === job.id && live) right = 'running…';
  else if (job.bytes > 0) right = sizeText(job.bytes);
  let line: string | null = job.keeps;
  if (outcome && outcome.ok && outcome.detail !== 'Done') line = outcome.detail;
  else if (outcome && !outcome.ok) line = outcome.detail;
  const sims = outcome ? [] : (job.sims ?? []).map((s) => `${s.name} · ${s.runtime}${s.why ? ` · ${s.why}` : ''}`);
  return { dot, right, rightWarn: !!outcome && !outcome.ok, line, lineWarn: !!outcome && !outcome.ok, sims };
}
