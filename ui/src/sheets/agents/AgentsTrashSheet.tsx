// Moving the agents' old data to the Trash: what would move, then the move (the app asks
// first). A failed or cancelled move toasts its sentence and shows a fresh preview of the
// same entries; a move refused because another job was busy keeps the shown preview.
import { api } from '../../bridge';
import { Sheet, SheetFoot, useRunSheet } from '../../kit';
import { answeredSpec } from './answered';
import type { AgentsTrashRequest, SheetProps } from '../../shell/context';
import { TRASH_RUN, TRASH_RUNNING, trashSub, trashTitle } from './texts';

export function AgentsTrashSheet({ request, shell, onClose }: SheetProps<AgentsTrashRequest>) {
  const sheet = useRunSheet(answeredSpec(() => api.agentsTrashPreview(request.ids), api.agentsTrashRun, { shell, onClose, onFinished: request.onFinished }));
  const { phase } = sheet;
  if (phase.name === 'loading' || phase.name === 'error' || phase.name === 'done') return null;
  const { preview } = phase;
  return (
    <Sheet
      title={trashTitle(preview)}
      sub={trashSub(preview)}
      busy={sheet.busy}
      onClose={onClose}
      foot={
        preview.token ? (
          <SheetFoot
            close="Cancel"
            onClose={onClose}
            action={
              <button type="button" class="btn primary" disabled={sheet.busy} onClick={sheet.start}>
                {sheet.busy ? TRASH_RUNNING : TRASH_RUN}
              </button>
            }
          />
        ) : (
          <SheetFoot close="Close" primary onClose={onClose} />
        )
      }
    />
  );
}
