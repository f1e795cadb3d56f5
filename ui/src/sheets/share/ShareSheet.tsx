// The share sheet: a card drawn on this computer in one of the offered styles, its caption,
// and saving, copying or posting it.
import { useState } from 'preact/hooks';
import { api } from '../../bridge';
import { Sheet, toastErrors, useCommand } from '../../kit';
import type { ShareRequest, SheetProps } from '../../shell/context';
import {
  ACTION_LABELS,
  COPIED,
  DEFAULT_LAYOUTS,
  DEFAULT_TITLE,
  DRAWING,
  HIDE_NAMES,
  POSTED,
  PREVIEW_ALT,
  STYLE_LABEL,
  SUB,
  type ShareAction,
  offersHideNames,
  savedToast,
  styleName,
} from './texts';
import './share.css';

export function ShareSheet({ request, shell, onClose }: SheetProps<ShareRequest>) {
  const layouts = request.layouts && request.layouts.length > 0 ? request.layouts : DEFAULT_LAYOUTS;
  const [layout, setLayout] = useState(layouts[0]);
  const [hideNames, setHideNames] = useState(false);
  const [action, setAction] = useState<ShareAction | null>(null);
  // An answer for an older choice is dropped; the shown card stays until the new one comes.
  const preview = useCommand(() => api.sharePreview(layout, hideNames), [layout, hideNames]);
  const ready = preview.value !== null && preview.error === null;

  const act = (which: ShareAction, call: () => Promise<string | null>, done: (answer: string | null) => string) => {
    if (!ready || action) return;
    setAction(which);
    call()
      .then((answer) => shell.toast(done(answer)))
      .catch(toastErrors(shell.toast))
      .finally(() => setAction(null));
  };

  const button = (which: ShareAction, cls: string, onClick: () => void) => (
    <button type="button" class={cls} disabled={!ready || action !== null} onClick={onClick}>
      {ACTION_LABELS[which][action === which ? 1 : 0]}
    </button>
  );

  const body = (
    <div class="share-body">
      <div class="share-controls">
        {layouts.length > 1 ? (
          <div class="share-style">
            <span class="dim small">{STYLE_LABEL}</span>
            <div class="switch" role="group" aria-label={STYLE_LABEL}>
              {layouts.map((l) => (
                <button type="button" key={l} aria-pressed={l === layout} onClick={() => setLayout(l)}>
                  {styleName(l)}
                </button>
              ))}
            </div>
          </div>
        ) : null}
        {offersHideNames(layout) ? (
          <label class="share-hide">
            <input type="checkbox" checked={hideNames} onChange={(e) => setHideNames((e.target as HTMLInputElement).checked)} />
            {HIDE_NAMES}
          </label>
        ) : null}
      </div>
      <div class="share-preview">
        {preview.error !== null ? (
          <p class="share-error">{preview.error}</p>
        ) : preview.value ? (
          <img src={`data:image/png;base64,${preview.value.png}`} alt={PREVIEW_ALT} />
        ) : (
          <p class="dim">{DRAWING}</p>
        )}
      </div>
      {preview.error === null && preview.value ? <p class="share-caption selectable">{preview.value.text}</p> : null}
    </div>
  );

  const foot = (
    <>
      {button('save', 'btn', () => act('save', () => api.shareSave(layout, hideNames), (path) => savedToast(path ?? '')))}
      {button('copy', 'btn', () => act('copy', () => api.shareCopy(layout, hideNames), () => COPIED))}
      <span class="share-gap" />
      {button('post', 'btn primary', () => act('post', () => api.sharePost(layout, hideNames), () => POSTED))}
    </>
  );

  return <Sheet wide title={request.title ?? DEFAULT_TITLE} sub={SUB} body={body} foot={foot} busy={action !== null} onClose={onClose} />;
}
