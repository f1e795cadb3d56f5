// Builds the unshipped kit page beside the built interface: the page links the
// shipped stylesheet, so it looks as the app does.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { watch } from './browser.mjs';
import { bundlePage } from './bundle.mjs';
import { dist } from './paths.mjs';

const entry = join(dirname(fileURLToPath(import.meta.url)), '..', 'kit', 'kit.tsx');

export function shippedStylesheet() {
  const html = readFileSync(join(dist, 'index.html'), 'utf8');
  const m = /<link rel="stylesheet" crossorigin href="([^"]+)">/.exec(html);
  if (!m) throw new Error('ui/dist/index.html links no stylesheet');
  return m[1];
}

// Returns {dir, roots, cleanup}; serve `roots` and open "/kit/index.html".
export async function buildKit() {
  const dir = mkdtempSync(join(tmpdir(), 'dp-kit-'));
  await bundlePage(entry, dir);
  writeFileSync(
    join(dir, 'index.html'),
    `<!doctype html><html lang="en"><head><meta charset="UTF-8"><title>Kit</title>` +
      `<link rel="stylesheet" href="${shippedStylesheet()}"><script type="module" src="/kit/kit.js"></script>` +
      `</head><body><div id="root"></div></body></html>`,
  );
  return {
    dir,
    roots: [
      { prefix: '/kit/', dir },
      { prefix: '/', dir: dist },
    ],
    cleanup: () => rmSync(dir, { recursive: true, force: true }),
  };
}

// A new page of `context` on the kit page served at `origin`, once its `window.__kit`
// is there; `problems` collects what must never happen on it.
export async function openKitPage(context, origin) {
  const page = await context.newPage();
  const problems = watch(page);
  await page.goto(`${origin}/kit/index.html`);
  await page.waitForFunction(() => window.__kit !== undefined);
  return { page, problems };
}
