// A failed command as views see it: the app's sentence, shown unchanged, and the kind of
// refusal when the app names one.

// The failures the app names beside its sentence: another long job or another DustPail holds
// the app (the preview's token was not taken, or was given back), the person said no to the
// app's question, the preview's token was spent or is too old, or a job failed partway.
export type ErrorKind = 'busy' | 'cancelled' | 'used_token' | 'stale_token' | 'fault';

const KINDS: ReadonlySet<string> = new Set<ErrorKind>(['busy', 'cancelled', 'used_token', 'stale_token', 'fault']);

// A command's rejection when the app's reply named a kind. A failure without one rejects
// with the sentence alone.
export class CommandError extends Error {
  readonly kind: ErrorKind;
  constructor(message: string, kind: ErrorKind) {
    super(message);
    this.name = 'CommandError';
    this.kind = kind;
  }
}

// What a command's rejection from the app's bridge, or a job's error event, becomes: a
// reply's `{error, kind}` with a kind the page knows is a `CommandError`; anything else is
// passed on as it came.
export function fromBridge(e: unknown): unknown {
  const reply = e as { error?: unknown; kind?: unknown } | null;
  if (reply === null || typeof reply !== 'object' || e instanceof Error || typeof reply.error !== 'string') return e;
  return typeof reply.kind === 'string' && KINDS.has(reply.kind) ? new CommandError(reply.error, reply.kind as ErrorKind) : reply.error;
}

export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

// The refusal's kind, null for any other failure.
export function errorKind(e: unknown): ErrorKind | null {
  if (e instanceof CommandError) return e.kind;
  return null;
}
