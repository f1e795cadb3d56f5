// The send sheet: the prompts as Claude Code slash commands (the screen runs the export), as
// house rules written into a project's agent file (with a preview of the exact block), or as
// a pack file for a friend.
import { useState } from 'preact/hooks';
import { api } from '../../../bridge';
import { Sheet, errorText, toastErrors } from '../../../kit';
import type { RulesPreview } from '../../../lib/types';
import type { SheetProps, SnippetSendRequest } from '../../../shell/context';
import * as store from '../../../shell/store';
import { shortcut } from '../rows';
import {
  ADD_RULES,
  BACK,
  CANCEL,
  FILE,
  FRIEND_TEXT,
  FRIEND_TITLE,
  MY_SNIPPETS,
  PREVIEW,
  PROJECT,
  RULES_CHOICE,
  RULES_CHOICE_TEXT,
  RULES_PREVIEW_SUB,
  RULES_SUB,
  RULES_TARGETS,
  RULES_TITLE,
  SEND_SUB,
  SEND_TITLE,
  SLASH_TEXT,
  SLASH_TITLE,
  friendSaved,
  projectChoices,
  rulesAdded,
  rulesTitle,
} from './texts';

type View = { name: 'choices' } | { name: 'rules' } | { name: 'preview'; preview: RulesPreview };

function Choice({ title, text, disabled, onClick }: { title: string; text: string; disabled?: boolean; onClick: () => void }) {
  return (
    <button type="button" class="card send-choice" disabled={disabled} onClick={onClick}>
      <b>{title}</b>
      <span class="dim">{text}</span>
    </button>
  );
}

export function SendSheet({ request, shell, onClose }: SheetProps<SnippetSendRequest>) {
  const { library } = request;
  const projects = projectChoices(store.report.value);
  const prompts = library.snippets.filter((s) => s.kind === 'prompt');
  const [view, setView] = useState<View>({ name: 'choices' });
  const [project, setProject] = useState<string | null>(null);
  const [target, setTarget] = useState('claude');
  const [ticked, setTicked] = useState<Set<string>>(new Set());
  const [working, setWorking] = useState(false);
  const prefix = store.snippetPrefix.value;
  const chosenProject = project ?? projects[0]?.path ?? null;

  const toast = toastErrors(shell.toast);
  const triggers = prompts.filter((s) => ticked.has(s.trigger)).map((s) => s.trigger);
  const askPreview = () => api.rulesPreview(chosenProject ?? '', target, triggers);

  const friend = () => {
    setWorking(true);
    api
      .packExport(
        library.snippets.map((s) => s.trigger),
        MY_SNIPPETS,
      )
      .then((path) => {
        if (path === null) return;
        shell.toast(friendSaved(path));
        onClose();
      })
      .catch(toast)
      .finally(() => setWorking(false));
  };

  const preview = () => {
    setWorking(true);
    askPreview()
      .then((p) => setView({ name: 'preview', preview: p }))
      .catch(toast)
      .finally(() => setWorking(false));
  };

  // The token is spent by the write whether it worked or not: after a failure (a cancelled
  // question included) a fresh preview of the same project, file and prompts is shown.
  const write = (p: RulesPreview) => {
    setWorking(true);
    api
      .rulesWrite(p.token ?? '')
      .then((file) => {
        shell.toast(rulesAdded(file));
        onClose();
      })
      .catch((e: unknown) => {
        shell.toast(errorText(e));
        return askPreview()
          .then((fresh) => setView({ name: 'preview', preview: fresh }))
          .catch((again: unknown) => {
            shell.toast(errorText(again));
            setView({ name: 'rules' });
          });
      })
      .finally(() => setWorking(false));
  };

  if (view.name === 'preview') {
    const p = view.preview;
    return (
      <Sheet
        wide
        title={rulesTitle(p.file, p.exists)}
        sub={RULES_PREVIEW_SUB}
        busy={working}
        onClose={onClose}
        body={<pre class="rules-block selectable">{p.block}</pre>}
        foot={
          <>
            <button type="button" class="btn" disabled={working} onClick={() => setView({ name: 'rules' })}>
              {BACK}
            </button>
            <button type="button" class="btn primary" disabled={working || !p.token} onClick={() => write(p)}>
              {ADD_RULES}
            </button>
          </>
        }
      />
    );
  }

  if (view.name === 'rules') {
    return (
      <Sheet
        wide
        title={RULES_TITLE}
        sub={RULES_SUB}
        busy={working}
        onClose={onClose}
        body={
          <div class="rules-form">
            <label class="rules-row">
              <span class="field-label">{PROJECT}</span>
              <select value={chosenProject ?? ''} onChange={(e) => setProject((e.currentTarget as HTMLSelectElement).value)}>
                {projects.map((pr) => (
                  <option key={pr.path} value={pr.path}>
                    {pr.name}
                  </option>
                ))}
              </select>
            </label>
            <div class="rules-row">
              <span class="field-label">{FILE}</span>
              <div class="switch" role="group" aria-label={FILE}>
                {RULES_TARGETS.map((t) => (
                  <button type="button" key={t.target} aria-pressed={target === t.target} onClick={() => setTarget(t.target)}>
                    {t.label}
                  </button>
                ))}
              </div>
            </div>
            <ul class="rules-prompts">
              {prompts.map((s) => (
                <li key={s.trigger}>
                  <label class="rules-prompt">
                    <input
                      type="checkbox"
                      checked={ticked.has(s.trigger)}
                      onChange={(e) => {
                        const on = (e.currentTarget as HTMLInputElement).checked;
                        setTicked((old) => {
                          const next = new Set(old);
                          if (on) next.add(s.trigger);
                          else next.delete(s.trigger);
                          return next;
                        });
                      }}
                    />
                    <b class="mono">{shortcut(s.trigger, prefix)}</b>
                    <span class="one-line">{s.text}</span>
                  </label>
                </li>
              ))}
            </ul>
          </div>
        }
        foot={
          <>
            <button type="button" class="btn" disabled={working} onClick={() => setView({ name: 'choices' })}>
              {BACK}
            </button>
            <button type="button" class="btn primary" disabled={working || !chosenProject || triggers.length === 0} onClick={preview}>
              {PREVIEW}
            </button>
          </>
        }
      />
    );
  }

  return (
    <Sheet
      title={SEND_TITLE}
      sub={SEND_SUB}
      busy={working}
      onClose={onClose}
      body={
        <div class="send-choices">
          <Choice
            title={SLASH_TITLE}
            text={SLASH_TEXT}
            disabled={prompts.length === 0}
            onClick={() => {
              onClose();
              request.onExport();
            }}
          />
          <Choice title={RULES_CHOICE} text={RULES_CHOICE_TEXT} disabled={prompts.length === 0} onClick={() => setView({ name: 'rules' })} />
          <Choice title={FRIEND_TITLE} text={FRIEND_TEXT} disabled={working} onClick={friend} />
        </div>
      }
      foot={
        <button type="button" class="btn" onClick={onClose}>
          {CANCEL}
        </button>
      }
    />
  );
}
