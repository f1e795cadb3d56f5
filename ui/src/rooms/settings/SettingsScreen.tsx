// The Settings screen: every setting saved as it changes, the login item, the folders
// never cleaned, the text expander's switch and the About block with the update check.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { api } from '../../bridge';
import { Room, RoomHead, errorText, toastErrors, useCommand } from '../../kit';
import { homePath } from '../../lib/format';
import type { AppInfo, Settings } from '../../lib/types';
import type { RoomProps, ShellContext } from '../../shell/context';
import * as T from './rows';
import './settings.css';
import { WORDS } from '../../lib/platform';
import * as store from '../../shell/store';

function Toggle(p: { title: string; help: ComponentChildren; checked: boolean; disabled?: boolean; onChange: (on: boolean) => void; children?: ComponentChildren }) {
  return (
    <div class="set-toggle">
      <label>
        <input type="checkbox" checked={p.checked} disabled={p.disabled} onChange={(e) => p.onChange((e.currentTarget as HTMLInputElement).checked)} />
        <span>
          <b>{p.title}</b>
          <span class="dim small">{p.help}</span>
        </span>
      </label>
      {p.children}
    </div>
  );
}

function Row({ title, help, children }: { title: string; help: ComponentChildren; children: ComponentChildren }) {
  return (
    <div class="set-row">
      <div class="set-row-text">
        <b>{title}</b>
        <span class="dim small">{help}</span>
      </div>
      <div class="set-control">{children}</div>
    </div>
  );
}

