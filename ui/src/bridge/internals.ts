// What the app's document-start script puts on the page. The page is inside the
// app exactly when this object is present; the test is made once, at load.
import { WORDS } from '../lib/platform';

export interface Internals {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  startDragging(): Promise<void>;
}

declare global {
  interface Window {
    __DUSTPAIL_INTERNALS__?: Internals;
  }
}

export const OUTSIDE_APP = `DustPail must run as the ${WORDS.app_kind} app.`;

export const inApp: boolean =
  typeof window !== 'undefined' && typeof window.__DUSTPAIL_INTERNALS__ === 'object';

export function internals(): Internals {
  return window.__DUSTPAIL_INTERNALS__ as Internals;
}
