// The frame every room screen shares: a `room` holding a `room-main` column that
// opens with a coloured band.
import type { ComponentChildren } from 'preact';

export type Band = 'night' | 'lavender' | 'mint' | 'sky' | 'butter' | 'rose';

// `class` adds the screen's own classes to "room".
export function Room({ children, aside, class: extra }: { children: ComponentChildren; aside?: ComponentChildren; class?: string }) {
  return (
    <div class={extra ? `room ${extra}` : 'room'}>
      <div class="room-main">{children}</div>
      {aside}
    </div>
  );
}

export interface RoomHeadProps {
  band: Band;
  title: ComponentChildren;
  text?: ComponentChildren;
  actions?: ComponentChildren;
  quill?: string; // a file of the mascot folder, e.g. "party.webp"; none: no picture
  quillAlt?: string;
  compact?: boolean;
  before?: ComponentChildren; // e.g. a back link above the title
  class?: string; // the band's own classes, after "room-head"
  titleClass?: string;
  children?: ComponentChildren; // more of the band, after the text and before the actions
}

export function RoomHead(p: RoomHeadProps) {
  return (
    <header class={['room-head', p.compact ? 'compact' : '', p.class ?? ''].filter(Boolean).join(' ')} data-band={p.band}>
      <div class="room-text">
        {p.before}
        <h1 class={p.titleClass}>{p.title}</h1>
        {p.text ? <p>{p.text}</p> : null}
        {p.children}
        {p.actions ? <div class="room-actions">{p.actions}</div> : null}
      </div>
      {p.quill ? <img class="band-quill" src={`/quill/${p.quill}`} alt={p.quillAlt ?? ''} /> : null}
    </header>
  );
}

// What a screen shows while it waits for its first answer.
export function Waiting({ children = 'Loading…' }: { children?: ComponentChildren }) {
  return <p class="dim">{children}</p>;
}
