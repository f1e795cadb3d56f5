// What one place asks a room to do once it is shown: the palette's "New snippet" (the
// Snippets screen opens the editor) and "Stop leftovers" from the palette, Today or a
// Speed sticker (the Speed screen opens the stop sheet). A request waits in the queue
// until its room takes it; taking removes it, so showing the room again repeats nothing.
import { signal } from '@preact/signals';
import { useEffect, useRef } from 'preact/hooks';

export type RequestKind = 'new-snippet' | 'stop-leftovers';

interface RoomRequest {
  id: number;
  kind: RequestKind;
}

const queue = signal<readonly RoomRequest[]>([]);
let lastId = 0;

export function ask(kind: RequestKind): void {
  queue.value = [...queue.peek(), { id: ++lastId, kind }];
}

// Removes every waiting request of `kind` (asked twice before the room could act is one
// request); whether there was one.
export function take(kind: RequestKind): boolean {
  const waiting = queue.peek();
  const rest = waiting.filter((r) => r.kind !== kind);
  if (rest.length === waiting.length) return false;
  queue.value = rest;
  return true;
}

// Calls `handle` once for each request of `kind` taken while `ready` (the room has what the
// handling needs, e.g. the library has loaded).
export function useRequest(kind: RequestKind, ready: boolean, handle: () => void): void {
  const waiting = queue.value.some((r) => r.kind === kind);
  const live = useRef(handle);
  live.current = handle;
  useEffect(() => {
    if (ready && waiting && take(kind)) live.current();
  }, [kind, ready, waiting]);
}
