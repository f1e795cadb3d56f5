// What the Snippets screen does with the library: loads it with the typing shortcuts'
// status and the built-in packs, and copies, turns the shortcuts on, exports to Claude and
// adds a pack's idea, keeping the library each answer brings.
import { useState } from 'preact/hooks';
import { api } from '../../bridge';
import { copyText, toastErrors, useCommand } from '../../kit';
import type { Library, Snippet } from '../../lib/types';
import type { ShellContext } from '../../shell/context';
import * as store from '../../shell/store';
import { COPY_FAILED, NEEDS_OK, added, shortcut, turnedOn, withIdea, type Idea } from './rows';
import { useCopied } from './useCopied';

export function useLibrary(shell: ShellContext) {
  const library = useCommand(
    () =>
      api.snippets().then((l) => {
        if (l.notice) shell.toast(l.notice);
        return l;
      }),
    [],
    { onError: toastErrors(shell.toast) },
  );
  const status = useCommand(() => api.expansionStatus(), []);
  const packs = useCommand(() => api.packsBuiltin(), []);
  const [exporting, setExporting] = useState(false);
  const [copied, markCopied] = useCopied();
  const lib = library.value;
  const setLibrary = (l: Library) => library.set(l);

  const copy = async (s: Snippet) => {
    if (!(await copyText(s.text, shell.toast, COPY_FAILED))) return;
    markCopied(s.trigger);
    api
      .snippetUsed(s.trigger)
      .then(setLibrary)
      .catch(() => {});
  };

  // `example` is the shortcut the toast shows as working now.
  const turnOn = (example: string) => {
    api
      .expansionSet(true)
      .then((answer) => {
        status.set(answer);
        if (answer.enabled) {
          shell.toast(turnedOn(example));
        } else {
          shell.toast(answer.error || NEEDS_OK);
          shell.openSettingsAt('set-snippets');
        }
      })
      .catch(toastErrors(shell.toast));
  };

  const startExport = () => {
    setExporting(true);
    api
      .exportSnippets()
      .then((result) => shell.openSheet({ kind: 'snippet-export', result }))
      .catch(toastErrors(shell.toast))
      .finally(() => setExporting(false));
  };

  const addIdea = (idea: Idea) => {
    if (!lib) return;
    api
      .saveSnippets(withIdea(lib, idea))
      .then((saved) => {
        setLibrary(saved);
        shell.toast(added(shortcut(idea.snippet.trigger, store.snippetPrefix.value)));
      })
      .catch(toastErrors(shell.toast));
  };

  return {
    lib,
    setLibrary,
    on: status.value?.enabled ?? true,
    packs: packs.value,
    exporting,
    copied,
    copy,
    turnOn,
    startExport,
    addIdea,
  };
}
