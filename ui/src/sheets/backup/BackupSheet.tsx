// The backup sheet: a preview of the new private repository (or why it can't be made yet),
// the upload with the preview's token, and the new repository's page.
import { useState } from 'preact/hooks';
import { api } from '../../bridge';
import { Sheet, SheetFoot, toastErrors, useRunSheet } from '../../kit';
import type { BackupBlocked, BackupDone, BackupPreview } from '../../lib/types';
import type { ProjectSheetRequest, SheetProps } from '../../shell/context';
import type { Toast } from '../../kit';
import * as t from './texts';
import './backup.css';
import { WORDS } from '../../lib/platform';

function CommandRow({ command, toast }: { command: string; toast: Toast }) {
  const copy = () =>
    navigator.clipboard.writeText(command).then(
      () => toast(t.COPIED),
      () => undefined,
    );
  return (
    <div class="cmd-row">
      <code>{command}</code>
      <button type="button" class="btn small" onClick={() => void copy()}>
        Copy
      </button>
    </div>
  );
}

function BlockedBody({ blocked, toast }: { blocked: BackupBlocked; toast: Toast }) {
  switch (blocked.kind) {
    case 'no_gh':
      return (
        <div>
          <p>{t.NO_GH}</p>
          <CommandRow command={WORDS.gh_install} toast={toast} />
          <CommandRow command="gh auth login" toast={toast} />
          <p class="dim small">{t.NO_GH_DOWNLOAD}</p>
        </div>
      );
    case 'not_logged_in':
      return (
        <div>
          <p>{t.NOT_LOGGED_IN}</p>
          <CommandRow command="gh auth login" toast={toast} />
        </div>
      );
    case 'secrets':
      return (
        <div>
          <p class="warn">{t.SECRETS}</p>
          <ul>
            {blocked.files.map((f) => (
              <li key={f} class="mono">
                {f}
              </li>
            ))}
          </ul>
          <p>{t.SECRETS_AFTER}</p>
        </div>
      );
    case 'other':
      return <p>{blocked.reason}</p>;
  }
}

function Facts({ preview: p }: { preview: BackupPreview }) {
  const note = t.uncommittedNote(p.uncommitted);
  return (
    <div class="backup-facts">
      <dl>
        <dt>Repo</dt>
        <dd>
          <span class="mono">{t.repoText(p.repo)}</span> <span class="pill sky">private</span>
        </dd>
        <dt>Uploads</dt>
        <dd>
          {t.uploadsText(p)}
          <span class="mono">{p.branch}</span>
        </dd>
        <dt>Checked</dt>
        <dd class="go">{t.CHECKED}</dd>
      </dl>
      {note ? <p class="note">{note}</p> : null}
      <p class="dim small">{t.CLOSING}</p>
    </div>
  );
}

function Attempt({ request, shell, onClose, again }: SheetProps<ProjectSheetRequest> & { again: () => void }) {
  const sheet = useRunSheet<BackupPreview, never, null, BackupDone>({
    preview: () => api.backupPreview(request.path),
    run: api.backupRun,
    gather: { start: null, add: (g) => g },
    afterFailure: t.afterBackupFailure,
    previewFailure: 'error',
    toast: shell.toast,
    onClose,
    onDone: () => request.onFinished?.(),
  });
  const { phase } = sheet;
  const name = request.name;
  if (phase.name === 'loading' || phase.name === 'again') {
    return <Sheet title={t.checkingTitle(name)} sub={t.CHECKING_SUB} busy={phase.name === 'again'} onClose={onClose} foot={<SheetFoot close="Cancel" onClose={onClose} />} />;
  }
  if (phase.name === 'error') {
    return (
      <Sheet
        title={t.ERROR_TITLE}
        sub={phase.message}
        onClose={onClose}
        foot={<SheetFoot close="Close" onClose={onClose} action={<button type="button" class="btn primary" onClick={again}>Try again</button>} />}
      />
    );
  }
  if (phase.name === 'done') {
    const openIt = () => void api.openGithub(phase.outcome.url).catch(toastErrors(shell.toast));
    return (
      <Sheet
        title={t.DONE_TITLE}
        sub={t.doneSub(name)}
        onClose={onClose}
        body={
          <div class="backup-done">
            <p class="mono">{t.repoText(phase.outcome.repo)}</p>
            <p>
              To back up new work later: commit, then <span class="mono">git push</span> in the project.
            </p>
          </div>
        }
        foot={<SheetFoot close="Close" onClose={onClose} action={<button type="button" class="btn primary" onClick={openIt}>Open on GitHub</button>} />}
      />
    );
  }
  const p = phase.preview;
  if (p.blocked) {
    return (
      <Sheet
        title={t.blockedTitle(name)}
        onClose={onClose}
        body={<BlockedBody blocked={p.blocked} toast={shell.toast} />}
        foot={<SheetFoot close="Close" onClose={onClose} action={<button type="button" class="btn" onClick={again}>Check again</button>} />}
      />
    );
  }
  const running = phase.name === 'running';
  return (
    <Sheet
      title={t.previewTitle(name)}
      sub={t.PREVIEW_SUB}
      busy={sheet.busy}
      onClose={onClose}
      body={<Facts preview={p} />}
      foot={
        <>
          <button type="button" class="btn" disabled={running} onClick={onClose}>
            Cancel
          </button>
          <button type="button" class="btn primary" disabled={running || !p.token} onClick={sheet.start}>
            {running ? 'Uploading…' : 'Back it up…'}
          </button>
        </>
      }
    />
  );
}

export function BackupSheet(props: SheetProps<ProjectSheetRequest>) {
  const [attempt, setAttempt] = useState(0);
  return <Attempt key={attempt} {...props} again={() => setAttempt((n) => n + 1)} />;
}