function FolderRows(p: { title: string; help: string; empty: string; paths: readonly string[]; onAdd: () => void; onRemove: (path: string) => void }) {
  return (
    <div class="set-folders">
      <Row title={p.title} help={p.help}>
        <button type="button" class="btn small" onClick={p.onAdd}>
          {T.ADD_FOLDER}
        </button>
      </Row>
      {p.paths.length === 0 ? (
        <p class="dim small set-empty">{p.empty}</p>
      ) : (
        <ul class="set-paths">
          {p.paths.map((path) => (
            <li key={path}>
              <span class="mono" title={path}>
                {homePath(path, store.home.value)}
              </span>
              <button type="button" class="btn small quiet" aria-label={`Remove ${homePath(path, store.home.value)}`} onClick={() => p.onRemove(path)}>
                Remove
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function Section({ id, children }: { id: T.SectionId; children: ComponentChildren }) {
  const s = T.SECTIONS.find((x) => x.id === id)!;
  return (
    <section class="set-section" id={T.sectionAnchor(id)}>
      <h2>{s.title}</h2>
      {s.sub ? <p class="dim set-sub">{s.sub}</p> : null}
      {children}
    </section>
  );
}

// The screen's copy of the settings, saved key by key.
function useSettingsCopy(shell: ShellContext) {
  const stored = store.settings.value;
  const [copy, setCopyState] = useState<Settings>(stored as Settings);
  const current = useRef(copy);
  const setCopy = (s: Settings) => {
    current.current = s;
    setCopyState(s);
  };
  useEffect(() => {
    if (stored) setCopy(stored);
  }, [stored]);

  const save = async (patch: Partial<Settings>, message?: string): Promise<Settings | null> => {
    const before = current.current;
    setCopy({ ...before, ...patch } as Settings);
    try {
      const saved = await api.saveSettings(patch);
      setCopy(saved);
      shell.settingsSaved(saved);
      if (message) shell.toast(message);
      return saved;
    } catch (e) {
      try {
        const held = await api.settings();
        setCopy(held);
        shell.settingsSaved(held);
      } catch {
        setCopy(before);
      }
      shell.toast(errorText(e));
      return null;
    }
  };
  return { copy, setCopy, save };
}

function General({ shell, copy, save, updates }: { shell: ShellContext; copy: Settings; save: ReturnType<typeof useSettingsCopy>['save']; updates: boolean }) {
  const login = useCommand(() => api.loginItem().then((v) => v === true).catch(() => false), []);
  const [loginBusy, setLoginBusy] = useState(false);
  const setLogin = (on: boolean) => {
    setLoginBusy(true);
    api
      .setLoginItem(on)
      .then((v) => login.set(v === true))
      .catch(toastErrors(shell.toast))
      .finally(() => setLoginBusy(false));
  };
  return (
    <Section id="general">
      <Toggle title={T.LOGIN.title} help={T.LOGIN.help} checked={login.value === true} disabled={!login.loaded || loginBusy} onChange={setLogin} />
      <Toggle title={T.DIGEST.title} help={T.DIGEST.help} checked={T.flag(copy, 'weekly_digest')} onChange={(on) => void save({ weekly_digest: on })}>
        {T.flag(copy, 'weekly_digest') ? (
          <button type="button" class="btn small set-digest-now" onClick={() => api.digestNow().catch(toastErrors(shell.toast))}>
            {T.DIGEST.now}
          </button>
        ) : null}
      </Toggle>
      <Toggle title={T.MENUBAR.title} help={T.MENUBAR.help} checked={T.flag(copy, 'menubar')} onChange={(on) => void save({ menubar: on })} />
      {updates ? (
        <Toggle title={T.UPDATES.title} help={T.UPDATES.help} checked={T.flag(copy, 'update_check')} onChange={(on) => void save({ update_check: on })} />
      ) : null}
    </Section>
  );
}

function Scanning({ shell, copy, save }: { shell: ShellContext; copy: Settings; save: ReturnType<typeof useSettingsCopy>['save'] }) {
  const add = async (key: T.FolderList) => {
    let folder: string | null;
    try {
      folder = await api.pickFolder();
    } catch (e) {
      shell.toast(errorText(e));
      return;
    }
    if (!folder) return;
    const list = T.withFolder(T.listOf(copy, key), folder);
    if (typeof list === 'string') {
      shell.toast(list);
      return;
    }
    const saved = await save({ [key]: list });
    if (saved) shell.toast(T.listOf(saved, key).includes(folder) ? T.FOLDER_LISTS[key].added : T.FOLDER_LISTS[key].refused);
  };
  const remove = (key: T.FolderList, path: string) => void save({ [key]: T.listOf(copy, key).filter((p) => p !== path) });
  return (
    <Section id="scanning">
      {(['roots', 'excluded'] as const).map((key) => (
        <FolderRows key={key} {...T.FOLDER_LISTS[key]} paths={T.listOf(copy, key)} onAdd={() => void add(key)} onRemove={(p) => remove(key, p)} />
      ))}
      <Toggle title={T.MEASURE.title} help={T.MEASURE.help} checked={T.flag(copy, 'measure_caches')} onChange={(on) => void save({ measure_caches: on }, T.MEASURE.message)} />
    </Section>
  );
}

function NeverClean({ shell }: { shell: ShellContext }) {
  const protect = (path: string, on: boolean) =>
    api
      .protect(path, on)
      .then(() => shell.reloadProtected())
      .catch(toastErrors(shell.toast));
  const add = () =>
    api.pickFolder().then(
      (folder) => (folder ? protect(folder, true) : undefined),
      () => {},
    );
  return (
    <Section id="safety">
      <FolderRows {...T.NEVER_CLEAN} paths={store.protectedPaths.value} onAdd={() => void add()} onRemove={(p) => void protect(p, false)} />
      <ul class="set-promises">
        {T.PROMISES.map((p) => (
          <li key={p}>{p}</li>
        ))}
      </ul>
    </Section>
  );
}

function ExpanderRows({ shell, copy, save, prefix }: { shell: ShellContext; copy: Settings; save: ReturnType<typeof useSettingsCopy>['save']; prefix: string }) {
  const status = useCommand(() => api.expansionStatus(), []);
  const [switching, setSwitching] = useState(false);
  const s = status.value;
  const waitingForAccess = s !== null && s.enabled && !s.trusted;
  const reloadStatus = status.reload;
  useEffect(() => {
    if (!waitingForAccess) return;
    const timer = setInterval(() => void reloadStatus(), 2000);
    return () => clearInterval(timer);
  }, [waitingForAccess, reloadStatus]);
  const flip = (on: boolean) => {
    setSwitching(true);
    api.expansionSet(on)
      .then((next) => {
        status.set(next);
        if (on && next.running) shell.toast(`On. Type ${prefix}scope in any app.`);
      })
      .catch(toastErrors(shell.toast))
      .finally(() => setSwitching(false));
  };
  const skipped = T.listOf(copy, 'skip_apps');
  const [typed, setTyped] = useState('');
  // The apps with a window open, to pick from rather than guess a name; asked again as the
  // field is entered, when the person may have just opened one.
  const running = useCommand(() => api.runningApps(), []);
  return (
    <>
      <Toggle title={T.EXPAND.title} help={T.EXPAND.help(prefix)} checked={s?.enabled === true} disabled={s === null || switching} onChange={flip}>
        {s?.running ? <p class="set-status ok small">{T.EXPAND.on}</p> : null}
        {s && s.enabled && s.trusted && !s.running ? (
          <p class="set-status warn small">{`${s.error || "It didn't start."} Turn it off and on again.`}</p>
        ) : null}
        {waitingForAccess ? (
          <div class="set-note">
            <b>{WORDS.access_title}</b>
            <p class="small">{WORDS.access_steps}</p>
            {WORDS.access_button ? (
              <button type="button" class="btn small primary" onClick={() => api.openAccessibility().catch(() => {})}>
                {WORDS.access_button}
              </button>
            ) : null}
          </div>
        ) : null}
      </Toggle>
      {s?.enabled ? (
        <>
          <Toggle
            title="Show suggestions at the cursor"
            help={`${prefix}sc shows matching snippets. ↑↓ to choose, Tab or Return to pick.`}
            checked={T.flag(copy, 'snippet_suggest')}
            onChange={(on) => void save({ snippet_suggest: on })}
          />
          <Row title="Expand" help="">
            <div class="switch" role="group" aria-label="When to expand">
              <button type="button" aria-pressed={T.flag(copy, 'expand_now')} onClick={() => void save({ expand_now: true })}>
                Right away
              </button>
              <button type="button" aria-pressed={!T.flag(copy, 'expand_now')} onClick={() => void save({ expand_now: false })}>
                After a space
              </button>
            </div>
          </Row>
          <Toggle title="Emoji by name" help="After a space, :fi suggests emoji and :fire: types 🔥." checked={T.flag(copy, 'emoji_colon')} onChange={(on) => void save({ emoji_colon: on })} />
          <Row title="Skip in these apps" help="Nothing is expanded or suggested there.">
            <div class="set-skips">
              {skipped.map((app) => (
                <span class="chip" key={app}>
                  {app}
                  <button type="button" class="link-btn" aria-label={T.stopSkipping(app)} onClick={() => void save({ skip_apps: skipped.filter((a) => a !== app) })}>
                    ×
                  </button>
                </span>
              ))}
              <form
                onSubmit={(e) => {
                  e.preventDefault();
                  const next = T.withSkipped(skipped, typed);
                  setTyped('');
                  // The field lets go once the app is added, so its list of offers stays closed.
                  e.currentTarget.querySelector('input')?.blur();
                  if (next) void save({ skip_apps: next });
                }}
              >
                <input
                  list="set-common-apps"
                  placeholder={T.SKIP_PLACEHOLDER}
                  size={T.SKIP_PLACEHOLDER.length + 2}
                  aria-label="App to skip"
                  value={typed}
                  onFocus={() => void running.reload()}
                  onInput={(e) => setTyped((e.currentTarget as HTMLInputElement).value)}
                />
                <datalist id="set-common-apps">
                  {T.skipOffers(running.value ?? [], skipped).map((a) => (
                    <option key={a.value} value={a.value} label={a.label} />
                  ))}
                </datalist>
              </form>
            </div>
          </Row>
        </>
      ) : null}
    </>
  );
}

function Snippets({ shell, copy, save }: { shell: ShellContext; copy: Settings; save: ReturnType<typeof useSettingsCopy>['save'] }) {
  const prefix = (copy.snippet_prefix as string | undefined) || ';';
  const shortcut = (copy.picker_shortcut as string | undefined) ?? '';
  const tone = typeof copy.skin_tone === 'number' ? copy.skin_tone : 0;
  return (
    <Section id="snippets">
      <Row title={T.PREFIX_ROW} help={T.prefixHelp(prefix)}>
        <div class="switch mono" role="group" aria-label={T.PREFIX_ROW}>
          {T.PREFIXES.map((p) => (
            <button type="button" key={p} aria-pressed={p === prefix} onClick={() => void save({ snippet_prefix: p }, T.prefixMessage(p))}>
              {p}
            </button>
          ))}
        </div>
      </Row>
      <Row title={T.SEARCH_ROW.title} help={T.SEARCH_ROW.help}>
        <select aria-label={T.SEARCH_ROW.label} value={shortcut} onChange={(e) => {
          const v = (e.currentTarget as HTMLSelectElement).value;
          void save({ picker_shortcut: v }, T.shortcutMessage(v));
        }}>
          {T.SHORTCUTS.map((s) => (
            <option key={s.value} value={s.value}>
              {s.label}
            </option>
          ))}
        </select>
      </Row>
      <ExpanderRows shell={shell} copy={copy} save={save} prefix={prefix} />
      <Row title={T.SKIN_ROW.title} help={T.SKIN_ROW.help}>
        <div class="set-tones" role="group" aria-label={T.SKIN_ROW.label}>
          {T.SKIN_TONES.map((hand, i) => (
            <button type="button" key={hand} class="chip" aria-label={T.skinLabel(i)} aria-pressed={i === tone} onClick={() => void save({ skin_tone: i })}>
              {hand}
            </button>
          ))}
        </div>
      </Row>
      <details class="set-see">
        <summary>{T.SEE_TITLE}</summary>
        <ul>
          {T.SEE_LINES.map((l) => (
            <li key={l}>{l}</li>
          ))}
        </ul>
      </details>
    </Section>
  );
}

function About({ shell, info, onReset }: { shell: ShellContext; info: AppInfo | null; onReset: (s: Settings) => void }) {
  const updates = info?.updates === true;
  const [message, setMessage] = useState<string | null>(null);
  const [install, setInstall] = useState<string | null>(null);
  const resetting = useRef(false);
  const [before, data, after] = T.aboutText(info?.data as string | undefined, updates);
  const check = () => {
    setMessage(T.CHECKING);
    (api.updateCheck() as Promise<T.UpdateCheck>).then(
      (u) => {
        const m = T.updateMessage(u);
        setMessage(m.message);
        setInstall(m.install);
      },
      (e) => setMessage(errorText(e)),
    );
  };
  const reset = () => {
    if (resetting.current) return;
    resetting.current = true;
    (api.resetSettings() as Promise<Settings>)
      .then((s) => {
        onReset(s);
        shell.settingsSaved(s);
        shell.toast(T.RESET_DONE);
      })
      .catch(toastErrors(shell.toast))
      .finally(() => (resetting.current = false));
  };
  return (
    <Section id="about">
      <div class="set-about">
        <img src="/quill/judge.png" alt="" width={84} height={84} />
        <div>
          <b class="set-version">{`DustPail ${info?.version ?? ''}`}</b>
          <p class="small">
            {before}
            <span class="mono">{data}</span>
            {after}
          </p>
          {info && !updates ? <p class="small set-package">{T.HOW_UPDATED}</p> : null}
        </div>
      </div>
      {message ? <p class="set-message">{message}</p> : null}
      <div class="set-buttons">
        <button type="button" class="btn small" onClick={() => window.dispatchEvent(new Event('dp-whats-new'))}>
          What's new
        </button>
        <button type="button" class="btn small" onClick={() => api.revealData().catch(toastErrors(shell.toast))}>
          Show data folder
        </button>
        {!updates ? null : install ? (
          <button type="button" class="btn small primary" onClick={() => api.updateInstall().catch(toastErrors(shell.toast))}>
            {T.installLabel(install)}
          </button>
        ) : (
          <button type="button" class="btn small" onClick={check}>
            Check for updates
          </button>
        )}
        <button type="button" class="btn small set-reset" onClick={reset}>
          Reset settings…
        </button>
      </div>
    </Section>
  );
}

export function SettingsScreen({ shell }: RoomProps) {
  const { copy, setCopy, save } = useSettingsCopy(shell);
  // Whether this build updates itself decides the update rows; they stay hidden until known.
  const info = useCommand(() => api.appInfo(), []).value;
  const jump = (id: T.SectionId) => document.getElementById(T.sectionAnchor(id))?.scrollIntoView({ behavior: 'smooth', block: 'start' });
  return (
    <Room class="settings-room">
      <RoomHead band="lavender" compact quill="pointer.webp" title={T.TITLE} text={T.INTRO}>
        <nav class="set-jump" aria-label={T.JUMP_LABEL}>
          {T.SECTIONS.map((s) => (
            <a
              key={s.id}
              href={`#${T.sectionAnchor(s.id)}`}
              onClick={(e) => {
                e.preventDefault();
                jump(s.id);
              }}
            >
              {s.title}
            </a>
          ))}
        </nav>
      </RoomHead>
      {typeof copy.notice === 'string' ? <p class="set-status warn">{copy.notice}</p> : null}
      <General shell={shell} copy={copy} save={save} updates={info?.updates === true} />
      <Scanning shell={shell} copy={copy} save={save} />
      <NeverClean shell={shell} />
      <Snippets shell={shell} copy={copy} save={save} />
      <About shell={shell} info={info} onReset={setCopy} />
    </Room>
  );
}
