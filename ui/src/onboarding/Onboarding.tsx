// The first run, for a user without any scan report: welcome, choose folders,
// watch the first scan, see the verdict and switch on the optional features.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { api } from '../bridge';
import { toastErrors, useCommand } from '../kit';
import { countText, sizeText } from '../lib/format';
import type { ProjectFolder, ScanProgress, Settings } from '../lib/types';
import type { ShellContext } from '../shell/context';
import * as store from '../shell/store';
import {
  foldersLead,
  rootsToSave,
  scanButtonDisabled,
  scanButtonText,
  toggleTick,
} from './folders';
import { OPT_INS, applyOptIns, type OptIn } from './optIns';
import { revealOf, revealSentence } from './texts';
import { WORDS } from '../lib/platform';

export type Step = 'welcome' | 'folders' | 'scan' | 'reveal';

export interface OnboardingProps {
  shell: ShellContext;
  progress: ScanProgress | null;
  onFinish: () => void;
}

function Wordmark() {
  return (
    <div class="wordmark">
      <span class="dust">Dust</span>
      <span class="pail">Pail</span>
    </div>
  );
}

const MARKS = ['Folders', 'Scan', "You're set"];

function StepMarks({ at }: { at: number }) {
  return (
    <ol class="step-marks">
      {MARKS.map((label, i) => {
        const n = i + 1;
        const state = n === at ? 'now' : n < at ? 'done' : 'later';
        return (
          <li key={label} class={state} aria-current={n === at ? 'step' : undefined}>
            <span class="visually-hidden">Step {n} of 3: </span>
            <span class="mark" aria-hidden="true">
              {n < at ? '✓' : n}
            </span>
            {label}
          </li>
        );
      })}
    </ol>
  );
}

function Welcome({ onLook }: { onLook: () => void }) {
  return (
    <div class="onb-card night onb-welcome">
      <div class="onb-text">
        <Wordmark />
        <h1 class="onb-title">How cooked is your {WORDS.machine}?</h1>
        <p class="onb-lead">
          Months of coding with AI agents leave a trail: half-built apps, forgotten dev servers, gigabytes of
          node_modules, keys the agent committed. DustPail finds all of it in a minute.
        </p>
        <div>
          <button type="button" class="btn primary big" data-focus onClick={onLook}>
            Let's look
          </button>
        </div>
        <ul class="promises">
          <li>
            <strong>Looking changes nothing.</strong> Every clean shows a preview, asks in {WORDS.confirm_dialog}, and can
            be undone.
          </li>
          <li>
            <strong>Your code is never touched.</strong> Only folders that come back with one install or build.
          </li>
          <li>
            <strong>Nothing leaves this {WORDS.machine}.</strong> No account, no tracking, no uploads.
          </li>
        </ul>
      </div>
      <img class="onb-quill bob" src="/quill/graveyard.png" alt="Quill sitting by a tombstone" />
    </div>
  );
}

interface FoldersProps {
  folders: ProjectFolder[] | null;
  ticked: string[];
  saving: boolean;
  onTick: (path: string) => void;
  onScan: () => void;
  onBack: () => void;
}

function Folders(p: FoldersProps) {
  return (
    <div class="onb-card white onb-folders">
      <StepMarks at={1} />
      <h1 class="onb-title" tabIndex={-1} data-focus>
        Where your projects live
      </h1>
      <p class="onb-lead">{foldersLead(p.folders)}</p>
      {p.folders && p.folders.length > 0 ? (
        <ul class="folder-list">
          {p.folders.map((f) => (
            <li key={f.path}>
              <label class="folder">
                <input type="checkbox" checked={p.ticked.includes(f.path)} onChange={() => p.onTick(f.path)} />
                <span class="mono">{f.label}</span>
                <span class="folder-count dim">{f.projects}</span>
              </label>
            </li>
          ))}
        </ul>
      ) : null}
      <p class="card note onb-note">{WORDS.folder_access}</p>
      <div class="onb-actions">
        <button
          type="button"
          class="btn primary big"
          disabled={p.saving || scanButtonDisabled(p.folders, p.ticked)}
          onClick={p.onScan}
        >
          {scanButtonText(p.folders ?? [], p.ticked)}
        </button>
        <button type="button" class="link-btn" onClick={p.onBack}>
          Back
        </button>
      </div>
    </div>
  );
}

function Scanning({ progress }: { progress: ScanProgress | null }) {
  const total = progress?.total ?? 0;
  const done = progress?.done ?? 0;
  const fill = total > 0 ? Math.min(100, (done / total) * 100) : 3;
  return (
    <div class="onb-card night onb-scan">
      <div class="onb-text">
        <StepMarks at={2} />
        <h1 class="onb-title" tabIndex={-1} data-focus>
          Quill is walking your projects…
        </h1>
        <div class="counters">
          <div>
            <span class="big-number">{done}</span> <span>{total > 0 ? `of ${countText(total, 'project')}` : 'projects'}</span>
          </div>
          <div>
            <span class="big-number">{progress ? sizeText(progress.bytes) : '0 GB'}</span> <span>looked at</span>
          </div>
        </div>
        <div class="meter onb-meter">
          <div class="meter-fill" style={{ width: `${fill}%` }} />
        </div>
        <p class="mono now-line">{progress?.name ? `Now: ${progress.name}` : 'Finding projects…'}</p>
        <p class="soft">Usually under a minute. It only reads; nothing changes.</p>
      </div>
      <img class="onb-quill bob" src="/quill/rocket.webp" alt="" />
    </div>
  );
}

