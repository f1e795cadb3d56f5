// The one way a view loads data: calls `call` when it mounts and again whenever `deps`
// change or `reload()` is called, and keeps the latest answer. An answer that comes
// after the view left, or after a newer call was made, is dropped.
import type { Inputs } from 'preact/hooks';
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../lib/errors';

export interface Command<T> {
  value: T | null; // null until the first answer
  loaded: boolean; // an answer or a failure came back
  error: string | null; // the last call's sentence, null after an answer
  reload: () => Promise<void>;
  set: (value: T | null) => void; // a fresher answer the view got another way (e.g. a save)
}

export interface CommandOptions {
  // Told the sentence of a failed call (`toastErrors(toast)` shows it); quiet without.
  onError?: (e: unknown) => void;
  // Forgets the shown answer when `deps` change (it belonged to another subject).
  clearOnChange?: boolean;
}

export function useCommand<T>(call: () => Promise<T>, deps: Inputs, options: CommandOptions = {}): Command<T> {
  const [value, setValue] = useState<T | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loaded, setLoaded] = useState(false);
  const live = useRef({ call, options });
  live.current = { call, options };
  const serial = useRef(0);
  const mounted = useRef(true);

  const reload = useCallback(() => {
    const mine = ++serial.current;
    const current = () => mounted.current && mine === serial.current;
    return live.current.call().then(
      (answer) => {
        if (!current()) return;
        setValue(answer ?? null);
        setError(null);
        setLoaded(true);
      },
      (e: unknown) => {
        if (!current()) return;
        setError(errorText(e));
        setLoaded(true);
        live.current.options.onError?.(e);
      },
    );
  }, []);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // The caller's `deps` name what `call` reads (it is read through `live`), and `reload` never
  // changes, so the list can't be a literal here.
  useEffect(() => {
    if (live.current.options.clearOnChange) setValue(null);
    void reload();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);

  const set = useCallback((v: T | null) => {
    serial.current++; // an answer still on its way is older
    setValue(v);
  }, []);

  return { value, loaded, error, reload, set };
}
