// One short line at the bottom of the main column, shown for 4.2 seconds; a new
// toast replaces the shown one and starts the time again.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../lib/errors';

export const TOAST_MS = 4200;

export type Toast = (text: string) => void;

export function useToast(): [string | null, Toast] {
  const [text, setText] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const show = useCallback<Toast>((t) => {
    clearTimeout(timer.current);
    setText(t);
    timer.current = setTimeout(() => setText(null), TOAST_MS);
  }, []);
  useEffect(() => () => clearTimeout(timer.current), []);
  return [text, show];
}

export function ToastLine({ text }: { text: string | null }) {
  return (
    <div role="status" aria-live="polite">
      {text ? <div class="toast">{text}</div> : null}
    </div>
  );
}

// The one way to show a failed command: `.catch(toastErrors(toast))`.
export function toastErrors(toast: Toast): (e: unknown) => void {
  return (e) => toast(errorText(e));
}
