// The Snippets screen: prompts as cards that copy on click, ideas from the built-in packs, the
// user's emoji shortcuts and the emoji book. It adds, edits and deletes snippets through the
// editor sheet, turns the typing shortcuts on, and opens the packs and send sheets.
import { Fragment } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { api } from '../../bridge';
import { Room, RoomHead, copyText, toastErrors, useCommand } from '../../kit';
import type { Library, Snippet, SnippetKind } from '../../lib/types';
import type { RoomProps, ShellContext } from '../../shell/context';
import { useRequest } from '../../shell/requests';
import { ClipboardBadge } from './ClipboardBadge';
import { EmojiBookSection } from './EmojiBook';
import {
  ADD,
  ALL_FOLDERS,
  ALL_PACKS,
  BECOMES,
  BUILT_IN_AFTER,
  BUILT_IN_BEFORE,
  BUILT_IN_CODE,
  CLICK_TO_COPY,
  COPIED,
  COPIED_MS,
  COPY_FAILED,
  COPY_TIP,
  EVERY_EMOJI,
  FOLDERS_LABEL,
  HEAD_ON,
  IDEAS_TITLE,
  KINDS,
  KIND_LABEL,
  NEEDS_OK,
  NEW_SNIPPET,
  NOTHING_MATCHES,
  NO_PROMPTS,
  OFF_TEXT,
  ON_PILL,
  ON_REST,
  ON_TYPE,
  SEARCHES_ALL,
  SENDING,
  TURN_ON,
  USE_IN_CLAUDE,
  YOURS_AFTER,
  YOURS_BEFORE,
  YOUR_EMOJI_LABEL,
  YOUR_SHORTCUTS,
  added,
  COPY_WORD,
  countOf,
  demoText,
  editLabel,
  exampleShortcut,
  foldersOf,
  headOff,
  ideasFrom,
  keyCaps,
  rowsOf,
  searchPlaceholder,
  shortcut,
  topPrompt,
  turnedOn,
  usesClipboard,
  usesText,
  withIdea,
  type Idea,
} from './rows';
import './snippets.css';

function KeyCaps({ value }: { value: string }) {
  return (
    <>
      {keyCaps(value).map((cap, i) => (
        <Fragment key={i}>
          {i > 0 ? ' ' : null}
          <span class="kbd">{cap}</span>
        </Fragment>
      ))}
    </>
  );
}

// The header's paragraph, with the picker shortcut when there is one.
function HeadText({ on, example, top, picker, prefix }: { on: boolean; example: string; top: Snippet | null; picker: string; prefix: string }) {
  const more = picker ? (
    <>
      {' '}
      <KeyCaps value={picker} />
      {SEARCHES_ALL}
    </>
  ) : null;
  if (on) {
    return (
      <span class="snip-head-text">
        <span class="pill small on-pill">{ON_PILL}</span>
        {ON_TYPE}
        <code class="mono">{example}</code>
        {ON_REST}
        {more}
      </span>
    );
  }
  return (
    <span class="snip-head-text">
      {OFF_TEXT}
      {more}
      {top ? (
        <span class="snip-demo">
          <code class="mono">{shortcut(top.trigger, prefix)}</code>
          <span class="dim">{BECOMES}</span>
          <span class="demo-text">{demoText(top.text)}</span>
        </span>
      ) : null}
    </span>
  );
}

function PromptCard({ snippet: s, prefix, copied, onCopy, onEdit }: {
  snippet: Snippet;
  prefix: string;
  copied: boolean;
  onCopy: () => void;
  onEdit: () => void;
}) {
  const shown = shortcut(s.trigger, prefix);
  return (
    <li class="card prompt-card">
      {/* Read as "Copy ;scope" and then what the card shows, so its name holds its text. */}
      <button type="button" class="prompt-body" title={s.text} onClick={onCopy}>
        <span class="visually-hidden">{COPY_WORD} </span>
        <code class="mono prompt-shortcut">{shown}</code>
        <span class="prompt-text">{s.text}</span>
      </button>
      <div class="prompt-foot">
        {copied ? (
          <b class="copied">{COPIED}</b>
        ) : (
          <span class="small dim">
            {usesText(s.uses)} · {CLICK_TO_COPY}
          </span>
        )}
        {usesClipboard(s.text) ? <ClipboardBadge /> : null}
        <button type="button" class="btn small quiet edit-btn" aria-label={editLabel(shown)} onClick={onEdit}>
          ✎
        </button>
      </div>
    </li>
  );
}

