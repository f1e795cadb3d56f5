// The project inspector: one project's facts and actions in a side panel.
import { useState } from 'preact/hooks';
import { api } from '../../bridge';
import { ActivityBars, Icon, copyText, installedEditors, toastErrors, useCommand, writeEditor, type EditorKey, type Toast } from '../../kit';
import { errorText } from '../../lib/errors';
import { countText, homePath, sizeText } from '../../lib/format';
import { backupStatus, saveMyWorkPrompt } from '../../lib/selectors';
import type { Project } from '../../lib/types';
import { WhatGoes } from '../../sheets/clean/WhatGoes';
import {
  aliveNote,
  dotState,
  freeButton,
  preciousLabels,
  protectToast,
  rebuildableFolders,
  stateRest,
  stateTitle,
  UNREAD_LEFT_OFF,
  UNREAD_NOTE,
  unsavedNote,
} from './rows';
import { WORDS } from '../../lib/platform';
import * as store from '../../shell/store';

export interface InspectorProps {
  project: Project;
  isProtected: boolean;
  somethingChosen: boolean;
  undoCount: number; // grows after each agent undo
  now: number;
  toast: Toast;
  onReload: () => void;
  onFree: () => void;
  onBackup: () => void;
  onAgentUndo: () => void;
  onClose: () => void;
}

type ActionsProps = Pick<InspectorProps, 'project' | 'isProtected' | 'somethingChosen' | 'undoCount' | 'toast' | 'onReload' | 'onFree' | 'onAgentUndo'>;

// The inspector's buttons: free, open in an editor, agent undo and put back, the file manager and
// protect.
function InspectorActions({ project: p, isProtected, somethingChosen, undoCount, toast, onReload, onFree, onAgentUndo }: ActionsProps) {
  const [protecting, setProtecting] = useState(false);
  const failed = toastErrors(toast);
  // The last agent undo that can be put back: asked for a git project, again when another
  // project is shown and after each agent undo. A failure counts as none.
  const lastUndo = useCommand(
    () => (p.flags.git ? api.agentUndoLast(p.path).catch(() => null) : Promise.resolve(null)),
    [p.path, p.flags.git, undoCount],
    { clearOnChange: true },
  );
  const free = freeButton(p, isProtected);

  const open = (key: EditorKey) => {
    writeEditor(key);
    api.openProject(p.path, key).catch(failed);
  };
  const reveal = () => api.reveal(p.path).catch(failed);
  const protect = () => {
    setProtecting(true);
    api.protect(p.path, !isProtected).then(
      () => {
        setProtecting(false);
        onReload();
        toast(protectToast(p, !isProtected));
      },
      (e: unknown) => {
        setProtecting(false);
        failed(e);
      },
    );
  };
  const putBack = () =>
    api.agentUndoRestore(p.path).then((answer) => {
      toast(errorText(answer));
      void lastUndo.reload();
      onReload();
    }, failed);

  return (
    <div class="insp-actions">
      <button
        type="button"
        class={somethingChosen ? 'btn free-btn' : 'btn primary free-btn'}
        disabled={!free.enabled}
        onClick={onFree}
      >
        {free.text}
      </button>
      <div class="insp-row">
        {installedEditors().map((e) => (
          <button type="button" class="btn small" key={e.key} onClick={() => open(e.key)}>
            {e.label}
          </button>
        ))}
      </div>
      <div class="insp-row">
        {p.flags.git ? (
          <button type="button" class="btn small" onClick={onAgentUndo}>
            Undo recent changes…
          </button>
        ) : null}
        {p.flags.git && lastUndo.value ? (
          <button type="button" class="btn small" onClick={putBack}>
            Put it back…
          </button>
        ) : null}
        <button type="button" class="btn small" onClick={reveal}>
          <Icon name="folder" size={15} /> {WORDS.file_manager}
        </button>
        <button
          type="button"
          class={isProtected ? 'btn small protect on' : 'btn small protect'}
          aria-pressed={isProtected}
          disabled={protecting}
          onClick={protect}
        >
          <Icon name="shield" size={15} />
          {isProtected ? 'Protected' : 'Protect'}
        </button>
      </div>
    </div>
  );
}

export function Inspector(props: InspectorProps) {
  const { project: p, isProtected, toast } = props;
  const status = backupStatus(p);
  const folders = rebuildableFolders(p);
  const unsaved = unsavedNote(p);
  const weekly = p.weekly ?? [];
  const copyPrompt = async () => {
    if (await copyText(saveMyWorkPrompt(p), toast)) toast(`Copied. Paste it into your agent in ${p.name}.`);
  };

  return (
    <aside class="inspector card" aria-label={`${p.name} details`}>
      <h2>{p.name}</h2>
      <p class="insp-state">
        <span class={`state-dot ${dotState(p)}`} />
        <b>{stateTitle(p)}</b>
        {stateRest(p, props.now)}
      </p>
      {p.tombstone ? <p class="epitaph">“{p.tombstone.epitaph}”</p> : null}
      {weekly.some((n) => n > 0) ? <ActivityBars weekly={weekly} /> : null}

      <div class="insp-note">
        <h3>Where you left off</h3>
        <p>{p.flags.git_unknown ? UNREAD_LEFT_OFF : p.last_subject ? `“${p.last_subject}”` : 'No commits yet.'}</p>
        {p.flags.dirty ? <p class="warn">{`${countText(p.flags.dirty_files, 'unsaved file')}. They stay.`}</p> : null}
      </div>

      <dl class="facts">
        <div>
          <dt>Code</dt>
          <dd class={status.tone === 'risk' ? 'warn' : undefined}>{status.label}</dd>
        </div>
        <div>
          <dt>Size</dt>
          <dd class="num">{sizeText(p.total_bytes)}</dd>
        </div>
      </dl>

      {p.flags.git_unknown ? (
        <div class="insp-note note-card">
          <h3>Left alone until git can read it</h3>
          <p>{UNREAD_NOTE}</p>
        </div>
      ) : null}

      {p.state === 'alive' && !p.flags.git_unknown && !isProtected ? (
        <div class="insp-note">
          <h3>Left alone while you work on it</h3>
          <p>{aliveNote(p, props.now)}</p>
        </div>
      ) : null}

      {p.state !== 'alive' && !isProtected && folders.length > 0 ? (
        <WhatGoes folders={folders} unsaved={p.flags.dirty ? p.flags.dirty_files : 0} kept={preciousLabels(p)} compact />
      ) : null}

      {unsaved ? (
        <div class="insp-note note-card">
          <h3>Unsaved work</h3>
          <p>{unsaved}</p>
          <button type="button" class="btn small" onClick={copyPrompt}>
            Copy a save-my-work prompt
          </button>
        </div>
      ) : null}

      {status.tone === 'risk' ? (
        <div class="insp-note risk-card">
          <h3>Only on this {WORDS.machine}</h3>
          <p>If this disk dies, this code is gone. A private GitHub repo keeps a copy.</p>
          <button type="button" class="btn small" onClick={props.onBackup}>
            Back up to GitHub…
          </button>
        </div>
      ) : null}

      <InspectorActions {...props} />
      <p class="mono small selectable insp-path">{homePath(p.path, store.home.value)}</p>
      <button type="button" class="btn quiet small" onClick={props.onClose}>
        Close
      </button>
    </aside>
  );
}