interface RevealProps {
  shell: ShellContext;
  aiMinutes: number | null;
  picked: Set<OptIn>;
  applying: boolean;
  onPick: (key: OptIn) => void;
  onShare: () => void;
  onDone: () => void;
}

function Reveal(p: RevealProps) {
  const report = store.report.value;
  if (!report) return null;
  const r = revealOf(report, store.kept.value);
  return (
    <div class="onb-reveal">
      <div class="onb-card night">
        <div class="onb-text">
          <StepMarks at={3} />
          <p class="onb-kicker">How cooked is your {WORDS.machine}?</p>
          <p class="verdict" tabIndex={-1} data-focus>
            {r.verdict}.
          </p>
          <p class="onb-lead">{revealSentence(r, p.aiMinutes)}</p>
          <div>
            <button type="button" class="btn" onClick={p.onShare}>
              Share how cooked I am
            </button>
          </div>
        </div>
        <img class="onb-quill" src="/quill/judge.png" alt="Quill the judge, holding a gavel" />
      </div>
      <div class="onb-card white opt-ins">
        <h2>Want any of these?</h2>
        <p class="dim">Nothing is on unless you tick it. All of them live in Settings later.</p>
        <ul>
          {OPT_INS.map((o) => (
            <li key={o.key}>
              <label class="opt-in">
                <input type="checkbox" checked={p.picked.has(o.key)} onChange={() => p.onPick(o.key)} />
                <span>
                  <strong>{o.title}</strong>
                  <span class="dim">{o.line}</span>
                </span>
              </label>
            </li>
          ))}
        </ul>
        <button type="button" class="btn primary big" disabled={p.applying} onClick={p.onDone}>
          Show me what to do first
        </button>
      </div>
    </div>
  );
}

// The folders step: the suggested folders (asked each time the step opens), the ticked
// ones, and saving them as the roots to scan.
function useFolderChoice(failed: (e: unknown) => void, onSettings: (s: Settings) => void) {
  const [folders, setFolders] = useState<ProjectFolder[] | null>(null);
  const [ticked, setTicked] = useState<string[]>([]);
  const [saving, setSaving] = useState(false);

  const ask = () => {
    setFolders(null);
    api.onboardFolders().then(
      (list) => {
        const found = Array.isArray(list) ? list : [];
        setFolders(found);
        setTicked(found.map((f) => f.path));
      },
      (e: unknown) => {
        failed(e);
        setFolders([]);
        setTicked([]);
      },
    );
  };

  // Saves the ticked folders as the roots; false when that failed (it was told).
  const save = async (): Promise<boolean> => {
    setSaving(true);
    try {
      onSettings(await api.saveSettings({ roots: rootsToSave(folders ?? [], ticked) }));
      return true;
    } catch (e) {
      failed(e);
      return false;
    } finally {
      setSaving(false);
    }
  };

  return { folders, ticked, saving, ask, save, tick: (path: string) => setTicked((t) => toggleTick(t, path)) };
}

export function Onboarding({ shell, progress, onFinish }: OnboardingProps) {
  const [step, setStep] = useState<Step>('welcome');
  const [picked, setPicked] = useState<Set<OptIn>>(new Set());
  const [applying, setApplying] = useState(false);
  const failed = toastErrors(shell.toast);
  const onSettings = shell.settingsSaved;
  const choice = useFolderChoice(failed, onSettings);
  // The AI week is asked once, when the reveal shows.
  const reveal = step === 'reveal';
  const week = useCommand(() => (reveal ? api.aiWeek() : Promise.resolve(null)), [reveal]).value;
  const aiMinutes = typeof week?.active_minutes === 'number' ? week.active_minutes : null;

  const look = () => {
    setStep('folders');
    choice.ask();
  };

  // The folder choice is saved before the scan starts, so closing the window
  // during the scan keeps it.
  const scan = async () => {
    if (!(await choice.save())) return;
    setStep('scan');
    shell.startScan();
  };

  const hasReport = store.report.value !== null;
  useEffect(() => {
    if (step === 'scan' && !shell.scanning && hasReport) setStep('reveal');
  }, [step, shell.scanning, hasReport]);

  const finish = async () => {
    setApplying(true);
    try {
      await applyOptIns(picked, onSettings, failed);
    } finally {
      setApplying(false);
      onFinish();
    }
  };

  // Each step takes the keyboard focus where it starts (its `data-focus` element), so the
  // focus never stays behind on a button the last step took away.
  const root = useRef<HTMLElement>(null);
  useLayoutEffect(() => root.current?.querySelector<HTMLElement>('[data-focus]')?.focus(), [step]);

  return (
    <main class="onboarding" data-step={step} ref={root}>
      {step === 'welcome' ? <Welcome onLook={look} /> : null}
      {step === 'folders' ? (
        <Folders
          folders={choice.folders}
          ticked={choice.ticked}
          saving={choice.saving}
          onTick={choice.tick}
          onScan={scan}
          onBack={() => setStep('welcome')}
        />
      ) : null}
      {step === 'scan' ? <Scanning progress={progress} /> : null}
      {step === 'reveal' ? (
        <Reveal
          shell={shell}
          aiMinutes={aiMinutes}
          picked={picked}
          applying={applying}
          onPick={(key) =>
            setPicked((s) => {
              const next = new Set(s);
              if (next.has(key)) next.delete(key);
              else next.add(key);
              return next;
            })
          }
          onShare={() => shell.openSheet({ kind: 'share', layouts: ['cooked', 'graveyard', 'certificate'], title: 'Share how cooked you are' })}
          onDone={finish}
        />
      ) : null}
    </main>
  );
}
