// The run-sheet spec of the agents room's sheets: their runs answer a sentence (no job),
// which is toasted before the sheet closes and the screen reloads; a failed or cancelled
// run toasts its sentence and shows a fresh preview.
import type { RunSheetSpec } from '../../kit/useRunSheet';
import type { Previewed } from '../../kit/runPhase';
import type { ShellContext } from '../../shell/context';

export function answeredSpec<P extends Previewed>(
  preview: () => Promise<P>,
  run: (token: string) => Promise<string>,
  { shell, onClose, onFinished }: { shell: ShellContext; onClose: () => void; onFinished?: () => void },
): RunSheetSpec<P, never, null, string> {
  return {
    preview,
    run,
    gather: { start: null, add: (g) => g },
    afterFailure: 'again',
    busyKeepsPreview: true,
    previewFailure: 'toast',
    toast: shell.toast,
    onClose,
    onDone: (answer) => {
      shell.toast(answer);
      onClose();
      onFinished?.();
    },
  };
}
