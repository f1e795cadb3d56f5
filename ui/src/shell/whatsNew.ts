// What's new: opened by itself when the page runs a newer version than it last ran, by
// the "dp-whats-new" window event (the menu), and as the install prompt of an update.
import { useEffect, useState } from 'preact/hooks';
import { api, events } from '../bridge';
import { stored, useEvent } from '../kit';
import type { PendingUpdate } from '../lib/types';
import { CHANGELOG, compareVersions, newestReleases, releasesBetween, type BuildFacts } from '../onboarding/changelog';
import type { WhatsNewContent } from '../onboarding/WhatsNew';

const SEEN_VERSION = 'dp-seen-version';

// Reads and writes the version this page last ran; null when there was none or
// storage is unavailable (What's new then never opens by itself).
function swapSeenVersion(running: string): string | null {
  const seen = stored.getItem(SEEN_VERSION);
  stored.setItem(SEEN_VERSION, running);
  return seen;
}

export function useWhatsNew() {
  const [pending, setPending] = useState<PendingUpdate | null>(null);
  const [whatsNew, setWhatsNew] = useState<WhatsNewContent | null>(null);
  // Whether this build updates itself decides which items are true of it; until the app says,
  // the items about updating stay out.
  const [build, setBuild] = useState<BuildFacts>({ updates: false });

  useEffect(() => {
    api.appInfo().then(
      (info) => {
        setBuild({ updates: info?.updates === true });
        const running = info?.version;
        if (typeof running !== 'string') return;
        const stored = swapSeenVersion(running);
        if (stored === null || compareVersions(running, stored) <= 0) return;
        const releases = releasesBetween(stored, running, CHANGELOG);
        if (releases.length > 0) setWhatsNew({ releases, update: null });
      },
      () => {},
    );
    api.updatePending().then(
      (u) => setPending(u ?? null),
      () => {},
    );
    const onWhatsNew = () => setWhatsNew({ releases: newestReleases(), update: null });
    window.addEventListener('dp-whats-new', onWhatsNew);
    return () => window.removeEventListener('dp-whats-new', onWhatsNew);
  }, []);

  useEvent(events.updateAvailable, (u) => setPending(u ?? null));

  return {
    pending,
    whatsNew,
    build,
    close: () => setWhatsNew(null),
    showUpdate: () => pending && setWhatsNew({ releases: [], update: pending }),
  };
}
