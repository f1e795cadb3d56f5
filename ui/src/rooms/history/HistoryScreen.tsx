// The History screen: every past clean and cache clearing, newest first, with the undo
// of a clean (the undo sheet, drawn by the shell).
import { api } from '../../bridge';
import { BackLink, Room, RoomHead, Waiting, toastErrors, useCommand } from '../../kit';
import { sizeText } from '../../lib/format';
import type { HistoryEntry } from '../../lib/types';
import type { RoomProps } from '../../shell/context';
import { INTRO, heading, kindLabel, metaText, namesText, rightSide } from './rows';
import '../../styles/marks.css';
import './history.css';

function HistoryRow({ entry: e, now, onUndo }: { entry: HistoryEntry; now: number; onUndo: () => void }) {
  const side = rightSide(e);
  return (
    <li class="hist-row">
      <span class={`hist-kind ${e.kind}`}>{kindLabel(e)}</span>
      <div class="hist-what">
        <b>{namesText(e)}</b>
        <span class="dim small">{metaText(e, now)}</span>
      </div>
      <span class="num go">{sizeText(e.bytes)}</span>
      <span class="hist-state">
        {side === 'undo' ? (
          <button type="button" class="btn small" onClick={onUndo}>
            Undo…
          </button>
        ) : (
          <span class="dim">{side}</span>
        )}
      </span>
    </li>
  );
}

export function HistoryScreen({ shell }: RoomProps) {
  const now = Date.now();
  const history = useCommand(() => api.history().then((list) => list ?? []), [], { onError: toastErrors(shell.toast) });
  const entries = history.value;
  const undo = (e: HistoryEntry) => shell.openSheet({ kind: 'undo', run: e.run, onFinished: () => void history.reload() });

  return (
    <Room class="history-room">
      <RoomHead band="mint" quill="party.webp" before={<BackLink onBack={shell.goToday} />} title={heading(entries)} text={INTRO} />
      {entries === null ? (
        <Waiting />
      ) : entries.length === 0 ? (
        <p class="dim">Nothing cleaned yet.</p>
      ) : (
        <ul class="hist-list">
          {entries.map((e) => (
            <HistoryRow key={`${e.kind}:${e.run}`} entry={e} now={now} onUndo={() => undo(e)} />
          ))}
        </ul>
      )}
    </Room>
  );
}
