// The snippet editor: a new snippet or an edited one, saved with the whole library; an existing
// one can be deleted after a second press.
import { useState } from 'preact/hooks';
import { api } from '../../../bridge';
import { Sheet, toastErrors } from '../../../kit';
import type { Library, Snippet, SnippetKind } from '../../../lib/types';
import type { SheetProps, SnippetEditorRequest } from '../../../shell/context';
import * as store from '../../../shell/store';
import { ClipboardBadge } from '../ClipboardBadge';
import { KIND_LABEL, foldersOf, nameOf, shortcut, usesClipboard } from '../rows';
import {
  CANCEL,
  CLIPBOARD_NOTE,
  DELETE,
  EDITOR_KINDS,
  FILL_INS,
  FILL_IN_CHIPS,
  FOLDER,
  FOLDER_MAX,
  FOLDER_PLACEHOLDER,
  NAME_MAX,
  NAME_PLACEHOLDER,
  NEW_TITLE,
  OPTIONAL,
  SAVE,
  SHORTCUT,
  TEXT_MAX,
  addedSnippet,
  canSave,
  deleteNamed,
  deleted,
  editTitle,
  filterName,
  nameHint,
  nameTaken,
  saved,
  textLabel,
  textPlaceholder,
} from './texts';

export function SnippetEditorSheet({ request, shell, onClose }: SheetProps<SnippetEditorRequest>) {
  const { library, index, draft } = request;
  const prefix = store.snippetPrefix.value;
  const [kind, setKind] = useState<SnippetKind>(draft.kind);
  const [name, setName] = useState(nameOf(draft.trigger));
  const [text, setText] = useState(draft.text);
  const [folder, setFolder] = useState(draft.group ?? '');
  const [deleting, setDeleting] = useState(false);
  const [saving, setSaving] = useState(false);

  const editing = index !== null ? library.snippets[index] : null;
  const isTaken = nameTaken(library, name, index);
  const ok = canSave(name, text, isTaken);
  const hint = nameHint(prefix, name, kind, isTaken);

  const save = (next: Library, message: string) => {
    setSaving(true);
    api
      .saveSnippets(next)
      .then((answer) => {
        request.onLibrary(answer);
        shell.toast(message);
        onClose();
      })
      .catch(toastErrors(shell.toast))
      .finally(() => setSaving(false));
  };

  const onSave = () => {
    if (!ok) return;
    const group = folder.trim();
    const snippet: Snippet = { trigger: `;${name}`, text: text.trim(), kind, uses: editing?.uses ?? 0 };
    if (group) snippet.group = group;
    const list = [...library.snippets];
    if (index !== null) list[index] = snippet;
    else list.push(snippet);
    const shown = shortcut(snippet.trigger, prefix);
    save({ ...library, snippets: list }, index !== null ? saved(shown) : addedSnippet(shown));
  };

  const onDelete = () => {
    if (index === null || !editing) return;
    if (!deleting) {
      setDeleting(true);
      return;
    }
    save({ ...library, snippets: library.snippets.filter((_, i) => i !== index) }, deleted(shortcut(editing.trigger, prefix)));
  };

  const folders = [...new Set([...foldersOf(library, 'prompt'), ...foldersOf(library, 'emoji')])].sort();

  return (
    <Sheet
      title={editing ? editTitle(shortcut(editing.trigger, prefix)) : NEW_TITLE}
      busy={saving}
      onClose={onClose}
      body={
        <div class="snippet-editor">
          <div class="switch" role="group" aria-label={KIND_LABEL}>
            {EDITOR_KINDS.map((k) => (
              <button type="button" key={k.kind} aria-pressed={kind === k.kind} onClick={() => setKind(k.kind)}>
                {k.label}
              </button>
            ))}
          </div>
          <label class="field">
            <span class="field-label">{SHORTCUT}</span>
            <span class="shortcut-field">
              <span class="mono prefix">{prefix}</span>
              <input
                class="mono name-input"
                value={name}
                maxLength={NAME_MAX}
                autocapitalize="off"
                autocomplete="off"
                spellcheck={false}
                placeholder={NAME_PLACEHOLDER}
                onInput={(e) => {
                  const el = e.currentTarget as HTMLInputElement;
                  const kept = filterName(el.value);
                  el.value = kept;
                  setName(kept);
                }}
              />
            </span>
          </label>
          <p class={isTaken ? 'small warn name-hint' : 'small dim name-hint'} role={isTaken ? 'alert' : undefined}>
            {hint}
          </p>
          <label class="field">
            <span class="field-label">{textLabel(kind)}</span>
            <textarea
              class="snippet-text"
              rows={kind === 'prompt' ? 6 : 2}
              maxLength={TEXT_MAX}
              placeholder={textPlaceholder(kind)}
              value={text}
              onInput={(e) => setText((e.currentTarget as HTMLTextAreaElement).value)}
            />
          </label>
          {usesClipboard(text) ? (
            <p class="small clip-note">
              <ClipboardBadge /> {CLIPBOARD_NOTE}
            </p>
          ) : null}
          {kind === 'prompt' ? (
            <div class="fill-ins">
              <span class="small dim">{FILL_INS}</span>
              {FILL_IN_CHIPS.map((c) => (
                <button type="button" key={c.token} class="chip mono" title={c.tip} onClick={() => setText((t) => t + c.token)}>
                  {c.token}
                </button>
              ))}
            </div>
          ) : null}
          <label class="field">
            <span class="field-label">
              {FOLDER}
              <span class="dim">{OPTIONAL}</span>
            </span>
            <input
              class="folder-input"
              list="snippet-folders"
              value={folder}
              maxLength={FOLDER_MAX}
              placeholder={FOLDER_PLACEHOLDER}
              onInput={(e) => setFolder((e.currentTarget as HTMLInputElement).value)}
            />
            <datalist id="snippet-folders">
              {folders.map((f) => (
                <option key={f} value={f} />
              ))}
            </datalist>
          </label>
        </div>
      }
      foot={
        <>
          {editing ? (
            <button type="button" class={deleting ? 'btn danger delete-btn' : 'btn quiet delete-btn'} disabled={saving} onClick={onDelete}>
              {deleting ? deleteNamed(shortcut(editing.trigger, prefix)) : DELETE}
            </button>
          ) : null}
          <span class="foot-gap" />
          <button type="button" class="btn" onClick={onClose}>
            {CANCEL}
          </button>
          <button type="button" class="btn primary" disabled={!ok || saving} onClick={onSave}>
            {SAVE}
          </button>
        </>
      }
    />
  );
}
