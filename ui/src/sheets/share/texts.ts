// The share sheet's texts: the card styles' names, the busy labels and the toasts.
import { MACHINE, WORDS, commandKeys } from '../../lib/platform';

export const STYLE_NAMES: Record<string, string> = {
  graveyard: 'Graveyard',
  certificate: 'Death certificate',
  week: 'This week',
  cooked: 'How cooked',
  ai_week: 'The verdict',
  ai_clock: 'The clock',
  ai_ratio: 'The ratio',
};

export const DEFAULT_LAYOUTS = ['graveyard', 'certificate', 'cooked'];
export const DEFAULT_TITLE = 'Share your graveyard';
export const SUB = `Made on your ${MACHINE}. Nothing is uploaded unless you post it.`;
export const STYLE_LABEL = 'Card style';
export const HIDE_NAMES = 'Hide project names';
export const DRAWING = 'Drawing your card…';
export const PREVIEW_ALT = 'Your share card';

export type ShareAction = 'save' | 'copy' | 'post';

export const ACTION_LABELS: Record<ShareAction, [idle: string, busy: string]> = {
  save: ['Save PNG', 'Saving…'],
  copy: ['Copy image', 'Copying…'],
  post: [`Post on ${WORDS.posting_service}`, `Opening ${WORDS.posting_service}…`],
};

export function styleName(layout: string): string {
  return STYLE_NAMES[layout] ?? layout;
}

// The AI cards show no project names, so they offer no box to hide them.
export function offersHideNames(layout: string): boolean {
  return !layout.startsWith('ai_');
}

// "Saved to Downloads: " and the file's name (the last part of the path).
export function savedToast(path: string): string {
  return `Saved to Downloads: ${path.slice(path.lastIndexOf('/') + 1)}`;
}

export const COPIED = 'Image copied.';
export const POSTED = `Image copied. Paste it into the post with ${commandKeys('V')}.`;
