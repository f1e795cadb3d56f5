// A home folder of real projects for the screens' browser tests: a dead one with
// packages of a known allocated size, a sleeping one, two alive ones (one with unsaved
// files) and one with no remote, each a git repository with back-dated commits and file
// times; and a fake `npm` in the home's tool folder that records where it ran and with
// what, then brings the packages back.
import { execFileSync } from 'node:child_process';
import { randomInt } from 'node:crypto';
import { chmodSync, mkdirSync, readFileSync, existsSync, utimesSync } from 'node:fs';
import { join } from 'node:path';
import { ageTree, daysAgo, gitOut, gitRepo, nodeModules, writeFile } from './fixtures.mjs';

export const MiB = 1024 * 1024;

function nodeProject(dir, name, days, { remotes, remote = true, modules = 0, dirty = false, now = Date.now() } = {}) {
  const when = daysAgo(days, now);
  gitRepo(dir, [
    { file: '.gitignore', text: 'node_modules/\ndist/\n', message: 'Start', date: daysAgo(days + 30, now) },
    {
      file: 'package.json',
      text: JSON.stringify({ name, scripts: { build: 'tsc' } }) + '\n',
      message: 'Add package',
      date: daysAgo(days + 10, now),
    },
    { file: 'package-lock.json', text: '{}\n', message: 'Lock', date: daysAgo(days + 10, now) },
    { file: 'src/index.ts', text: `export const name = '${name}';\n`, message: `Ship ${name}`, date: when },
  ]);
  if (remote) {
    const bare = join(remotes, `${name}.git`);
    execFileSync('git', ['init', '-q', '--bare', bare]);
    gitOut(dir, ['remote', 'add', 'origin', bare]);
    gitOut(dir, ['push', '-q', '-u', 'origin', 'main']);
  }
  if (modules > 0) nodeModules(dir, modules);
  if (dirty) writeFile(join(dir, 'src', 'draft.ts'), 'export {};\n', when);
  ageTree(dir, when);
  return dir;
}

// The projects live under HOME/code; HOME/.local/bin/npm is the fake package manager.
export function buildProjects(world, now = Date.now()) {
  const code = join(world.home, 'code');
  const remotes = join(world.root, 'remotes');
  mkdirSync(code, { recursive: true });
  mkdirSync(remotes, { recursive: true });
  const p = {
    // Big enough (252 MB) for Today's plan of the dead projects, which starts at 250 MB.
    deadapp: nodeProject(join(code, 'deadapp'), 'deadapp', 200, { remotes, modules: 240 * MiB, now }),
    sleepy: nodeProject(join(code, 'sleepy'), 'sleepy', 20, { remotes, modules: 6 * MiB, now }),
    shop: nodeProject(join(code, 'shop'), 'shop', 1, { remotes, modules: 3 * MiB, now }),
    notes: nodeProject(join(code, 'notes'), 'notes', 2, { remotes, dirty: true, now }),
    lonely: nodeProject(join(code, 'lonely'), 'lonely', 90, { remotes, remote: false, modules: 2 * MiB, now }),
  };
  utimesSync(code, daysAgo(1, now), daysAgo(1, now));
  const record = join(world.root, 'npm-ran.txt');
  const npm = join(world.home, '.local', 'bin', 'npm');
  writeFile(
    npm,
    `#!/bin/sh\n` +
      `{ printf 'cwd=%s\\n' "$PWD"; printf 'arg=%s\\n' "$@"; } >> '${record}'\n` +
      `mkdir -p node_modules/left-pad && echo 'module.exports = 1' > node_modules/left-pad/index.js\n`,
  );
  chmodSync(npm, 0o755);
  chmodSync(join(world.home, '.local', 'bin'), 0o755);
  chmodSync(join(world.home, '.local'), 0o755);
  return { ...p, code, npmRecord: record };
}

// What the fake npm wrote: [{cwd, args}] per run.
export function npmRuns(record) {
  if (!existsSync(record)) return [];
  const runs = [];
  for (const line of readFileSync(record, 'utf8').split('\n')) {
    if (line.startsWith('cwd=')) runs.push({ cwd: line.slice(4), args: [] });
    else if (line.startsWith('arg=')) runs.at(-1).args.push(line.slice(4));
  }
  return runs;
}

// Bytes allocated on disk under a folder, as du counts them.
export function allocated(path) {
  return Number(execFileSync('du', ['-s', '-B1', path], { encoding: 'utf8' }).split('\t')[0]);
}

