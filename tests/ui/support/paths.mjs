// Where the harness finds the built interface, the command host and the bridge script.
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
export const uiDir = join(repo, 'ui');
export const dist = resolve(process.env.DUSTPAIL_DIST || join(uiDir, 'dist'));
export const cmdhost = resolve(process.env.DUSTPAIL_CMDHOST || join(repo, 'build', 'tools', 'cmdhost', 'cmdhost'));
export const bridgeScript = join(repo, 'app', 'host', 'bridge.js');
export const shotsDir = join(repo, 'build', 'ui-shots');
export const chromium = process.env.DUSTPAIL_CHROMIUM || '/usr/bin/chromium';

// A reason to skip, or false when the thing is there.
export function missing(path, what) {
  return existsSync(path) ? false : `${what} is not at ${path}`;
}

export const noDist = missing(join(dist, 'index.html'), 'the built interface (cmake --build build, or npm run build in ui/)');
export const noCmdhost = missing(cmdhost, 'tools/cmdhost (build it, or set DUSTPAIL_CMDHOST)');
export const noBridge = missing(bridgeScript, 'app/host/bridge.js');
export const noChromium = missing(chromium, 'Chromium (./scripts/setup installs it)');
