// Subscribes to one event of the bridge's event table for as long as the component is
// mounted. The handler is read when the event arrives, so it may change between draws.
import { useEffect, useRef } from 'preact/hooks';
import type { Listener } from '../bridge';

export function useEvent<T>(listener: Listener<T>, handler: (payload: T) => void): void {
  const live = useRef(handler);
  live.current = handler;
  useEffect(() => {
    let gone = false;
    let unlisten: (() => void) | undefined;
    listener((payload) => live.current(payload)).then(
      (u) => (gone ? u() : (unlisten = u)),
      () => {},
    );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [listener]);
}
