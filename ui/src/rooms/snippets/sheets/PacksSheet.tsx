// The packs sheet: the built-in packs, each added with one press, and a pack file read through
// the native open dialog into a view of every snippet it holds before anything is added. The
// user's own shortcuts are never replaced.
import { useState } from 'preact/hooks';
import { api } from '../../../bridge';
import { Sheet, toastErrors, useCommand } from '../../../kit';
import type { Library, PackPreview, PackResult } from '../../../lib/types';
import type { SheetProps, SnippetPacksRequest } from '../../../shell/context';
import * as store from '../../../shell/store';
import { ClipboardBadge } from '../ClipboardBadge';
import { shortcut, usesClipboard } from '../rows';
import {
  ADDED,
  ADD_THEM,
  BACK,
  DONE,
  OPEN_FILE,
  PACKS_SUB,
  PACKS_TITLE,
  READ_FIRST,
  addCount,
  fileSub,
  fileTitle,
  missingFrom,
  packAdded,
} from './texts';

export function PacksSheet({ request, shell, onClose }: SheetProps<SnippetPacksRequest>) {
  const packs = useCommand(() => api.packsBuiltin(), [], { onError: toastErrors(shell.toast) });
  const [library, setLibrary] = useState<Library>(request.library);
  const [preview, setPreview] = useState<PackPreview | null>(null);
  const [working, setWorking] = useState(false);
  const prefix = store.snippetPrefix.value;
  const shown = (trigger: string) => shortcut(trigger, prefix);

  const took = (result: PackResult) => {
    setLibrary(result.library);
    request.onLibrary(result.library);
    shell.toast(packAdded(result, shown));
  };

  const run = <T,>(work: () => Promise<T>, then: (t: T) => void, failed?: () => void) => {
    setWorking(true);
    work()
      .then(then)
      .catch((e: unknown) => {
        toastErrors(shell.toast)(e);
        failed?.();
      })
      .finally(() => setWorking(false));
  };

  const openFile = () =>
    run(
      () => api.packImport(),
      (p) => {
        if (p) setPreview(p);
      },
    );

  if (preview) {
    // The token is spent by the apply whether it went in or not: a failure goes back to the list.
    const apply = () =>
      run(
        () => api.packImportApply(preview.token),
        (result) => {
          took(result);
          onClose();
        },
        () => setPreview(null),
      );
    return (
      <Sheet
        wide
        title={fileTitle(preview.pack)}
        sub={fileSub(preview.pack, preview.kept, shown)}
        busy={working}
        onClose={onClose}
        body={
          <div class="pack-file">
            <ul class="pack-file-list">
              {preview.pack.snippets.map((s) => (
                <li key={s.trigger} class="pack-file-row">
                  <b class="mono">{shown(s.trigger)}</b>
                  {usesClipboard(s.text) ? <ClipboardBadge /> : null}
                  <p class="selectable pack-text">{s.text}</p>
                </li>
              ))}
            </ul>
            <p class="small dim">{READ_FIRST}</p>
          </div>
        }
        foot={
          <>
            <button type="button" class="btn" disabled={working} onClick={() => setPreview(null)}>
              {BACK}
            </button>
            <button type="button" class="btn primary" disabled={working} onClick={apply}>
              {ADD_THEM}
            </button>
          </>
        }
      />
    );
  }

  return (
    <Sheet
      wide
      title={PACKS_TITLE}
      sub={PACKS_SUB}
      busy={working}
      onClose={onClose}
      body={
        <ul class="pack-list">
          {(packs.value ?? []).map((p) => {
            const missing = missingFrom(library, p);
            return (
              <li key={p.name} class="pack-row">
                <div class="pack-what">
                  <b>{p.name}</b>
                  <span class="dim">{p.description}</span>
                  <span class="mono small pack-shortcuts">{p.snippets.map((s) => shown(s.trigger)).join('  ')}</span>
                </div>
                <button
                  type="button"
                  class="btn small"
                  disabled={missing === 0 || working}
                  onClick={() => run(() => api.packAdd(p.name), took)}
                >
                  {missing === 0 ? ADDED : addCount(missing)}
                </button>
              </li>
            );
          })}
        </ul>
      }
      foot={
        <>
          <button type="button" class="btn" disabled={working} onClick={openFile}>
            {OPEN_FILE}
          </button>
          <button type="button" class="btn primary" onClick={onClose}>
            {DONE}
          </button>
        </>
      }
    />
  );
}
