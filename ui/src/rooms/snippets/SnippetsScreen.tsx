// The Snippets screen: prompts as cards that copy on click, ideas from the built-in packs, the
// user's emoji shortcuts and the emoji book. It adds, edits and deletes snippets through the
// editor sheet, turns the typing shortcuts on, and opens the packs and send sheets.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { Room, RoomHead } from '../../kit';
import type { Snippet, SnippetKind } from '../../lib/types';
import type { RoomProps } from '../../shell/context';
import { useRequest } from '../../shell/requests';
import * as store from '../../shell/store';
import { EmojiShortcuts, Ideas, PromptCard } from './Cards';
import { EmojiBookSection } from './EmojiBook';
import { HeadText } from './HeadText';
import {
  HEAD_ON,
  NEW_SNIPPET,
  NOTHING_MATCHES,
  NO_PROMPTS,
  SENDING,
  TURN_ON,
  USE_IN_CLAUDE,
  exampleShortcut,
  foldersOf,
  headOff,
  ideasFrom,
  rowsOf,
  topPrompt,
} from './rows';
import { Toolbar, type Filter } from './Toolbar';
import { useLibrary } from './useLibrary';
import './snippets.css';

const emptyDraft = (kind: SnippetKind): Snippet => ({ trigger: '', text: '', kind, uses: 0 });

// The emoji book searches once typing has paused this long: a key only changes the search box.
export const EMOJI_PAUSE_MS = 200;

// The text once it has stood still for `ms`; an emptied text at once.
function useSettled(text: string, ms: number): string {
  const [settled, setSettled] = useState(text);
  useEffect(() => {
    if (text.trim() === '') {
      setSettled(text);
      return;
    }
    const timer = setTimeout(() => setSettled(text), ms);
    return () => clearTimeout(timer);
  }, [text, ms]);
  return text.trim() === '' ? text : settled;
}

function pickerShortcut(): string {
  const v = (store.settings.value as { picker_shortcut?: unknown } | null)?.picker_shortcut;
  return typeof v === 'string' ? v : '';
}

export function SnippetsScreen({ shell }: RoomProps) {
  const { lib, setLibrary, on, packs, exporting, copied, copy, turnOn, startExport, addIdea } = useLibrary(shell);
  const [filter, setFilter] = useState<Filter>({ kind: 'prompt', search: '', folder: null });
  const { kind, search, folder } = filter;
  const changeFilter = useCallback((change: Partial<Filter>) => setFilter((f) => ({ ...f, ...change })), []);
  const emojiSearch = useSettled(search, EMOJI_PAUSE_MS);

  const prefix = store.snippetPrefix.value;
  const top = topPrompt(lib);
  const example = exampleShortcut(top, prefix);
  const picker = pickerShortcut();

  const openEditor = (index: number | null, draft: Snippet) => {
    if (!lib) return;
    shell.openSheet({ kind: 'snippet-editor', library: lib, index, draft, onLibrary: setLibrary });
  };
  const editSnippet = (s: Snippet) => {
    if (!lib) return;
    openEditor(lib.snippets.indexOf(s), s);
  };

  // One function for the emoji book's whole life, so a key typed in the search box never draws it.
  const latestEditor = useRef(openEditor);
  latestEditor.current = openEditor;
  const makeEmoji = useCallback(
    (name: string, emoji: string) => latestEditor.current(null, { trigger: `;${name}`, text: emoji, kind: 'emoji', uses: 0 }),
    [],
  );

  // The palette's "New snippet" opens the editor once the library is here.
  useRequest('new-snippet', lib !== null, () => openEditor(null, emptyDraft('prompt')));

  const rows = rowsOf(lib, kind, folder, search);
  const ideas = lib && kind === 'prompt' && search === '' && packs ? ideasFrom(lib, packs) : [];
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
              <button type="button" class="btn primary" onClick={() => turnOn(example)}>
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
      <Toolbar lib={lib} filter={filter} folders={foldersOf(lib, kind)} onFilter={changeFilter} />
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
          <EmojiBookSection search={emojiSearch} library={lib} prefix={prefix} toast={shell.toast} onMake={makeEmoji} />
        </>
      )}
    </Room>
  );
}
