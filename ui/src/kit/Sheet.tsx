// The interface's one modal dialog. Every confirmation, preview and result is a sheet.
import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';

export const FOCUSABLE = 'button, [href], input, select, textarea';

export interface SheetProps {
  title: ComponentChildren;
  sub?: ComponentChildren;
  body?: ComponentChildren;
  children?: ComponentChildren;
  foot?: ComponentChildren;
  onClose: () => void;
  busy?: boolean;
  wide?: boolean;
  titleId?: string;
}

function candidates(sheet: HTMLElement): HTMLElement[] {
  return [...sheet.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => !(el as HTMLButtonElement).disabled && el.getClientRects().length > 0,
  );
}

// Keeps Tab and Shift+Tab inside the sheet; the browser moves the focus between
// the ends itself.
function trapTab(e: KeyboardEvent, sheet: HTMLElement): void {
  const list = candidates(sheet);
  if (list.length === 0) return;
  const first = list[0];
  const last = list[list.length - 1];
  const active = document.activeElement;
  const outside = !active || !sheet.contains(active);
  if (e.shiftKey && (outside || active === first)) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && (outside || active === last)) {
    e.preventDefault();
    first.focus();
  }
}

export function Sheet(props: SheetProps) {
  const { title, sub, body, children, foot, wide = false, titleId = 'sheet-title' } = props;
  const sheetRef = useRef<HTMLDivElement>(null);
  // Read when a key or a click happens, so that a sheet that turns busy while open
  // can't be closed until it is no longer busy.
  const live = useRef(props);
  live.current = props;

  // A layout effect, so the keys work from the first frame the sheet is drawn: an Escape
  // pressed right after the sheet opened closes it instead of being lost.
  useLayoutEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const sheet = sheetRef.current;
    if (sheet) candidates(sheet)[0]?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        if (e.defaultPrevented) return;
        e.preventDefault();
        if (!live.current.busy) live.current.onClose();
      } else if (e.key === 'Tab' && sheetRef.current) {
        trapTab(e, sheetRef.current);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      if (before && before.isConnected) before.focus();
    };
  }, []);

  const onScrimDown = (e: MouseEvent) => {
    if (e.target === e.currentTarget && !live.current.busy) live.current.onClose();
  };

  return (
    <div class="scrim" onMouseDown={onScrimDown}>
      <div
        ref={sheetRef}
        class={wide ? 'sheet wide' : 'sheet'}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
      >
        <div class="sheet-head">
          <h2 id={titleId}>{title}</h2>
          {sub !== undefined && sub !== null && sub !== '' ? <p class="dim">{sub}</p> : null}
        </div>
        <div class="sheet-body">{body ?? children}</div>
        <div class="sheet-foot">{foot}</div>
      </div>
    </div>
  );
}
