// The emoji book: every emoji by group (or the results of a search), a tab per group that
// scrolls to it, and a preview of the selected emoji with its code and the user's shortcut
// for it, or a way to make one.
import { memo } from 'preact/compat';
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { api } from '../../bridge';
import { copyText } from '../../kit';
import type { Toast } from '../../kit';
import type { EmojiBook, EmojiHit, Library } from '../../lib/types';
import {
  BOOK_LABEL,
  BOOK_LOADING,
  COPY_TIP,
  EMOJI_COPY_FAILED,
  GROUPS_LABEL,
  MAKE_SHORTCUT,
  NO_EMOJI,
  RESULTS,
  YOURS_TIP,
  bookGroups,
  cellLabel,
  copiedEmoji,
  emojiShortName,
  foundText,
  makeTip,
  shortcut,
  shortcutFor,
  typeAnywhere,
  yours,
  type EmojiGroup,
} from './rows';

// A header within this many pixels of the top of the list counts as reached.
const MARK_SLACK = 8;

interface BookProps {
  search: string;
  library: Library | null;
  prefix: string;
  toast: Toast;
  onMake: (shortName: string, emoji: string) => void;
}

// The groups' cells, drawn again only when the groups or the selected emoji change: the whole
// book is some two thousand buttons, kept in place (hidden) while a search shows its results.
const Groups = memo(function Groups({ groups, shown, hidden, onSelect, onCopy }: {
  groups: EmojiGroup[];
  shown: EmojiHit | null;
  hidden: boolean;
  onSelect: (hit: EmojiHit) => void;
  onCopy: (hit: EmojiHit) => void;
}) {
  return (
    <div class="emoji-groups" hidden={hidden}>
      {groups.map((g) => (
        <div key={g.name} class="emoji-group">
          <h3 data-group={g.name}>{g.name === RESULTS ? foundText(g.emoji.length) : g.name}</h3>
          {g.emoji.length === 0 ? <p class="dim">{NO_EMOJI}</p> : null}
          <div class="emoji-cells">
            {g.emoji.map((hit) => (
              <button
                type="button"
                key={`${g.name}:${hit.code}:${hit.emoji}`}
                class={shown === hit ? 'emoji-cell selected' : 'emoji-cell'}
                aria-label={cellLabel(hit)}
                onMouseEnter={() => onSelect(hit)}
                onFocus={() => onSelect(hit)}
                onClick={() => onCopy(hit)}
              >
                {hit.emoji}
              </button>
            ))}
          </div>
        </div>
      ))}
    </div>
  );
});

// The search's results; an answer for an older search is dropped, a failure ignored.
function useEmojiResults(query: string): EmojiHit[] | null {
  const [results, setResults] = useState<EmojiHit[] | null>(null);
  const asked = useRef(0);
  useEffect(() => {
    const n = ++asked.current;
    if (query === '') {
      setResults(null);
      return;
    }
    api
      .emojiSearch(query)
      .then((hits) => {
        if (asked.current === n) setResults(hits);
      })
      .catch(() => {});
  }, [query]);
  return query === '' ? null : results;
}

