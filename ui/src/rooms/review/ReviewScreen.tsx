// The weekly review: one decision for each sleeping or dead project of this week's queue,
// then the week summed up, one clean of the projects marked "clean up" and the week's card.
import { useEffect, useRef, useState } from 'preact/hooks';
import { api } from '../../bridge';
import { ActivityBars, BackLink, Room, RoomHead, Waiting, editorLabel, readEditor, toastErrors } from '../../kit';
import { dateText } from '../../lib/format';
import type { Project, ReviewChoice, ReviewView } from '../../lib/types';
import type { RoomProps } from '../../shell/context';
import { readInto, review } from '../../shell/store';
import { WhatGoes } from '../../sheets/clean/WhatGoes';
import { preciousLabels, rebuildableFolders } from '../projects/rows';
import {
  FREE_NOTE,
  INTRO,
  LOADING,
  NOTHING_TEXT,
  ON_LIST_TEXT,
  ON_LIST_TITLE,
  SHARE_TITLE,
  SHARE_WEEK,
  TITLE,
  cardDates,
  cardKicker,
  cardPills,
  cleanButton,
  cleanable,
  codeNote,
  dotClass,
  endHeading,
  endTiles,
  freeButton,
  goesText,
  keyAction,
  queuedLine,
  sideWord,
} from './rows';
import './review.css';
import { keys } from '../../lib/platform';

function ReviewCard({ project: p, now, onBackup }: { project: Project; now: number; onBackup: () => void }) {
  const note = codeNote(p);
  const weekly = p.weekly ?? [];
  return (
    <article class="card review-card" aria-label={p.name}>
      <div class="review-card-top">
        <div>
          <p class="dim small">{cardKicker(p, now)}</p>
          <h2>{p.name}</h2>
          <div class="review-pills">
            {cardPills(p).map((k) => (
              <span class="pill" key={k}>{k}</span>
            ))}
          </div>
          <p class="small">{cardDates(p)}</p>
          {p.tombstone?.epitaph ? <p class="epitaph">“{p.tombstone.epitaph}”</p> : null}
        </div>
        <div class="review-goes">
          <b class="num go">{goesText(p)}</b>
          <span class="dim small">can go</span>
        </div>
      </div>
      {weekly.some((n) => n > 0) ? <ActivityBars weekly={weekly} /> : null}
      <div class="review-note">
        <h3>Where you left off</h3>
        <p>{p.last_subject ? `“${p.last_subject}”` : 'No commits yet.'}</p>
      </div>
      <div class="review-note">
        <h3>
          Your code · <span class={`tag ${note.tone}`}>{note.text}</span>
        </h3>
        {note.tone === 'risk' ? (
          <button type="button" class="btn small" onClick={onBackup}>
            Back up to GitHub…
          </button>
        ) : null}
      </div>
      {cleanable(p) ? (
        <WhatGoes folders={rebuildableFolders(p)} unsaved={p.flags.dirty ? p.flags.dirty_files : 0} kept={preciousLabels(p)} />
      ) : null}
    </article>
  );
}