// The screens' projects and more for the Space and Speed rooms: a second sleeping project
// big enough for Today's plan, an npm cache and a pnpm store outside the projects, and a
// tool folder (cmdhost's --tools) with an npm that clears its cache, a pnpm whose clearing
// fails and, with `tmutil`, a Time Machine with a backup disk.
// With `pip`, a pip cache whose pip3 ends well and leaves it as it was (as Debian's pip leaves
// the http-v2 folder).
export function buildSpaceProjects(world, { tmutil = false, pip = false, now = Date.now() } = {}) {
  const p = buildProjects(world, now);
  const dozy = nodeProject(join(p.code, 'dozy'), 'dozy', 25, { remotes: join(world.root, 'remotes'), modules: 260 * MiB, now });
  const npmCache = join(world.home, '.npm', '_cacache');
  mkdirSync(join(npmCache, 'content-v2'), { recursive: true });
  execFileSync('fallocate', ['-l', String(300 * MiB), join(npmCache, 'content-v2', 'blob')]);
  const store = join(world.home, '.pnpm-store');
  mkdirSync(store, { recursive: true });
  execFileSync('fallocate', ['-l', String(60 * MiB), join(store, 'blob')]);
  const tools = join(world.root, 'tools');
  mkdirSync(tools, { recursive: true, mode: 0o755 });
  chmodSync(tools, 0o755);
  const tool = (name, text) => {
    writeFile(join(tools, name), `#!/bin/sh\n${text}\n`);
    chmodSync(join(tools, name), 0o755);
  };
  tool('npm', `if [ "$1" = cache ]; then /bin/rm -rf '${npmCache}/content-v2'; echo cleaned; exit 0; fi\nexec '${join(world.home, '.local', 'bin', 'npm')}' "$@"`);
  tool('pnpm', `if [ "$1 $2" = "store path" ]; then printf '%s' '${store}'; exit 0; fi\necho 'ERR_PNPM_STORE_BUSY the store is in use' >&2\nexit 1`);
  if (pip) {
    const pipCache = join(world.home, '.cache', 'pip', 'http-v2');
    mkdirSync(pipCache, { recursive: true });
    execFileSync('fallocate', ['-l', String(50 * MiB), join(pipCache, 'blob')]);
    tool('pip3', 'exit 0');
  }
  if (tmutil) {
    const excluded = join(tools, 'excluded.txt');
    tool(
      'tmutil',
      [
        `case "$1" in`,
        `destinationinfo) printf 'Name          : Backups\\nID            : 5F1C\\n' ;;`,
        `addexclusion) shift; shift; for a in "$@"; do echo "$a" >> '${excluded}'; done ;;`,
        `removeexclusion) : > '${excluded}' ;;`,
        `isexcluded) shift; for a in "$@"; do if grep -qxF "$a" '${excluded}' 2>/dev/null; then echo "[Excluded]      $a"; else echo "[Included]      $a"; fi; done ;;`,
        `esac`,
      ].join('\n'),
    );
  }
  return { ...p, dozy, npmCache, store, tools };
}

// A project under `code` that committed an OpenAI project key (made here, in the issuer's
// format, and never printed) and pushed it to a bare repository under the world's remotes.
export function leakyProject(world, code) {
  const alnum = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789';
  const key = 'sk-proj-' + Array.from({ length: 32 }, () => alnum[randomInt(alnum.length)]).join('');
  const dir = join(code, 'leaky');
  gitRepo(dir, [
    { file: 'README.md', message: 'Start', date: daysAgo(3) },
    { file: 'config.js', text: `export const key = "${key}";\n`, message: 'Add config', date: daysAgo(2) },
  ]);
  const bare = join(world.root, 'remotes', 'leaky.git');
  mkdirSync(join(world.root, 'remotes'), { recursive: true });
  execFileSync('git', ['init', '-q', '--bare', bare]);
  gitOut(dir, ['remote', 'add', 'origin', bare]);
  gitOut(dir, ['push', '-q', '-u', 'origin', 'main']);
  return { dir, key };
}

// An agent's commit in a project ten minutes ago ("agent: add agent.ts"), on top of whatever
// the project has uncommitted.
export function agentCommit(project) {
  const when = new Date(Date.now() - 10 * 60_000).toISOString();
  writeFile(join(project, 'src', 'agent.ts'), 'export const agent = 1;\n');
  gitOut(project, ['add', 'src/agent.ts']);
  execFileSync('git', ['commit', '-q', '-m', 'agent: add agent.ts'], {
    cwd: project,
    env: { ...process.env, GIT_AUTHOR_DATE: when, GIT_COMMITTER_DATE: when, GIT_AUTHOR_NAME: 'A', GIT_AUTHOR_EMAIL: 'a@example.com', GIT_COMMITTER_NAME: 'A', GIT_COMMITTER_EMAIL: 'a@example.com' },
  });
}
