// The stop sheet's texts.
import { countText } from '../../lib/format';
import type { Process, StopPreview } from '../../lib/types';

export const STOP_SUB = 'Each one is checked again first: same program, same start time, still yours. Its own child processes stop with it.';

export function stopTitle(preview: StopPreview, done: boolean): string {
  if (done) return 'Done';
  return preview.targets.length > 0 ? `Stop ${countText(preview.targets.length, 'process')}?` : 'Nothing to stop';
}

export const stopLabel = (preview: StopPreview) => `Stop ${countText(preview.targets.length, 'process')}`;

export function targetLead(p: Process): string {
  return `${p.ports.length > 0 ? `:${p.ports[0]} ` : ''}${p.name}`;
}

export const targetWhy = (p: Process) => (p.zombie && p.reason ? p.reason : 'in use, you asked');

export function unmatchedLine(preview: StopPreview): string | null {
  if (preview.unmatched.length === 0) return null;
  return `${countText(preview.unmatched.length, 'process')} already stopped or can't be stopped by DustPail.`;
}
