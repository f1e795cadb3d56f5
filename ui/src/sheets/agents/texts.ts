// The agents room's sheets: their texts, pure so a unit table reads them.
import { countText, sizeText } from '../../lib/format';
import type { TrashPreview } from '../../lib/types';

export const trashTitle = (p: TrashPreview) => (p.count > 0 ? `Move ${sizeText(p.bytes)} to the Trash?` : 'Nothing to move');

export const trashSub = (p: TrashPreview) =>
  p.count > 0
    ? `${countText(p.count, 'item')}. Each one is checked again right before it moves, and it stays in the Trash until you empty it.`
    : 'Everything is in use or recent.';

export const TRASH_RUN = 'Move to Trash…';
export const TRASH_RUNNING = 'Moving…';

export const draftTitle = (name: string) => `CLAUDE.md for ${name}`;
export const DRAFT_SUB = "Drafted from the project's own files. Agents read it at the start of every session; edit it any time after.";
export const DRAFT_RUN = 'Add CLAUDE.md…';
export const DRAFT_RUNNING = 'Adding…';
export const COPIED = 'Copied.';
