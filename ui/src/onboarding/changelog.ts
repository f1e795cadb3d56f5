// What changed in each release, newest first, and the order of version texts.
import { MACHINE, SYSTEM, WORDS, type Column } from '../lib/platform';

// An item that is true only of some builds: those for one system, or those that update
// themselves (a build installed from a package has no updater).
export interface Note {
  text: string;
  only: Column | 'updater';
}

export interface Release {
  version: string;
  date: string;
  items: Array<string | Note>;
}

// What this build is, as the items' `only` asks it.
export interface BuildFacts {
  updates: boolean; // it checks for and installs updates itself
}

export const CHANGELOG: readonly Release[] = [
  {
    version: '0.4.1',
    date: '2026-10-29',
    items: [
      'Safer: turning protection off, or taking folders off Never clean, now asks first. The clean dialog names every project it frees.',
      'The key check also catches keys committed in other worktrees, and asks GitHub again whether a private repo went public.',
      WORDS.password_news,
      'Lighter: fewer background checks, and the snippet windows only load once you turn them on.',
      'Weekly review and History have their own bands and a way back to Today.',
    ],
  },
  {
    version: '0.4.0',
    date: '2026-10-29',
    items: [
      {
        text: 'DustPail checks for updates once a day and tells you when one is ready. Installing still waits for your click, and you can turn the check off in Settings.',
        only: 'updater',
      },
      'This screen: what changed, right after an update.',
      { text: 'A new installer: drag DustPail into Applications, with Quill showing the way.', only: 'macos' },
    ],
  },
  {
    version: '0.3.7',
    date: '2026-10-23',
    items: [
      `A bolder look: every room has its own coloured band, and Today opens on how full your ${MACHINE} is and what can go.`,
      'Six places instead of nine: Today, Projects, Speed, Safety, AI week and Snippets.',
      'Projects: tick several and free them together; ↑ ↓, Space and ⌫ work too.',
      'Speed is a plan: unload idle models, stop leftovers, give Docker less memory.',
      'Safety answers “am I safe?” in four lines and tracks the keys you\'ve changed.',
      'AI week makes three cards to post: the verdict, the clock and the ratio.',
      'Snippets: the typing shortcut is front and centre, with prompts worth adding.',
    ],
  },
];

// Negative when a is older than b, 0 when they name the same release, positive
// when a is newer. Parts are whole numbers ("x" counts as 0, a missing part as 0).
export function compareVersions(a: string, b: string): number {
  const pa = a.split('.');
  const pb = b.split('.');
  const part = (parts: string[], i: number) => {
    const text = parts[i] ?? '';
    return /^\d+$/.test(text) ? Number(text) : 0;
  };
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const d = part(pa, i) - part(pb, i);
    if (d !== 0) return d < 0 ? -1 : 1;
  }
  return 0;
}

// The releases newer than `from` and not newer than `to`, newest first.
export function releasesBetween(from: string, to: string, log: readonly Release[] = CHANGELOG): Release[] {
  return log.filter((r) => compareVersions(r.version, from) > 0 && compareVersions(r.version, to) <= 0);
}

// What the Settings screen's "What's new" shows.
export function newestReleases(log: readonly Release[] = CHANGELOG): Release[] {
  return log.slice(0, 2);
}

// The texts of a release's items that are true of this build.
export function itemsFor(release: Release, build: BuildFacts): string[] {
  const holds = (only: Note['only']) => (only === 'updater' ? build.updates : only === SYSTEM);
  return release.items.flatMap((item) => (typeof item === 'string' ? [item] : holds(item.only) ? [item.text] : []));
}
