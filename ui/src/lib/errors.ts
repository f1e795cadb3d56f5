// A failed command's error as the text a view shows: the app's sentence unchanged.
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

// The refusal of a run while another long job holds the app; its token was not taken.
export const BUSY_SENTENCE = 'DustPail is already working on something. Wait for it to finish.';
