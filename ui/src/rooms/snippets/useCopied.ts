// Which snippet was just copied: its trigger for a moment after the copy, then null.
import { useEffect, useRef, useState } from 'preact/hooks';
import { COPIED_MS } from './rows';

export function useCopied(): [string | null, (trigger: string) => void] {
  const [copied, setCopied] = useState<string | null>(null);
  const last = useRef(0);
  useEffect(() => () => void (last.current = -1), []);
  const mark = (trigger: string) => {
    const n = ++last.current;
    setCopied(trigger);
    setTimeout(() => {
      if (last.current === n) setCopied(null);
    }, COPIED_MS);
  };
  return [copied, mark];
}
