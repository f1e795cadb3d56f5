// What's new: after an update, on request, or as the install prompt of a pending
// update. While the install runs the sheet can't be closed.
import { useState } from 'preact/hooks';
import { api } from '../bridge';
import { Sheet } from '../kit/Sheet';
import { toastErrors, type Toast } from '../kit/toast';
import type { PendingUpdate } from '../lib/types';
import { itemsFor, type BuildFacts, type Release } from './changelog';

export interface WhatsNewContent {
  releases: Release[];
  update: PendingUpdate | null; // set when the sheet is the install prompt
}

export function whatsNewTitle(c: WhatsNewContent): string {
  if (c.update) return `DustPail ${c.update.version} is ready`;
  return c.releases.length > 0 ? `What's new in ${c.releases[0].version}` : "What's new";
}

export function WhatsNew({ content, build, toast, onClose }: { content: WhatsNewContent; build: BuildFacts; toast: Toast; onClose: () => void }) {
  const [installing, setInstalling] = useState(false);
  const { update, releases } = content;
  const install = () => {
    setInstalling(true);
    api.updateInstall().catch((e: unknown) => {
      setInstalling(false);
      toastErrors(toast)(e);
    });
  };
  const foot = update ? (
    <>
      <button type="button" class="btn" disabled={installing} onClick={onClose}>
        Later
      </button>
      <button type="button" class="btn primary" disabled={installing} onClick={install}>
        {installing ? 'Installing…' : `Install ${update.version}…`}
      </button>
    </>
  ) : (
    <button type="button" class="btn primary" onClick={onClose}>
      Got it
    </button>
  );
  return (
    <Sheet
      title={whatsNewTitle(content)}
      sub={
        update
          ? 'It downloads, checks its signature and restarts. Your settings, snippets and history stay.'
          : "Thanks for updating. Here's what changed."
      }
      busy={installing}
      onClose={onClose}
      foot={foot}
    >
      <div class="whats-new">
        {update?.notes ? <p class="update-notes">{update.notes}</p> : null}
        {releases.map((r) => (
          <section key={r.version} class="release">
            <h3>
              {r.version} <span class="dim">{r.date}</span>
            </h3>
            <ul>
              {itemsFor(r, build).map((item) => (
                <li key={item}>{item}</li>
              ))}
            </ul>
          </section>
        ))}
      </div>
    </Sheet>
  );
}