// Drawn again only when its own props change, never for a key typed in the search box: the
// screen hands it the search once the typing has paused.
export const EmojiBookSection = memo(function EmojiBookSection({ search, library, prefix, toast, onMake }: BookProps) {
  const [book, setBook] = useState<EmojiBook | null>(null);
  const [selected, setSelected] = useState<EmojiHit | null>(null);
  const [marked, setMarked] = useState('Popular');
  const scroller = useRef<HTMLDivElement>(null);
  // The group a tab scrolls to: scrolling marks nothing else on the way there.
  const jumping = useRef<{ name: string; top: number } | null>(null);
  const query = search.trim();
  const results = useEmojiResults(query);

  useEffect(() => setSelected(null), [query]);
  useEffect(() => {
    const box = scroller.current;
    if (!box) return;
    // A scroll that took over a tab's jump (the person scrolled on, or the arrival's own scroll
    // event came with the next one) is marked by where the list stopped.
    const ended = () => {
      const jump = jumping.current;
      jumping.current = null;
      if (jump && Math.abs(box.scrollTop - jump.top) <= 1) return;
      markByPosition();
    };
    box.addEventListener('scrollend', ended);
    return () => box.removeEventListener('scrollend', ended);
  });

  useEffect(() => {
    let live = true;
    api
      .emojiAll()
      .then((b) => live && setBook(b))
      .catch(() => live && setBook({ popular: [], all: [] }));
    return () => void (live = false);
  }, []);

  const all = useMemo(() => (book === null ? null : bookGroups(book)), [book]);
  const found = useMemo(
    () => (query !== '' && results !== null ? [{ name: RESULTS, symbol: '', emoji: results }] : null),
    [query, results],
  );
  // What the list shows: the results of a search, else the whole book.
  const groups: EmojiGroup[] | null = query !== '' ? found : all;
  const first = groups?.find((g) => g.emoji.length > 0)?.emoji[0] ?? null;
  const shown = selected ?? first;

  const copy = useCallback(
    async (hit: EmojiHit) => {
      if (await copyText(hit.emoji, toast, EMOJI_COPY_FAILED)) toast(copiedEmoji(hit.emoji));
    },
    [toast],
  );
  const onCopy = useCallback((hit: EmojiHit) => void copy(hit), [copy]);

  const headerOf = (name: string) => scroller.current?.querySelector<HTMLElement>(`[data-group="${name}"]`) ?? null;
  // Marks the last group whose header has reached the top of the list.
  const markByPosition = () => {
    const box = scroller.current;
    if (!box || !groups) return;
    const top = box.getBoundingClientRect().top;
    let last = groups[0]?.name ?? 'Popular';
    for (const g of groups) {
      const head = headerOf(g.name);
      if (head && head.getBoundingClientRect().top - top <= MARK_SLACK) last = g.name;
    }
    setMarked(last);
  };
  const goTo = (name: string) => {
    setMarked(name);
    const box = scroller.current;
    const head = headerOf(name);
    if (!box || !head) return;
    const top = head.offsetTop; // the list is the header's offset parent
    const reachable = Math.min(top, box.scrollHeight - box.clientHeight);
    if (Math.abs(reachable - box.scrollTop) > 1) jumping.current = { name, top: reachable };
    box.scrollTo({ top, behavior: 'smooth' });
  };
  const onScroll = () => {
    const box = scroller.current;
    if (!box || !groups) return;
    if (jumping.current) {
      if (Math.abs(box.scrollTop - jumping.current.top) > 1) return;
      jumping.current = null; // arrived
      return;
    }
    markByPosition();
  };

  const mine = shown ? shortcutFor(library, shown.emoji) : null;
  const short = shown ? emojiShortName(shown) : '';

  return (
    <section class="card emoji-book" aria-label={BOOK_LABEL}>
      {groups === null && all === null ? (
        <p class="dim">{BOOK_LOADING}</p>
      ) : (
        <>
          {query === '' && all ? (
            <div class="emoji-tabs" role="tablist" aria-label={GROUPS_LABEL}>
              {all.map((g) => (
                <button
                  type="button"
                  role="tab"
                  key={g.name}
                  class="emoji-tab"
                  aria-selected={marked === g.name}
                  aria-label={g.name}
                  title={g.name}
                  onClick={() => goTo(g.name)}
                >
                  {g.symbol}
                </button>
              ))}
            </div>
          ) : null}
          <div class="emoji-book-body">
            <div class="emoji-scroll" ref={scroller} onScroll={onScroll}>
              {query !== '' ? (
                found ? (
                  <Groups groups={found} shown={shown} hidden={false} onSelect={setSelected} onCopy={onCopy} />
                ) : (
                  <p class="dim">{BOOK_LOADING}</p>
                )
              ) : null}
              {all ? <Groups groups={all} shown={query === '' ? shown : null} hidden={query !== ''} onSelect={setSelected} onCopy={onCopy} /> : null}
            </div>
            {shown ? (
              <aside class="emoji-preview">
                <span class="emoji-huge">{shown.emoji}</span>
                <b class="emoji-label">{shown.label}</b>
                <span class="mono small">{typeAnywhere(shown)}</span>
                <button type="button" class="btn small" title={COPY_TIP} onClick={() => void copy(shown)}>
                  {COPY_TIP}
                </button>
                {mine ? (
                  <span class="pill small yours" title={YOURS_TIP}>
                    {yours(shortcut(mine.trigger, prefix))}
                  </span>
                ) : (
                  <button type="button" class="btn primary small" title={makeTip(prefix, short)} onClick={() => onMake(short, shown.emoji)}>
                    {MAKE_SHORTCUT}
                  </button>
                )}
              </aside>
            ) : null}
          </div>
        </>
      )}
    </section>
  );
});
