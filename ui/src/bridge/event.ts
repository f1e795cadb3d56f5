// Subscribes to one event of the app. Loaded on the first subscription, in a chunk
// of its own that also brings the command module.
import { internals } from './internals';
export { invoke } from './core';

export function listen(event: string, handler: (payload: unknown) => void): () => void {
  return internals().listen(event, handler);
}
