// What the export of slash commands wrote: the commands, where, what was removed and what was
// left alone.
import { Sheet } from '../../../kit';
import type { SheetProps, SnippetExportRequest } from '../../../shell/context';
import { DONE, EXPORT_SUB, LEFT_ALONE, ONLY_OURS, SAVED_IN, exportFolder, exportTitle, removedText } from './texts';
import * as store from '../../../shell/store';

export function ExportSheet({ request, onClose }: SheetProps<SnippetExportRequest>) {
  const e = request.result;
  return (
    <Sheet
      title={exportTitle(e)}
      sub={EXPORT_SUB}
      onClose={onClose}
      body={
        <div class="export-result">
          {e.written.length > 0 ? (
            <ul class="export-written">
              {e.written.map((w) => (
                <li key={w}>
                  <code class="mono">{w}</code>
                </li>
              ))}
            </ul>
          ) : null}
          <p class="small">
            {SAVED_IN}
            <code class="mono">{exportFolder(e.folder, store.home.value)}</code>
            {ONLY_OURS}
            {removedText(e)}
          </p>
          {e.skipped.length > 0 ? (
            <div class="export-skipped">
              <b>{LEFT_ALONE}</b>
              <ul>
                {e.skipped.map(([name, reason]) => (
                  <li key={name}>
                    <b>{name}</b>: {reason}
                  </li>
                ))}
              </ul>
            </div>
          ) : null}
        </div>
      }
      foot={
        <button type="button" class="btn primary" onClick={onClose}>
          {DONE}
        </button>
      }
    />
  );
}
