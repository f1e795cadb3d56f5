// Sends one command to the app. Loaded on the first command, in a chunk of its own.
import { internals } from './internals';

export function invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  return internals().invoke(cmd, args);
}

export function startDragging(): Promise<void> {
  return internals().startDragging();
}
