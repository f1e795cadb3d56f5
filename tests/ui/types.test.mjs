// The golden records (tests/golden/records/*.json: real replies of the app, captured and kept
// in shape by the C++ test tests/app/records_test.cpp) type-checked against the page's own
// declarations in ui/src/lib/types.ts with the interface's TypeScript compiler. Each record
// becomes `export const value: Type = <record>;`: an object literal gets excess-property
// checks, so a field the app sends and the page doesn't declare fails as much as a declared
// field the app never sends or one of another type.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const ui = join(root, 'ui');
const goldenDir = join(root, 'tests/golden/records');
const ts = createRequire(join(ui, 'package.json'))('typescript');

// Golden file (without ".json") → the type of the reply in ui/src/lib/types.ts, as the page's
// API table (ui/src/bridge/index.ts) and event subscriptions name it.
const RECORDS = {
  AgentReport: 'AgentReport',
  AiWeek: 'AiWeek',
  AppInfo: 'AppInfo',
  BackupPreview: 'BackupPreview',
  CacheOutcome: 'CacheOutcome',
  CachePreview: 'CachePreview',
  CachesDone: 'CachesDone',
  CleanEvent: 'CleanEvent',
  CleanOutcome: 'CleanOutcome',
  CleanPreview: 'CleanPreview',
  Disk: 'Disk',
  EmojiHit: 'EmojiHit[]',
  ExpansionStatus: 'ExpansionStatus',
  GuardStatus: 'GuardStatus',
  HistoryEntry: 'HistoryEntry[]',
  Inserted: 'Inserted',
  InstructionsPreview: 'InstructionsPreview',
  LeakReport: 'LeakReport',
  LeaksProgress: 'LeaksProgress',
  Library: 'Library',
  Memory: 'Memory',
  Pack: 'Pack[]',
  PackResult: 'PackResult',
  Process: 'Process[]',
  Project: 'Project',
  ProjectFolder: 'ProjectFolder[]',
  ProtectedFolders: 'string[]',
  ReviewView: 'ReviewView',
  RulesPreview: 'RulesPreview',
  ScanProgress: 'ScanProgress',
  ScanReport: 'ScanReport',
  Settings: 'Settings',
  Snippet: 'Snippet[]',
  SnippetExport: 'SnippetExport',
  StopPreview: 'StopPreview',
  StopResult: 'StopResult[]',
  SuggestItems: 'SuggestItems',
  TrashPreview: 'TrashPreview',
  UndoOutcome: 'UndoOutcome',
  UndoPreview: 'UndoPreview',
};

const goldenNames = readdirSync(goldenDir)
  .filter((f) => f.endsWith('.json'))
  .map((f) => f.slice(0, -'.json'.length))
  .sort();

// The interface's compiler options (strict and the rest), with nothing emitted.
function compilerOptions() {
  const file = join(ui, 'tsconfig.json');
  const read = ts.readConfigFile(file, ts.sys.readFile);
  assert.equal(read.error, undefined, 'ui/tsconfig.json reads');
  return { ...ts.parseJsonConfigFileContent(read.config, ts.sys, ui).options, noEmit: true };
}

// The compiler's complaints about each record, by record name ([] when it type-checks).
function typeErrors(names) {
  const dir = mkdtempSync(join(tmpdir(), 'dustpail-types-'));
  try {
    const files = new Map();
    for (const name of names) {
      const type = RECORDS[name];
      const base = type.match(/^[A-Z]\w*/)?.[0];
      const head = base ? `import type { ${base} } from '${join(ui, 'src/lib/types')}';\n` : '';
      const json = readFileSync(join(goldenDir, `${name}.json`), 'utf8');
      const file = join(dir, `${name}.ts`);
      writeFileSync(file, `${head}export const value: ${type} = ${json};\n`);
      files.set(file, name);
    }
    const program = ts.createProgram([...files.keys()], compilerOptions());
    const out = Object.fromEntries(names.map((n) => [n, []]));
    for (const d of ts.getPreEmitDiagnostics(program)) {
      const text = ts.flattenDiagnosticMessageText(d.messageText, '\n');
      const name = d.file ? files.get(d.file.fileName) : undefined;
      if (!name) {
        out[names[0]].push(`${d.file?.fileName ?? 'compiler'}: ${text}`);
        continue;
      }
      const { line } = d.file.getLineAndCharacterOfPosition(d.start ?? 0);
      out[name].push(`line ${line + 1}: ${text}`);
    }
    return out;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test('every golden record has its type in the table, and every row its golden file', () => {
  assert.deepEqual(goldenNames, Object.keys(RECORDS).sort());
});

test('every golden record type-checks against ui/src/lib/types.ts', () => {
  const errors = typeErrors(goldenNames);
  const failing = Object.entries(errors)
    .filter(([, list]) => list.length > 0)
    .map(([name, list]) => `${name}.json as ${RECORDS[name]}:\n  ${list.join('\n  ')}`);
  assert.deepEqual(failing, [], failing.join('\n'));
});

test('a field the types do not declare, or one of another type, fails', () => {
  // The check itself: a record changed on purpose must not pass.
  const dir = mkdtempSync(join(tmpdir(), 'dustpail-types-'));
  try {
    const types = join(ui, 'src/lib/types');
    const cases = [
      ['{ "total": 1, "free": 2 }', 0],
      ['{ "total": 1, "free": 2, "used": 3 }', 1],
      ['{ "total": 1, "free": "2" }', 1],
      ['{ "total": 1 }', 1],
    ];
    const files = cases.map(([json], i) => {
      const file = join(dir, `disk${i}.ts`);
      writeFileSync(file, `import type { Disk } from '${types}';\nexport const value: Disk = ${json};\n`);
      return file;
    });
    const program = ts.createProgram(files, compilerOptions());
    const counts = files.map((f) => ts.getPreEmitDiagnostics(program, program.getSourceFile(f)).length);
    assert.deepEqual(
      counts.map((c) => Math.min(c, 1)),
      cases.map(([, fails]) => fails),
    );
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
