// Small hooks of the shell: the process poll while the page is visible, the minute's time, and
// the window's keys. (Events: the kit's `useEvent` over the bridge's event table.)
import { useEffect, useRef, useState } from 'preact/hooks';
import { startDragging } from '../bridge';
import { PROCESS_POLL_MS } from './processes';

// Runs `poll` every `every` ms (30 seconds by default) while the page is not hidden, and at
// once when it becomes visible again.
export function useVisiblePoll(poll: () => void, every: number = PROCESS_POLL_MS): void {
  const live = useRef(poll);
  live.current = poll;
  useEffect(() => {
    let timer: ReturnType<typeof setInterval> | undefined;
    const start = () => {
      clearInterval(timer);
      timer = setInterval(() => live.current(), every);
    };
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') {
        clearInterval(timer);
        timer = undefined;
      } else {
        live.current();
        start();
      }
    };
    if (document.visibilityState !== 'hidden') start();
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      clearInterval(timer);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, [every]);
}

// The time now; the component is drawn again every minute while the page is not hidden and at
// once when it shows again, so that a time told as "2 min ago" stays true on a screen left open.
export function useMinuteNow(): number {
  const [, setTicks] = useState(0);
  useVisiblePoll(() => setTicks((n) => n + 1), 60_000);
  return Date.now();
}

// Command shortcuts take Ctrl as well as Meta; their key caps come from the platform words.
export function commandKey(e: KeyboardEvent): boolean {
  return (e.metaKey || e.ctrlKey) && !e.altKey;
}

// A sheet is open when any element of the page has the class "sheet".
export function sheetOpen(): boolean {
  return document.querySelector('.sheet') !== null;
}

export function useWindowKeys(onKey: (e: KeyboardEvent) => void): void {
  const live = useRef(onKey);
  live.current = onKey;
  useEffect(() => {
    const h = (e: KeyboardEvent) => live.current(e);
    window.addEventListener('keydown', h);
    return () => window.removeEventListener('keydown', h);
  }, []);
}

// The drag strip and the wordmark move the window on a primary press.
export function dragWindow(e: MouseEvent): void {
  if (e.button === 0) startDragging().catch(() => {});
}
