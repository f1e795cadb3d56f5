// The Speed screen's plan: the memory bar, what can be given back without closing apps as
// stickers, and the background work that slows things down.
import { api } from '../../bridge';
import { toastErrors } from '../../kit';
import { sizeParts, sizeText } from '../../lib/format';
import type { SpeedView } from '../../lib/types';
import { MACHINE } from '../../lib/platform';
import type { ShellContext } from '../../shell/context';
import {
  NO_ITEMS_TEXT,
  SPOTLIGHT_TEXT,
  memoryBar,
  spotlightTitle,
  swapNote,
  timeMachineRow,
  type PlanItem,
} from './rows';

export function MemoryBar({ view, onCheck }: { view: SpeedView; onCheck: () => void }) {
  const bar = memoryBar(view);
  const swap = swapNote(view);
  return (
    <div class="mem">
      <div class="mem-bar" role="img" aria-label={bar.label}>
        {bar.parts.map((p, i) => (
          <span key={i} class={`mem-part ${p.kind}`} style={{ flexGrow: p.grow }} title={p.tip}>
            {p.label}
          </span>
        ))}
      </div>
      <p class="small">
        {sizeText(bar.used)} of {sizeText(bar.total)} in use
        {swap ? <span class="warn"> {swap}</span> : null}{' '}
        <button type="button" class="link-btn" onClick={onCheck}>
          Check again
        </button>
      </p>
    </div>
  );
}

function Sticker({ item, primary, disabled, onAct }: { item: PlanItem; primary: boolean; disabled: boolean; onAct: () => void }) {
  const [num, unit] = sizeParts(item.bytes);
  return (
    <li class="sticker" data-tint={item.tint} data-key={item.key}>
      <div class="sticker-text">
        <strong>{item.title}</strong>
        <small>{item.detail}</small>
      </div>
      <div class="sticker-size">
        <span class="num">{num}</span>
        <small> {unit}</small>
      </div>
      <button type="button" class={primary ? 'btn primary' : 'btn'} disabled={disabled} onClick={onAct}>
        {item.button}
      </button>
    </li>
  );
}

// What can be given back, biggest first, each a sticker with its one action.
export function PlanCard({ items, acting, onItem }: { items: PlanItem[]; acting: string | null; onItem: (item: PlanItem) => void }) {
  return (
    <section class="speed-card plan">
      <h2>{items.length > 0 ? 'Make it faster' : 'Nothing to give back'}</h2>
      <p class="small dim">Biggest first. Nothing quits your apps; each step shows what it does first.</p>
      {items.length === 0 ? (
        <p>{NO_ITEMS_TEXT}</p>
      ) : (
        <>
          <ul class="stickers">
            {items.map((item, i) => (
              <Sticker key={item.key} item={item} primary={i === 0} disabled={acting !== null} onAct={() => onItem(item)} />
            ))}
          </ul>
          <p class="small dim">Apps hold the rest: close the ones you're not using. DustPail never quits apps.</p>
        </>
      )}
    </section>
  );
}

// Time Machine's and Spotlight's rows, where the system has them.
export function BackgroundCard({ view, acting, act, shell }: {
  view: SpeedView;
  acting: string | null;
  act: (mark: string, call: () => Promise<string>) => void;
  shell: ShellContext;
}) {
  const tm = timeMachineRow(view);
  return (
      <section class="speed-card background">
        <h2>Background work</h2>
        <p class="small dim">Not memory, but it slows your {MACHINE} and drains the battery while it runs.</p>
        {view.time_machine && tm ? (
          <div class="bg-row tm-row">
            <div>
              <b>{tm.title}</b>
              <p class="small dim">{tm.text}</p>
            </div>
            {view.tm_skipped > 0 ? (
              <button type="button" class="link-btn" disabled={acting !== null} onClick={() => act('tm-undo', api.speedTmUndo)}>
                Back them up again…
              </button>
            ) : null}
            {view.tm_folders > 0 ? (
              <button type="button" class="btn" disabled={acting !== null} onClick={() => act('tm', api.speedTmSkip)}>
                Skip them…
              </button>
            ) : null}
          </div>
        ) : null}
        {view.spotlight ? (
          <div class="bg-row spotlight-row">
            <div>
              <b>{spotlightTitle(view)}</b>
              <p class="small dim">{SPOTLIGHT_TEXT}</p>
            </div>
            <button type="button" class="btn" onClick={() => api.openSpotlightSettings().catch(toastErrors(shell.toast))}>
              Open settings
            </button>
          </div>
        ) : null}
      </section>
  );
}
