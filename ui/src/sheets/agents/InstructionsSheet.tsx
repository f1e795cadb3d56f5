// A first CLAUDE.md for a project without instructions for agents: the draft, copied or
// added (the app asks first). A failed or cancelled add toasts its sentence and shows a
// fresh draft, since the old token is spent.
import { api } from '../../bridge';
import { Sheet, SheetFoot, useRunSheet } from '../../kit';
import { answeredSpec } from './answered';
import type { InstructionsRequest, SheetProps } from '../../shell/context';
import { COPIED, DRAFT_RUN, DRAFT_RUNNING, DRAFT_SUB, draftTitle } from './texts';
import './agents-sheets.css';

export function InstructionsSheet({ request, shell, onClose }: SheetProps<InstructionsRequest>) {
  const sheet = useRunSheet(answeredSpec(() => api.instructionsPreview(request.path), api.instructionsWrite, { shell, onClose, onFinished: request.onFinished }));
  const { phase } = sheet;
  if (phase.name === 'loading' || phase.name === 'error' || phase.name === 'done') return null;
  const { preview } = phase;
  const copy = () =>
    navigator.clipboard.writeText(preview.content).then(
      () => shell.toast(COPIED),
      () => undefined, // a failed copy shows nothing
    );
  return (
    <Sheet
      wide
      title={draftTitle(request.name)}
      sub={DRAFT_SUB}
      busy={sheet.busy}
      onClose={onClose}
      body={<pre class="draft-text selectable">{preview.content}</pre>}
      foot={
        <SheetFoot
          close="Cancel"
          onClose={onClose}
          extra={
            <button type="button" class="btn" onClick={() => void copy()}>
              Copy
            </button>
          }
          action={
            <button type="button" class="btn primary" disabled={sheet.busy || !preview.token} onClick={sheet.start}>
              {sheet.busy ? DRAFT_RUNNING : DRAFT_RUN}
            </button>
          }
        />
      }
    />
  );
}
