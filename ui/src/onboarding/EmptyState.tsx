// What the rooms that need a scan report show when there is none: an invitation to
// the first scan.
import { Room } from '../kit';
import { countText } from '../lib/format';
import type { ShellContext } from '../shell/context';

export function whereText(roots: readonly string[] | undefined): string {
  return roots && roots.length > 0 ? `${countText(roots.length, 'folder')} you picked in Settings` : 'your home folder';
}

export function EmptyState({ shell }: { shell: ShellContext }) {
  return (
    <Room class="empty-state">
      <div class="empty-card">
        <img src="/quill/graveyard.png" alt="Quill sitting by a tombstone" width={190} height={190} />
        <div class="empty-text">
          <h1>Your Mac is full of half-built apps. Let's find them.</h1>
          <p>
            DustPail scans {whereText(shell.settings?.roots)}, finds every project, and shows what's dead, what's still
            running, and how much space you can get back. Looking changes nothing.
          </p>
          <ul class="promises">
            <li>
              <strong>Nothing is deleted without you.</strong> Every clean shows a preview, asks in a macOS dialog, and
              can be undone.
            </li>
            <li>
              <strong>Your code is never touched.</strong> Only folders that come back with one command: dependencies,
              builds, caches.
            </li>
            <li>
              <strong>Nothing leaves this Mac.</strong> No account, no tracking, no uploads.
            </li>
          </ul>
          <div class="card note">
            <h3>macOS will ask a few times</h3>
            <p>
              When DustPail reaches Desktop, Documents or Downloads, macOS asks whether it may. Allow the folders where
              your projects live; a folder you don't allow is simply skipped.
            </p>
          </div>
          <div class="room-actions">
            <button type="button" class="btn primary" disabled={shell.scanning} onClick={shell.startScan}>
              {shell.scanning ? 'Scanning…' : 'Scan my projects'}
            </button>
            <button type="button" class="btn" disabled={shell.scanning} onClick={() => shell.goTo('settings')}>
              Pick folders first
            </button>
          </div>
          <p class="dim">A first scan of a big disk takes a few minutes.</p>
        </div>
      </div>
    </Room>
  );
}
