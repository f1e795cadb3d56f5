// Makes dist/quill/ from the drawings in art/: SVG stays SVG, the rest become PNG or
// WebP at twice the largest size a view draws them (art/quill.json).
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, extname, join, basename } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const ui = join(here, '..');
const art = join(ui, 'art');
const out = join(ui, 'dist', 'quill');
const { files } = JSON.parse(readFileSync(join(art, 'quill.json'), 'utf8'));

function run(tool, args) {
  try {
    execFileSync(tool, args, { stdio: ['ignore', 'ignore', 'pipe'] });
  } catch (e) {
    if (e.code === 'ENOENT') {
      throw new Error(`${tool} is missing: run ./scripts/setup (it installs librsvg2-bin and webp).`);
    }
    throw new Error(`${tool} failed on ${args.join(' ')}: ${e.stderr || e.message}`);
  }
}

mkdirSync(out, { recursive: true });
const scratch = mkdtempSync(join(tmpdir(), 'dp-quill-'));
try {
  for (const [file, drawn] of Object.entries(files)) {
    const ext = extname(file);
    const source = join(art, `${basename(file, ext)}.svg`);
    const target = join(out, file);
    if (ext === '.svg') {
      copyFileSync(source, target);
      continue;
    }
    const height = String(2 * drawn);
    if (ext === '.png') {
      run('rsvg-convert', ['--height', height, '--keep-aspect-ratio', '--output', target, source]);
    } else if (ext === '.webp') {
      const png = join(scratch, `${basename(file, ext)}.png`);
      run('rsvg-convert', ['--height', height, '--keep-aspect-ratio', '--output', png, source]);
      run('cwebp', ['-quiet', '-q', '90', '-alpha_q', '100', png, '-o', target]);
    } else {
      throw new Error(`art/quill.json names ${file}: only .svg, .png and .webp are made.`);
    }
  }
} finally {
  rmSync(scratch, { recursive: true, force: true });
}
