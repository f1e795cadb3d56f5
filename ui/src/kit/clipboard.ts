import type { Toast } from './toast';

// Copies text through the page's clipboard; a failure is told through the toast.
export async function copyText(text: string, toast: Toast, failed = "Couldn't copy."): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    toast(failed);
    return false;
  }
}
