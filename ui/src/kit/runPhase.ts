// The phases of a preview/run sheet and how each step moves them. Pure, so one table of
// tests covers every sheet that uses it (`useRunSheet` draws nothing and holds no rules
// of its own).
//
//   loading ─previewed→ preview ─start→ running ─done→ done
//      │                   ↑               │
//      └─previewFailed→ error   again ←failed (policy 'again')
//                          ↑       │         └failed (policy 'error') → error
//                          └───────┘ previewFailed / previewed → preview
//
// A run's token is spent whether the run worked or not: after a failed or cancelled run
// the sheet never offers Run on the old preview. With the policy 'error' it shows the
// sentence and only Close; with 'again' it asks for a fresh preview and shows that.
// Only a run refused before it took its token (another job was busy) goes back to the
// same preview: that token is still good.
//
// A run first waits for the person's answer to the app's own question (`answered` false),
// and is under way once the app says they said yes or its first progress comes.

import type { ErrorKind } from '../lib/errors';

export interface Previewed {
  token: string | null; // null: nothing to run, the sheet offers only Close
}

export type RunPhase<P, O> =
  | { name: 'loading' }
  | { name: 'preview'; preview: P }
  | { name: 'running'; preview: P; answered: boolean }
  | { name: 'again'; preview: P } // the run failed or was cancelled: a fresh preview is on its way
  | { name: 'done'; preview: P; outcome: O }
  | { name: 'error'; message: string; kind: ErrorKind | null; after: 'preview' | 'run' | 'again' };

// What a failed or cancelled run leads to: the error phase, or a fresh preview (the
// sentence goes to a toast).
export type AfterFailure = 'error' | 'again' | 'again-quietly';

export type RunStep<P, O> =
  | { type: 'previewed'; preview: P }
  | { type: 'previewFailed'; message: string }
  | { type: 'start' }
  | { type: 'answered' } // the person said yes (or the job reports progress)
  | { type: 'done'; outcome: O }
  | { type: 'failed'; message: string; kind: ErrorKind | null }
  | { type: 'refused' }; // the run was refused before its token was taken

// The next phase; the same object when the step does not apply (an answer or an event
// for a phase the sheet has left).
export function runStep<P extends Previewed, O>(phase: RunPhase<P, O>, step: RunStep<P, O>, afterFailure: AfterFailure): RunPhase<P, O> {
  const waiting = phase.name === 'loading' || phase.name === 'again';
  switch (step.type) {
    case 'previewed':
      return waiting ? { name: 'preview', preview: step.preview } : phase;
    case 'previewFailed':
      return waiting ? { name: 'error', message: step.message, kind: null, after: phase.name === 'loading' ? 'preview' : 'again' } : phase;
    case 'start':
      return phase.name === 'preview' && phase.preview.token ? { name: 'running', preview: phase.preview, answered: false } : phase;
    case 'answered':
      return phase.name === 'running' && !phase.answered ? { ...phase, answered: true } : phase;
    case 'done':
      return phase.name === 'running' ? { name: 'done', preview: phase.preview, outcome: step.outcome } : phase;
    case 'refused':
      return phase.name === 'running' ? { name: 'preview', preview: phase.preview } : phase;
    case 'failed':
      if (phase.name !== 'running') return phase;
      return afterFailure === 'error'
        ? { name: 'error', message: step.message, kind: step.kind, after: 'run' }
        : { name: 'again', preview: phase.preview };
  }
}

// Whether the sheet may be closed: never while a run or its fresh preview is under way.
export const busyPhase = (phase: RunPhase<unknown, unknown>) => phase.name === 'running' || phase.name === 'again';

// Whether a run still waits for the person's answer to the app's question.
export const awaitingAnswer = (phase: RunPhase<unknown, unknown>) => phase.name === 'running' && !phase.answered;

// What a sheet says while it waits for that answer; `nothingYet` is the sheet's own
// "nothing happened yet" sentence.
export const ANSWER_TITLE = 'Waiting for your answer…';
export const answerSub = (nothingYet: string) => `Answer DustPail's question to go ahead. ${nothingYet}`;
