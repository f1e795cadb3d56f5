// What the rooms that need a scan report show when there is none: an invitation to
// the first scan.
import { Room } from '../kit';
import { countText } from '../lib/format';
import type { ShellContext } from '../shell/context';
import * as store from '../shell/store';
import { WORDS } from '../lib/platform';

export function whereText(roots: readonly string[] | undefined): string {
  return roots && roots.length > 0 ? `${countText(roots.length, 'folder')} you picked in Settings` : 'your home folder';
}

export function EmptyState({ shell }: { shell: ShellContext }) {
  return (
    <Room class="empty-state">
      <div class="empty-card">
        <img src="/quill/graveyard.png" alt="Quill sitting by a tombstone" width={190} height={190} />
        <div class="empty-text">
          <h1>Your {WORDS.machine} is full of half-built apps. Let's find them.</h1>
          <p>
            DustPail scans {whereText(store.settings.value?.roots)}, finds every project, and shows what's dead, what's still
            running, and how much space you can get back. Looking changes nothing.
          </p>
          <ul class="promises">
            <li>
              <strong>Nothing is deleted without you.</strong> Every clean shows a preview, asks in {WORDS.confirm_dialog},
              and can be undone.
            </li>
            <li>
              <strong>Your code is never touched.</strong> Only folders that come back with one command: dependencies,
              builds, caches.
            </li>
            <li>
              <strong>Nothing leaves this {WORDS.machine}.</strong> No account, no tracking, no uploads.
            </li>
          </ul>
          {WORDS.folder_prompt_title && WORDS.folder_prompt_text ? (
            <div class="card note">
              <h3>{WORDS.folder_prompt_title}</h3>
              <p>{WORDS.folder_prompt_text}</p>
            </div>
          ) : null}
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
