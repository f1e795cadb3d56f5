// The picker window: search snippets and emoji, and have the choice typed where the person
// was, or copied when it can't be typed.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api, events } from '../../bridge';
import { Icon } from '../../kit';
import { useEvent } from '../../kit/useEvent';
import { errorText } from '../../lib/errors';
import type { EmojiHit } from '../../lib/types';
import {
  CLOSE_AFTER_COPY_MS,
  COPIED,
  FOCUS_AFTER_OPEN_MS,
  moved,
  NOTHING,
  PLACEHOLDER,
  pickerResults,
  prefixOf,
  searchesEmoji,
  type PickerResult,
} from './results';

export function PickerView() {
  const [query, setQuery] = useState('');
  const [results, setResults] = useState<PickerResult[]>([]);
  const [selected, setSelected] = useState(0);
  const [note, setNote] = useState<string | null>(null);
  const [prefix, setPrefix] = useState(';');
  const asked = useRef(0);
  const inserting = useRef(false);
  const input = useRef<HTMLInputElement>(null);

  const loadPrefix = () =>
    api.pickerPrefix().then(
      (p) => setPrefix(prefixOf(p)),
      () => {},
    );

  useEffect(() => {
    void loadPrefix();
    input.current?.focus();
  }, []);

  // Every change of the query searches again; only the newest query's answers are shown.
  useEffect(() => {
    const n = ++asked.current;
    const emoji: Promise<EmojiHit[]> = searchesEmoji(query) ? api.emojiSearch(query) : Promise.resolve([]);
    Promise.all([api.snippetsFind(query), emoji]).then(
      ([found, hits]) => {
        if (asked.current !== n) return;
        setResults(pickerResults(found, hits, prefix));
        setSelected(0);
      },
      () => {},
    );
  }, [query, prefix]);

  useEvent(events.pickerOpen, () => {
    void loadPrefix();
    setQuery('');
    setNote(null);
    setTimeout(() => input.current?.focus(), FOCUS_AFTER_OPEN_MS);
  });

  const insert = async (r: PickerResult | undefined) => {
    if (!r || inserting.current) return;
    inserting.current = true;
    try {
      const answer = await api.pickerInsert(r.kind, r.value);
      if (answer.how === 'copy') {
        await navigator.clipboard.writeText(answer.text ?? r.copy).catch(() => {});
        setNote(COPIED);
        setTimeout(() => void api.pickerClose().catch(() => {}), CLOSE_AFTER_COPY_MS);
      }
    } catch (e) {
      setNote(errorText(e));
    } finally {
      inserting.current = false;
    }
  };

  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      setSelected((s) => moved(s, e.key === 'ArrowDown' ? 1 : -1, results.length));
    } else if (e.key === 'Enter') {
      e.preventDefault();
      if (!e.repeat) void insert(results[selected]);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      void api.pickerClose().catch(() => {});
    }
  };

  return (
    <div class="picker-card">
      <label class="picker-search">
        <Icon name="search" size={18} />
        <input
          ref={input}
          type="text"
          value={query}
          placeholder={PLACEHOLDER}
          aria-label={PLACEHOLDER}
          spellcheck={false}
          onInput={(e) => setQuery((e.target as HTMLInputElement).value)}
          onKeyDown={onKey}
        />
        <span class="kbd">esc</span>
      </label>
      <div class="picker-list">
        {note !== null ? (
          <p class="picker-note">{note}</p>
        ) : results.length === 0 ? (
          <p class="picker-note">{NOTHING}</p>
        ) : (
          <ul role="listbox" aria-label={PLACEHOLDER}>
            {results.flatMap((r, i) => {
              const first = i === 0 || results[i - 1].kind !== r.kind;
              const row = (
                <li
                  key={r.key}
                  role="option"
                  aria-selected={i === selected}
                  class={i === selected ? 'picker-row selected' : 'picker-row'}
                  onMouseMove={() => setSelected(i)}
                  onClick={() => void insert(r)}
                >
                  <span class={r.kind === 'snippet' ? 'picker-title mono' : 'picker-title'}>{r.title}</span>
                  {r.subtitle !== null ? <span class="picker-sub">{r.subtitle}</span> : null}
                </li>
              );
              if (!first) return [row];
              const heading = r.kind === 'snippet' ? 'Snippets' : 'Emoji';
              return [
                <li key={`head-${r.kind}`} class="picker-head" role="presentation">
                  {heading}
                </li>,
                row,
              ];
            })}
          </ul>
        )}
      </div>
      <footer class="picker-foot">
        <span class="kbd">↑↓</span> move <span class="kbd">↵</span> type it where you were
      </footer>
    </div>
  );
}
