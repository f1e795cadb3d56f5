// The build's npm installs print nothing a person need not read: npm's banner about a newer npm
// is turned off.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { repo } from './support/paths.mjs';

test('scripts/npm-deps runs npm with its update banner off', () => {
  const dir = mkdtempSync(join(tmpdir(), 'dp-npm-'));
  try {
    // An npm that writes down how it was asked, and installs nothing.
    const bin = join(dir, 'bin');
    mkdirSync(bin);
    const record = join(dir, 'npm-ran.txt');
    writeFileSync(join(bin, 'npm'), `#!/bin/sh\necho "notifier=$npm_config_update_notifier args=$*" >> '${record}'\nmkdir -p node_modules\n`);
    chmodSync(join(bin, 'npm'), 0o755);
    const pkg = join(dir, 'pkg');
    mkdirSync(pkg);
    writeFileSync(join(pkg, 'package-lock.json'), '{}\n');
    execFileSync(join(repo, 'scripts', 'npm-deps'), [pkg], { env: { ...process.env, PATH: `${bin}:${process.env.PATH}` }, stdio: 'pipe' });
    assert.equal(readFileSync(record, 'utf8'), 'notifier=false args=ci --ignore-scripts --no-audit --no-fund --loglevel=error\n');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
