// The optional features the first run offers, in the order they are shown, and how the
// ticked ones are switched on.
import { api } from '../bridge';
import type { Settings } from '../lib/types';
import { WORDS } from '../lib/platform';

export const OPT_INS = [
  { key: 'digest', title: 'Monday digest', line: 'One notification a week: your AI hours, space to free, new leaked keys.' },
  { key: 'login', title: 'Open at login', line: `In the ${WORDS.tray}, quietly, so the digest and snippets work.` },
  {
    key: 'typing',
    title: 'Typing shortcuts',
    line: `Type ;scope in any app and get the whole prompt. ${WORDS.permission_once}`,
  },
  {
    key: 'guard',
    title: 'Leak guard',
    line: `Every git commit on this ${WORDS.machine} is checked for keys first. ${WORDS.confirmer} asks you to confirm.`,
  },
] as const;

export type OptIn = (typeof OPT_INS)[number]['key'];

// Applied in this order. The digest and the login item stop the rest when they fail;
// the guard and the typing shortcuts don't.
const APPLY: ReadonlyArray<{ key: OptIn; stops: boolean; run: (onSettings: (s: Settings) => void) => Promise<unknown> }> = [
  { key: 'digest', stops: true, run: async (onSettings) => onSettings(await api.saveSettings({ weekly_digest: true })) },
  { key: 'login', stops: true, run: () => api.setLoginItem(true) },
  { key: 'guard', stops: false, run: () => api.guardSet(true) },
  { key: 'typing', stops: false, run: () => api.expansionSet(true) },
];

export async function applyOptIns(picked: ReadonlySet<OptIn>, onSettings: (s: Settings) => void, failed: (e: unknown) => void): Promise<void> {
  for (const o of APPLY) {
    if (!picked.has(o.key)) continue;
    try {
      await o.run(onSettings);
    } catch (e) {
      failed(e);
      if (o.stops) return;
    }
  }
}