function Ideas({ ideas, prefix, onAdd, onAllPacks }: { ideas: Idea[]; prefix: string; onAdd: (i: Idea) => void; onAllPacks: () => void }) {
  if (ideas.length === 0) return null;
  return (
    <section class="ideas" aria-label={IDEAS_TITLE}>
      <div class="ideas-head">
        <h2>{IDEAS_TITLE}</h2>
        <button type="button" class="link-btn" onClick={onAllPacks}>
          {ALL_PACKS}
        </button>
      </div>
      <ul class="idea-grid">
        {ideas.map((i) => (
          <li key={i.snippet.trigger} class="card idea-card">
            <code class="mono prompt-shortcut">{shortcut(i.snippet.trigger, prefix)}</code>
            <span class="prompt-text">{i.snippet.text}</span>
            <div class="prompt-foot">
              <span class="small dim">{i.pack}</span>
              <button type="button" class="btn small" onClick={() => onAdd(i)}>
                {ADD}
              </button>
            </div>
          </li>
        ))}
      </ul>
    </section>
  );
}

function EmojiShortcuts({ rows, prefix, copied, onCopy, onEdit }: {
  rows: Snippet[];
  prefix: string;
  copied: string | null;
  onCopy: (s: Snippet) => void;
  onEdit: (s: Snippet) => void;
}) {
  return (
    <>
      <div class="emoji-explain">
        <div class="card">
          <b>{YOUR_SHORTCUTS}</b>
          <p class="dim">
            {YOURS_BEFORE}
            <code class="mono">{prefix}ship</code>
            {YOURS_AFTER}
          </p>
        </div>
        <div class="card">
          <b>{EVERY_EMOJI}</b>
          <p class="dim">
            {BUILT_IN_BEFORE}
            <code class="mono">{BUILT_IN_CODE}</code>
            {BUILT_IN_AFTER}
          </p>
        </div>
      </div>
      <ul class="emoji-chips" aria-label={YOUR_EMOJI_LABEL}>
        {rows.map((s) => {
          const shown = shortcut(s.trigger, prefix);
          return (
            <li key={s.trigger} class="emoji-chip-row">
              <button type="button" class="chip emoji-chip" title={COPY_TIP} onClick={() => onCopy(s)}>
                <span class="emoji-big">{s.text}</span>
                {copied === s.trigger ? <b class="copied">{COPIED}</b> : <span class="mono">{shown}</span>}
              </button>
              <button type="button" class="btn small quiet edit-btn" aria-label={editLabel(shown)} onClick={() => onEdit(s)}>
                ✎
              </button>
            </li>
          );
        })}
      </ul>
    </>
  );
}

const emptyDraft = (kind: SnippetKind): Snippet => ({ trigger: '', text: '', kind, uses: 0 });

function useCopied(): [string | null, (trigger: string) => void] {
  const [copied, setCopied] = useState<string | null>(null);
  const last = useRef(0);
  useEffect(() => () => void (last.current = -1), []);
  const mark = (trigger: string) => {
    const n = ++last.current;
    setCopied(trigger);
    setTimeout(() => {
      if (last.current === n) setCopied(null);
    }, COPIED_MS);
  };
  return [copied, mark];
}

function pickerShortcut(shell: ShellContext): string {
  const v = (shell.settings as { picker_shortcut?: unknown } | null)?.picker_shortcut;
  return typeof v === 'string' ? v : '';
}

