// A sheet's foot: an optional note, buttons before the close button, the close button
// ("Cancel", "Close", "Done"…) and the sheet's action after it.
import type { ComponentChildren } from 'preact';

export interface SheetFootProps {
  note?: ComponentChildren;
  extra?: ComponentChildren; // before the close button, e.g. "Share it"
  close?: string; // the close button's label; no close button without one
  primary?: boolean; // the close button is the sheet's main button
  onClose?: () => void;
  action?: ComponentChildren; // after the close button, e.g. "Run 2 commands"
}

export function SheetFoot(p: SheetFootProps) {
  return (
    <>
      {p.note ? <span class="foot-note">{p.note}</span> : null}
      {p.extra}
      {p.close ? (
        <button type="button" class={p.primary ? 'btn primary' : 'btn'} onClick={p.onClose}>
          {p.close}
        </button>
      ) : null}
      {p.action}
    </>
  );
}

// The foot of a run that went through: Done, with "Share it" before it when there is
// something to share.
export function DoneFoot({ note, onShare, onClose }: { note?: ComponentChildren; onShare: (() => void) | null; onClose: () => void }) {
  const share = onShare ? (
    <button type="button" class="btn" onClick={onShare}>
      Share it
    </button>
  ) : null;
  return <SheetFoot note={note} extra={share} close="Done" primary onClose={onClose} />;
}
