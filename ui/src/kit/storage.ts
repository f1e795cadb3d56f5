// The page's web storage, and the one place that reaches it: the few small values kept
// between visits (which app opens a project, the ticked leak cards, the version this page
// last ran). Storage can be unavailable or refuse a write: a read then gives null and the
// write is lost, and each caller says what that costs it.
export interface Stored {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export const stored: Stored = {
  getItem(key) {
    try {
      return window.localStorage.getItem(key);
    } catch {
      return null;
    }
  },
  setItem(key, value) {
    try {
      window.localStorage.setItem(key, value);
    } catch {
      // lost: see above
    }
  },
};