export function SnippetsScreen({ shell }: RoomProps) {
  const library = useCommand(() => api.snippets(), [], { onError: toastErrors(shell.toast) });
  const status = useCommand(() => api.expansionStatus(), []);
  const packs = useCommand(() => api.packsBuiltin(), []);
  const [kind, setKind] = useState<SnippetKind>('prompt');
  const [search, setSearch] = useState('');
  const [folder, setFolder] = useState<string | null>(null);
  const [exporting, setExporting] = useState(false);
  const [copied, markCopied] = useCopied();

  const prefix = shell.snippetPrefix;
  const lib = library.value;
  const on = status.value?.enabled ?? true;
  const top = topPrompt(lib);
  const example = exampleShortcut(top, prefix);
  const picker = pickerShortcut(shell);

  const setLibrary = (l: Library) => library.set(l);
  const openEditor = (index: number | null, draft: Snippet) => {
    if (!lib) return;
    shell.openSheet({ kind: 'snippet-editor', library: lib, index, draft, onLibrary: setLibrary });
  };
  const editSnippet = (s: Snippet) => {
    if (!lib) return;
    openEditor(lib.snippets.indexOf(s), s);
  };

  // The palette's "New snippet" opens the editor once the library is here.
  useRequest('new-snippet', lib !== null, () => openEditor(null, emptyDraft('prompt')));

  const copy = async (s: Snippet) => {
    if (!(await copyText(s.text, shell.toast, COPY_FAILED))) return;
    markCopied(s.trigger);
    api
      .snippetUsed(s.trigger)
      .then(setLibrary)
      .catch(() => {});
  };

  const turnOn = () => {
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
        shell.toast(added(shortcut(idea.snippet.trigger, prefix)));
      })
      .catch(toastErrors(shell.toast));
  };

  const folders = foldersOf(lib, kind);
  const rows = rowsOf(lib, kind, folder, search);
  const ideas = lib && kind === 'prompt' && search === '' && packs.value ? ideasFrom(lib, packs.value) : [];
  const empty = !lib || lib.snippets.length === 0;

  return (
    <Room class="snippets-room">
      <RoomHead
        band="mint"
        quill="cards.webp"
        title={on ? HEAD_ON : headOff(example)}
        text={<HeadText on={on} example={example} top={top} picker={picker} prefix={prefix} />}
        actions={
          <>
            {on ? null : (
              <button type="button" class="btn primary" onClick={turnOn}>
                {TURN_ON}
              </button>
            )}
            <button type="button" class={on ? 'btn primary' : 'btn'} disabled={!lib} onClick={() => openEditor(null, emptyDraft(kind))}>
              {NEW_SNIPPET}
            </button>
            <button
              type="button"
              class="btn"
              disabled={!lib || exporting || empty}
              onClick={() => lib && shell.openSheet({ kind: 'snippet-send', library: lib, onExport: startExport })}
            >
              {exporting ? SENDING : USE_IN_CLAUDE}
            </button>
          </>
        }
      />
      <div class="snippets-toolbar">
        <div class="switch" role="group" aria-label={KIND_LABEL}>
          {KINDS.map((k) => (
            <button
              type="button"
              key={k.kind}
              aria-pressed={kind === k.kind}
              onClick={() => {
                setKind(k.kind);
                setFolder(null);
              }}
            >
              {k.label} <span class="mono">{countOf(lib, k.kind)}</span>
            </button>
          ))}
        </div>
        <input
          type="search"
          class="snippets-search"
          placeholder={searchPlaceholder(kind)}
          aria-label={searchPlaceholder(kind)}
          value={search}
          onInput={(e) => setSearch((e.currentTarget as HTMLInputElement).value)}
        />
      </div>
      {folders.length > 0 ? (
        <div class="chips folder-chips" role="group" aria-label={FOLDERS_LABEL}>
          <span class="small dim">{FOLDERS_LABEL}</span>
          <button type="button" class="chip" aria-pressed={folder === null} onClick={() => setFolder(null)}>
            {ALL_FOLDERS}
          </button>
          {folders.map((f) => (
            <button type="button" key={f} class="chip" aria-pressed={folder === f} onClick={() => setFolder(folder === f ? null : f)}>
              {f}
            </button>
          ))}
        </div>
      ) : null}
      {kind === 'prompt' ? (
        <>
          {lib && rows.length === 0 ? <p class="dim snippets-empty">{search ? NOTHING_MATCHES : NO_PROMPTS}</p> : null}
          {rows.length > 0 ? (
            <ul class="prompt-grid">
              {rows.map((s) => (
                <PromptCard
                  key={s.trigger}
                  snippet={s}
                  prefix={prefix}
                  copied={copied === s.trigger}
                  onCopy={() => void copy(s)}
                  onEdit={() => editSnippet(s)}
                />
              ))}
            </ul>
          ) : null}
          <Ideas ideas={ideas} prefix={prefix} onAdd={addIdea} onAllPacks={() => lib && shell.openSheet({ kind: 'snippet-packs', library: lib, onLibrary: setLibrary })} />
        </>
      ) : (
        <>
          <EmojiShortcuts rows={rows} prefix={prefix} copied={copied} onCopy={(s) => void copy(s)} onEdit={editSnippet} />
          <EmojiBookSection
            search={search}
            library={lib}
            prefix={prefix}
            toast={shell.toast}
            onMake={(name, emoji) => openEditor(null, { trigger: `;${name}`, text: emoji, kind: 'emoji', uses: 0 })}
          />
        </>
      )}
    </Room>
  );
}
