// The backup sheet's texts. Pure.
import { errorKind } from '../../lib/errors';
import { countText } from '../../lib/format';
import { GITHUB_HOST } from '../../lib/keyPages';
import type { BackupPreview } from '../../lib/types';
import { MACHINE, WORDS } from '../../lib/platform';

export const checkingTitle = (name: string) => `Back up ${name}`;
export const CHECKING_SUB = 'Checking the project for secrets, then asking GitHub for a free name…';
export const ERROR_TITLE = 'Not backed up';
export const blockedTitle = (name: string) => `${name} can't be backed up yet`;
export const previewTitle = (name: string) => `Back up ${name} to GitHub`;
export const PREVIEW_SUB = 'A new private repo. Only you can see it.';
export const repoText = (repo: string) => `${GITHUB_HOST}/${repo}`;
export const uploadsText = (p: BackupPreview) => `${countText(p.commits, 'commit')} on `;
export const CHECKED = 'No .env files, keys or tokens found';
export const uncommittedNote = (n: number) =>
  n > 0 ? `${countText(n, 'change')} you haven't committed stay on this ${MACHINE} only. Commit them first to include them.` : null;
export const CLOSING =
  "GitHub's own gh tool makes the repo and signs the upload, so DustPail never sees a password or token. Nothing else on GitHub changes.";
export const DONE_TITLE = 'Backed up';
export const doneSub = (name: string) => `${name} is safe in a private repo only you can see. If this ${MACHINE} dies, it doesn't.`;

export const NO_GH = "DustPail uses GitHub's own command line tool, so it never sees your password or token. Install it once, then sign in:";
export const NO_GH_DOWNLOAD = `No ${WORDS.package_manager}? Get it from https://cli.github.com/`;
export const NOT_LOGGED_IN = `GitHub's command line tool is installed but not signed in. Sign in once in ${WORDS.terminal}:`;
export const SECRETS = "These look like secrets, and they're in this project's git history, so they would be uploaded too:";
export const SECRETS_AFTER =
  'Nothing was uploaded. Remove them from the history first (and change any key that was in them), or ask your agent: "remove these files from git history". Then check again.';
export const COPIED = `Copied. Paste it in ${WORDS.terminal}.`;

// A declined confirmation shows a fresh preview; any other failure is the error phase.
export const afterBackupFailure = (failure: unknown) => (errorKind(failure) === 'cancelled' ? 'again-quietly' : 'error');
