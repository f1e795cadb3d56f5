// Node 20 can't run TypeScript: the tests run the interface's own modules as
// esbuild output.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { build } from 'esbuild';
import { uiDir } from './paths.mjs';

const common = {
  bundle: true,
  format: 'esm',
  target: 'es2022',
  jsx: 'automatic',
  jsxImportSource: 'preact',
  // One preact for the interface and the harness pages: the interface's own copy.
  nodePaths: [join(uiDir, 'node_modules')],
  logLevel: 'silent',
};

// Bundles `source` (module text whose imports are relative to ui/src) into one file
// and imports it. Each call gives fresh module state.
export async function load(source) {
  const dir = mkdtempSync(join(tmpdir(), 'dp-ui-unit-'));
  try {
    const out = join(dir, 'entry.mjs');
    await build({
      ...common,
      stdin: { contents: source, resolveDir: join(uiDir, 'src'), loader: 'ts' },
      platform: 'neutral',
      outfile: out,
    });
    return await import(pathToFileURL(out).href);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// Bundles a browser page's entry with code splitting (lazy imports become chunks of
// their own, as in the real build) into outdir.
export async function bundlePage(entry, outdir) {
  await build({ ...common, entryPoints: { kit: entry }, outdir, splitting: true, platform: 'browser', entryNames: '[name]', chunkNames: '[name]-[hash]' });
}

export function writePage(path, html) {
  writeFileSync(path, html);
}
