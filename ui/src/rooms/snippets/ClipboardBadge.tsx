// The warning tag on a snippet whose text pastes the clipboard.
import { CLIPBOARD_TAG, CLIPBOARD_TIP } from './rows';

export function ClipboardBadge() {
  return (
    <span class="tag warn clip-badge" title={CLIPBOARD_TIP}>
      {CLIPBOARD_TAG}
    </span>
  );
}