function OnList({ view, onOpen, onDone }: { view: ReviewView; onOpen: (path: string) => void; onDone: (path: string) => void }) {
  const editor = editorLabel(readEditor());
  return (
    <section class="card on-list" aria-labelledby="on-list-title">
      <h2 id="on-list-title">{ON_LIST_TITLE}</h2>
      <p class="dim">{ON_LIST_TEXT}</p>
      <ul>
        {view.on_list.map((d) => (
          <li key={d.path} class="on-list-row">
            <b>{d.name}</b>
            <span class="dim small">{`since ${dateText(d.at)}`}</span>
            <span class="on-list-gap" />
            <button type="button" class="btn small" onClick={() => onOpen(d.path)}>{`Open in ${editor}`}</button>
            <button type="button" class="btn quiet small" onClick={() => onDone(d.path)}>
              Done
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}

export function ReviewScreen({ shell }: RoomProps) {
  const now = Date.now();
  const view = review.value;
  const [snapshot, setSnapshot] = useState<Project[] | null>(null);
  const [position, setPosition] = useState(0);
  const [decisions, setDecisions] = useState<Record<string, ReviewChoice>>({});
  const [busy, setBusy] = useState(false);
  const [snoozeOpen, setSnoozeOpen] = useState(false);
  const menuRef = useRef<HTMLDivElement>(null);

  // The walk goes through the queue as it was read when the room opened; decisions don't
  // reorder it.
  const toast = shell.toast;
  useEffect(() => {
    readInto(review, api.review)
      .then(() => {
        const notice = review.peek()?.notice;
        if (notice) toast(notice);
        setSnapshot((s) => s ?? review.peek()?.queue ?? null);
      })
      .catch(toastErrors(toast));
  }, [toast]);

  const current = snapshot && position < snapshot.length ? snapshot[position] : null;

  const take = (v: ReviewView) => {
    review.value = v;
  };

  const decide = (choice: ReviewChoice, days: number | null = null) => {
    if (!current || busy) return;
    setBusy(true);
    setSnoozeOpen(false);
    api
      .reviewDecide(current.path, choice, days)
      .then((v) => {
        take(v);
        setDecisions((d) => ({ ...d, [current.path]: choice }));
        setPosition((p) => p + 1);
      })
      .catch(toastErrors(shell.toast))
      .finally(() => setBusy(false));
  };
  const back = () => setPosition((p) => Math.max(0, p - 1));

  const live = useRef({ decide, back, current, position });
  live.current = { decide, back, current, position };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const { current: p, position: at } = live.current;
      if (!p || e.metaKey || e.ctrlKey || e.altKey) return;
      if (document.querySelector('.sheet')) return;
      const target = e.target as HTMLElement | null;
      if (target && (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA')) return;
      const action = keyAction(e.key, e.shiftKey, p);
      if (action === null) return;
      if (action === 'back') {
        if (at === 0) return;
        e.preventDefault();
        live.current.back();
        return;
      }
      e.preventDefault();
      live.current.decide(action.choice, action.days);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  useEffect(() => {
    if (!snoozeOpen) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        setSnoozeOpen(false);
      }
    };
    const onDown = (e: MouseEvent) => {
      if (menuRef.current && !menuRef.current.contains(e.target as Node)) setSnoozeOpen(false);
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('mousedown', onDown);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('mousedown', onDown);
    };
  }, [snoozeOpen]);

  if (!view || !snapshot) {
    return (
      <Room class="review-room">
        <Waiting>{LOADING}</Waiting>
      </Room>
    );
  }

  const openBackup = (p: Project) => shell.openSheet({ kind: 'backup', path: p.path, name: p.name });
  const marked = snapshot.filter((p) => decisions[p.path] === 'clean');
  // The clean sheet reads the shared records again when its clean is done, the review among
  // them; the walk's marks are spent.
  const cleaned = () => setDecisions({});
  const openProject = (path: string) => void api.openProject(path, readEditor()).catch(toastErrors(shell.toast));
  const done = (path: string) => void api.reviewDone(path).then(take).catch(toastErrors(shell.toast));
  const queued = queuedLine(snapshot, decisions);

  const walk = current ? (
    <>
      <RoomHead
        band="lavender"
        compact
        quill="pointer.webp"
        before={<BackLink onBack={shell.goToday} />}
        title={TITLE}
        text={INTRO}
      >
        <div class="pdots" role="group" aria-label={`Project ${position + 1} of ${snapshot.length}`}>
          {snapshot.map((p, i) => (
            <span key={p.path} class={dotClass(i, position, decisions[p.path])} />
          ))}
          <span class="small">{`${position + 1} of ${snapshot.length}`}</span>
        </div>
      </RoomHead>
      <ReviewCard project={current} now={now} onBackup={() => openBackup(current)} />
      <div class="review-actions">
        <button type="button" class="btn decide" disabled={busy} onClick={() => decide('finish')}>
          <span>
            Finish it <span class="kbd">F</span>
          </span>
          <small>On your list for a month</small>
        </button>
        <div class="snooze" ref={menuRef}>
          <button type="button" class="btn decide" disabled={busy} aria-expanded={snoozeOpen} onClick={() => setSnoozeOpen((o) => !o)}>
            <span>
              Snooze <span class="kbd">S</span>
            </span>
            <small>Ask again later</small>
          </button>
          {snoozeOpen ? (
            <div class="snooze-menu" role="menu">
              <button type="button" role="menuitem" onClick={() => decide('snooze', 7)}>
                1 week
              </button>
              <button type="button" role="menuitem" onClick={() => decide('snooze', 30)}>
                1 month <span class="kbd">{keys(['shift'], 'S')}</span>
              </button>
            </div>
          ) : null}
        </div>
        <button type="button" class="btn decide" disabled={busy || !cleanable(current)} onClick={() => decide('clean')}>
          <span>
            {cleanButton(current)}
            <span class="kbd">C</span>
          </span>
          <small>{cleanable(current) ? 'Preview at the end, then undo any time' : 'Nothing to clean'}</small>
        </button>
        <button type="button" class="link-btn decide" disabled={busy} onClick={() => decide('skip')}>
          <span>
            Skip <span class="kbd">→</span>
          </span>
          <small>Next week</small>
        </button>
        {position > 0 ? (
          <button type="button" class="link-btn" disabled={busy} onClick={back}>
            ← Back
          </button>
        ) : null}
      </div>
    </>
  ) : (
    <section class="review-end">
      <img src="/quill/judge.png" alt="Quill as a judge with a gavel" width={180} height={180} />
      <h1>{endHeading(snapshot.length === 0, view)}</h1>
      {snapshot.length === 0 && view.week.reviewed === 0 ? (
        <p>{NOTHING_TEXT}</p>
      ) : (
        <div class="review-tiles">
          {endTiles(view).map((t) => (
            <div class="review-tile" key={t.label}>
              <b class="big-number">{t.value}</b>
              <span class="dim">{t.label}</span>
            </div>
          ))}
        </div>
      )}
      <div class="room-actions">
        {marked.length > 0 ? (
          <button
            type="button"
            class="btn primary"
            onClick={() => shell.openSheet({ kind: 'clean', names: marked.map((p) => p.path), sleeping: true, onFinished: cleaned })}
          >
            {freeButton(marked)}
          </button>
        ) : null}
        {view.week.reviewed > 0 ? (
          <button type="button" class="btn" onClick={() => shell.openSheet({ kind: 'share', layouts: ['week'], title: SHARE_TITLE })}>
            {SHARE_WEEK}
          </button>
        ) : null}
      </div>
      {marked.length > 0 ? <p class="dim small">{FREE_NOTE}</p> : null}
    </section>
  );

  const side =
    current && snapshot.length > 0 ? (
      <aside class="review-side card" aria-label="This week's projects">
        <h2>This week</h2>
        <ul>
          {snapshot.map((p, i) => (
            <li key={p.path} class={i === position ? 'review-side-row now' : 'review-side-row'}>
              <span class={dotClass(i, position, decisions[p.path])} />
              <span class="review-side-name" title={p.name}>
                {p.name}
              </span>
              <span class="dim small">{sideWord(i, position, p, decisions[p.path])}</span>
            </li>
          ))}
        </ul>
        {queued ? <p class="small">{queued}</p> : null}
      </aside>
    ) : undefined;

  return (
    <Room class="review-room" aside={side}>
      {view.notice ? <p class="warn review-notice">{view.notice}</p> : null}
      {walk}
      {view.on_list.length > 0 ? <OnList view={view} onOpen={openProject} onDone={done} /> : null}
    </Room>
  );
}

