// What the Snippets screen lists: a prompt as a card that copies on click, the ideas from
// the built-in packs, and the user's emoji shortcuts as chips.
import type { Snippet } from '../../lib/types';
import { ClipboardBadge } from './ClipboardBadge';
import {
  ADD,
  ALL_PACKS,
  BUILT_IN_AFTER,
  BUILT_IN_BEFORE,
  BUILT_IN_CODE,
  CLICK_TO_COPY,
  COPIED,
  COPY_TIP,
  EVERY_EMOJI,
  IDEAS_TITLE,
  YOURS_AFTER,
  YOURS_BEFORE,
  YOUR_EMOJI_LABEL,
  YOUR_SHORTCUTS,
  COPY_WORD,
  editLabel,
  shortcut,
  usesClipboard,
  usesText,
  type Idea,
} from './rows';

export function PromptCard({ snippet: s, prefix, copied, onCopy, onEdit }: {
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

export function Ideas({ ideas, prefix, onAdd, onAllPacks }: { ideas: Idea[]; prefix: string; onAdd: (i: Idea) => void; onAllPacks: () => void }) {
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

export function EmojiShortcuts({ rows, prefix, copied, onCopy, onEdit }: {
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
      {rows.length === 0 ? null : (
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
      )}
    </>
  );
}
