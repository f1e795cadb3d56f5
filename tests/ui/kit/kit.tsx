// An unshipped page that mounts the screen kit and the bridge for the browser
// tests, with the shipped stylesheet. Tests drive it through window.__kit.
import { render } from 'preact';
import { useState } from 'preact/hooks';
import { api, events, inApp } from '../../../ui/src/bridge';
import { ICONS } from '../../../ui/src/lib/icons';
import { sizeText } from '../../../ui/src/lib/format';
import { ActivityBars, BackLink, EDITORS, Icon, readEditor, Room, RoomHead, Sheet, ToastLine, useToast, writeEditor } from '../../../ui/src/kit';

interface SheetState {
  busy: boolean;
  wide: boolean;
}

const controls: {
  open?: (o?: Partial<SheetState>) => void;
  busy?: (b: boolean) => void;
  bars?: (weekly: number[] | null) => void;
  toast?: (t: string) => void;
} = {};
let closes = 0;
let backs = 0;

function Kit() {
  const [sheet, setSheet] = useState<SheetState | null>(null);
  const [weekly, setWeekly] = useState<number[] | null>([0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 4, 0, 2, 7, 3, 0, 5, 9, 6]);
  const [toastText, toast] = useToast();
  controls.open = (o = {}) => setSheet({ busy: false, wide: false, ...o });
  controls.busy = (busy) => setSheet((s) => s && { ...s, busy });
  controls.bars = setWeekly;
  controls.toast = toast;
  const close = () => {
    closes += 1;
    setSheet(null);
  };
  return (
    <div class="shell">
      <aside class="sidebar">
        <div class="wordmark">
          <span class="dust">Dust</span>
          <span class="pail">Pail</span>
        </div>
        <nav aria-label="Rooms">
          {['today', 'projects', 'speed', 'shield', 'sparkle', 'snippets'].map((name, i) => (
            <button type="button" class="side-item" aria-current={i === 0 ? 'page' : undefined} key={name}>
              <Icon name={name} />
              {name}
              {name === 'speed' ? <span class="badge hot">3</span> : null}
            </button>
          ))}
        </nav>
      </aside>
      <main class="main-column">
        <Room>
          <RoomHead
            band="lavender"
            title="Screen kit"
            text={`Sheets, icons and bars. ${sizeText(4_200_000_000)} can go.`}
            quill="party.webp"
            before={<BackLink onBack={() => (backs += 1)} />}
            actions={
              <>
                <button type="button" class="btn primary" id="opener" onClick={() => controls.open?.()}>
                  Open sheet
                </button>
                <button type="button" class="btn" id="busy-opener" onClick={() => controls.open?.({ busy: true })}>
                  Open busy sheet
                </button>
                <button type="button" class="btn small quiet">
                  Quiet
                </button>
              </>
            }
          />
          <div class="card" id="icons">
            {Object.keys(ICONS).map((name) => (
              <span title={name} key={name} style={{ marginRight: '10px' }}>
                <Icon name={name} size={22} />
              </span>
            ))}
            <span id="unknown-icon">
              <Icon name="constructor" />
            </span>
          </div>
          <div class="card" id="bars-card">
            {weekly ? <ActivityBars weekly={weekly} /> : null}
          </div>
          <div class="card">
            <span class="kbd">Ctrl+K</span> <span class="chip">chip</span>{' '}
            <span class="chip" aria-pressed="true">
              pressed
            </span>{' '}
            <span class="mono">~/code/shop 1.2 GB</span>
            <div class="meter" style={{ marginTop: '12px' }}>
              <div class="meter-fill" style={{ width: '62%' }} />
            </div>
          </div>
        </Room>
      </main>
      {sheet ? (
        <Sheet
          title="Clean 3 projects?"
          sub="Their dependency folders go; the code stays."
          busy={sheet.busy}
          wide={sheet.wide}
          onClose={close}
          foot={
            <>
              <button type="button" class="btn quiet" id="cancel" onClick={close}>
                Cancel
              </button>
              <button type="button" class="btn primary" id="run">
                Clean
              </button>
              <button type="button" class="btn" id="hidden-last" style={{ display: 'none' }}>
                Hidden
              </button>
            </>
          }
        >
          <button type="button" class="btn small" id="disabled-first" disabled>
            Disabled
          </button>
          <p>Type something and press Escape: the field clears itself first.</p>
          <input
            id="field"
            type="text"
            onKeyDown={(e) => {
              const input = e.currentTarget as HTMLInputElement;
              if (e.key === 'Escape' && input.value) {
                e.preventDefault();
                input.value = '';
              }
            }}
          />
          <button type="button" class="btn small" id="middle">
            Middle
          </button>
        </Sheet>
      ) : null}
      <ToastLine text={toastText} />
    </div>
  );
}

declare global {
  interface Window {
    __kit: unknown;
  }
}

window.__kit = {
  api,
  events,
  inApp,
  open: (o?: Partial<SheetState>) => controls.open?.(o),
  setBusy: (b: boolean) => controls.busy?.(b),
  bars: (weekly: number[] | null) => controls.bars?.(weekly),
  toast: (t: string) => controls.toast?.(t),
  closes: () => closes,
  backs: () => backs,
  editors: EDITORS,
  readEditor,
  writeEditor,
};

render(<Kit />, document.getElementById('root') as HTMLElement);
