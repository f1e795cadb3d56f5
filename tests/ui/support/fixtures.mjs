// Small worlds for tests that drive the command host: a temp HOME and state folder,
// git repositories with back-dated commits and file times, and dependency folders
// of a known allocated size.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';

export function makeWorld() {
  const root = mkdtempSync(join(tmpdir(), 'dp-ui-world-'));
  const home = join(root, 'home');
  const state = join(root, 'state');
  mkdirSync(home, { mode: 0o755 });
  mkdirSync(state, { mode: 0o700 });
  return { root, home, state, cleanup: () => rmSync(root, { recursive: true, force: true }) };
}

export const daysAgo = (days, now = Date.now()) => new Date(now - days * 86_400_000);

function git(dir, args, env = {}) {
  return execFileSync('git', args, {
    cwd: dir,
    env: {
      PATH: process.env.PATH,
      HOME: dir,
      GIT_CONFIG_NOSYSTEM: '1',
      GIT_AUTHOR_NAME: 'Test',
      GIT_AUTHOR_EMAIL: 'test@example.invalid',
      GIT_COMMITTER_NAME: 'Test',
      GIT_COMMITTER_EMAIL: 'test@example.invalid',
      ...env,
    },
    encoding: 'utf8',
  });
}

export function writeFile(path, text, mtime) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
  if (mtime) utimesSync(path, mtime, mtime);
}

// A repository at dir with one commit per entry: {file, text, date, message}.
// Both the author and the committer date are the entry's date, and so is the
// file's modification time.
export function gitRepo(dir, commits, { branch = 'main' } = {}) {
  mkdirSync(dir, { recursive: true });
  git(dir, ['init', '-q', '-b', branch]);
  for (const c of commits) {
    const when = c.date.toISOString();
    writeFile(join(dir, c.file), c.text ?? `${c.message}\n`, c.date);
    git(dir, ['add', '--', c.file]);
    git(dir, ['commit', '-q', '-m', c.message], { GIT_AUTHOR_DATE: when, GIT_COMMITTER_DATE: when });
  }
  return dir;
}

export function gitOut(dir, args) {
  return git(dir, args);
}

// Sets a file's or folder's access and modification time.
export function touch(path, date) {
  utimesSync(path, date, date);
}

// A node_modules folder holding one file with `bytes` allocated on disk.
export function nodeModules(project, bytes) {
  const dir = join(project, 'node_modules', 'big-package');
  mkdirSync(dir, { recursive: true });
  const file = join(dir, 'blob.bin');
  execFileSync('fallocate', ['-l', String(bytes), file]);
  writeFileSync(join(dir, 'package.json'), '{"name":"big-package"}\n');
  return file;
}

// Sets the times of a folder, everything below it, and the folder itself.
export function ageTree(dir, date) {
  for (const entry of readdirSync(dir, { withFileTypes: true, recursive: true })) {
    utimesSync(join(entry.parentPath ?? entry.path, entry.name), date, date);
  }
  utimesSync(dir, date, date);
}

// A node project under git whose one commit and every file are `days` days old,
// with node_modules ignored by git and, when asked, `modules` bytes allocated in it
// and an "origin" remote.
export function nodeProject(dir, { days, subject = 'Start', modules = 0, remote = true, now = Date.now() }) {
  const date = daysAgo(days, now);
  gitRepo(dir, [{ file: '.gitignore', text: 'node_modules/\n', message: subject, date }]);
  writeFile(join(dir, 'package.json'), JSON.stringify({ name: dir.split('/').pop(), scripts: { build: 'tsc' } }));
  writeFile(join(dir, 'package-lock.json'), '{}\n');
  writeFile(join(dir, 'src', 'index.ts'), 'export {};\n');
  git(dir, ['add', '--', 'package.json', 'package-lock.json', 'src/index.ts']);
  const when = date.toISOString();
  git(dir, ['commit', '-q', '--amend', '--no-edit'], { GIT_AUTHOR_DATE: when, GIT_COMMITTER_DATE: when });
  if (remote) git(dir, ['remote', 'add', 'origin', `https://example.invalid/ada/${dir.split('/').pop()}.git`]);
  if (modules > 0) nodeModules(dir, modules);
  ageTree(dir, date);
  return dir;
}
