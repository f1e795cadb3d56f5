import assert from 'node:assert/strict';
import { test } from 'node:test';
import { load } from './support/bundle.mjs';

const f = await load(`export * from './lib/format';`);

const NOW = Date.parse('2025-06-15T12:00:00Z');
const ago = (seconds) => new Date(NOW - seconds * 1000).toISOString();
const DAY = 86400;

test('size text', () => {
  const cases = [
    [-5, '0 KB'],
    [0, '0 KB'],
    [1, '1 KB'],
    [499, '1 KB'],
    [1500, '2 KB'],
    [999_499, '999 KB'],
    [999_999, '1000 KB'],
    [1_000_000, '1 MB'],
    [1_500_000, '2 MB'],
    [999_999_999, '1000 MB'],
    [1_000_000_000, '1.0 GB'],
    [1_150_000_000, '1.2 GB'],
    [1_250_000_000, '1.3 GB'],
    [1_249_999_999, '1.2 GB'],
    [99_940_000_000, '99.9 GB'],
    [99_960_000_000, '100.0 GB'],
    [100_000_000_000, '100 GB'],
    [100_500_000_000, '101 GB'],
    [2_345_600_000_000, '2346 GB'],
  ];
  for (const [bytes, want] of cases) assert.equal(f.sizeText(bytes), want, `${bytes} bytes`);
});

test('count text', () => {
  const cases = [
    [1, 'copy', '1 copy'],
    [2, 'copy', '2 copies'],
    [0, 'project', '0 projects'],
    [1, 'project', '1 project'],
    [2, 'day', '2 days'],
    [2, 'key', '2 keys'],
    [2, 'process', '2 processes'],
    [3, 'alias', '3 aliases'],
    [1, 'process', '1 process'],
  ];
  for (const [n, noun, want] of cases) assert.equal(f.countText(n, noun), want);
});

test('time-ago text', () => {
  const cases = [
    [null, 'never'],
    [undefined, 'never'],
    ['', 'never'],
    ['not a date', 'never'],
    [ago(-30), 'just now'],
    [ago(0), 'just now'],
    [ago(59), 'just now'],
    [ago(60), '1 min ago'],
    [ago(90), '2 min ago'],
    [ago(3599), '60 min ago'],
    [ago(3600), '1 h ago'],
    [ago(5400), '2 h ago'],
    [ago(86399), '24 h ago'],
    [ago(DAY), '1 day ago'],
    [ago(59 * DAY), '59 days ago'],
    [ago(60 * DAY), '2 months ago'],
    [ago(400 * DAY), '13 months ago'],
  ];
  for (const [when, want] of cases) assert.equal(f.timeAgo(when, NOW), want, String(when));
});

test('short age', () => {
  const cases = [
    [null, '–'],
    [ago(0), '1 min'],
    [ago(29), '1 min'],
    [ago(150), '3 min'],
    [ago(3599), '60 min'],
    [ago(3600), '1 h'],
    [ago(86399), '24 h'],
    [ago(DAY), '1 d'],
    [ago(59 * DAY), '59 d'],
    [ago(60 * DAY), '2 mo'],
    [ago(729 * DAY), '24 mo'],
    [ago(730 * DAY), '2 y'],
    [ago(3000 * DAY), '8 y'],
  ];
  for (const [when, want] of cases) assert.equal(f.shortAge(when, NOW), want, String(when));
});

test('uptime text', () => {
  const cases = [
    [0, '0m'],
    [59, '0m'],
    [60, '1m'],
    [12 * 60 + 30, '12m'],
    [3600, '1h 0m'],
    [5 * 3600 + 12 * 60, '5h 12m'],
    [86399, '23h 59m'],
    [86400, '1d 0h'],
    [2 * 86400 + 5 * 3600 + 59 * 60, '2d 5h'],
  ];
  for (const [secs, want] of cases) assert.equal(f.uptimeText(secs), want, `${secs} s`);
});

test('home-relative path: by the real home folder only', () => {
  const cases = [
    // [path, home, shown]
    ['/Users/ada/code/app', '/Users/ada', '~/code/app'],
    ['/Users/ada', '/Users/ada', '~'],
    ['/Users/ada/', '/Users/ada', '~/'],
    ['/home/ada/code/app', '/home/ada', '~/code/app'],
    ['/home/ada', '/home/ada', '~'],
    // Another user's home is theirs, not "~".
    ['/home/bob/code/app', '/home/ada', '/home/bob/code/app'],
    ['/Users/bob/app', '/Users/ada', '/Users/bob/app'],
    ['/home/adam/app', '/home/ada', '/home/adam/app'],
    // A home outside /home or /Users.
    ['/srv/people/ada/code/app', '/srv/people/ada', '~/code/app'],
    ['/tmp/dp-world/home/code', '/tmp/dp-world/home', '~/code'],
    ['/home/ada/code', '/srv/people/ada', '/home/ada/code'],
    ['/Volumes/Work/app', '/home/ada', '/Volumes/Work/app'],
    ['relative/home/ada', '/home/ada', 'relative/home/ada'],
    // The root as home holds every absolute path.
    ['/work/app', '/', '~/work/app'],
    // No home known yet: every path whole.
    ['/home/ada/code/app', null, '/home/ada/code/app'],
    ['/home/ada/code/app', '', '/home/ada/code/app'],
  ];
  for (const [path, home, want] of cases) assert.equal(f.homePath(path, home), want, `${path} in ${home}`);
});

test('trigger text', () => {
  const cases = [
    ['fix', undefined, ';fix'],
    ['fix', null, ';fix'],
    ['fix', '', ';fix'],
    [';fix', ';', ';fix'],
    [':fix', ';', ';fix'],
    [';;fix', ';', ';;fix'],
    ['fix', '//', '//fix'],
    [':smile', '::', '::smile'],
  ];
  for (const [trigger, prefix, want] of cases) assert.equal(f.triggerText(trigger, prefix), want);
});

test('date text', () => {
  assert.equal(f.dateText(null), '?');
  assert.equal(f.dateText('garbage'), '?');
  const text = f.dateText('2024-03-05T12:00:00Z');
  assert.match(text, /2024/);
  assert.match(text, /\b5\b/);
});

test('size parts and folder sizes', () => {
  const GB = 1_000_000_000;
  assert.deepEqual(f.sizeParts(4_500_000_000), ['4.5', 'GB']);
  assert.deepEqual(f.sizeParts(120 * GB), ['120', 'GB']);
  assert.deepEqual(f.sizeParts(0), ['0', 'KB']);
  assert.deepEqual([f.folderSize(999_999), f.folderSize(1_000_000), f.folderSize(0)], ['< 1 MB', '1 MB', '< 1 MB']);
});

test('folder and worktree counts, names and more', () => {
  const counts = [
    [1, 0, '1 folder'],
    [2, 1, '2 folders and 1 worktree'],
    [0, 3, '3 worktrees'],
    [0, 0, ''],
  ];
  for (const [folders, worktrees, want] of counts) assert.equal(f.folderAndTreeCounts(folders, worktrees), want);
  const names = [
    [['a', 'b', 'c'], undefined, undefined, 'a, b, c'],
    [['a', 'b', 'c'], 3, 2, 'a, b, c and 2 more'],
    [['a', 'b', 'c', 'd', 'e'], 3, 0, 'a, b, c and 2 more'],
    [['a', 'b', 'c'], 2, 0, 'a, b and 1 more'],
    [['a'], 2, 0, 'a'],
  ];
  for (const [list, shown, more, want] of names) assert.equal(f.namesAndMore(list, shown, more), want, JSON.stringify([list, shown, more]));
});

test('minutes text', () => {
  const cases = [
    [0, '0 m'],
    [59, '59 m'],
    [60, '1 h'],
    [125, '2 h 5 m'],
    [599, '9 h 59 m'],
    [600, '10 h'],
    [605, '10 h'],
  ];
  for (const [minutes, want] of cases) assert.equal(f.minutesText(minutes), want, String(minutes));
});

test('big numbers', () => {
  const cases = [
    [0, '0'],
    [9_999, (9_999).toLocaleString()],
    [10_000, '10K'],
    [12_345, '12K'],
    [999_499, '999K'],
    [1_000_000, '1.0M'],
    [3_450_000, '3.5M'],
    [1_000_000_000, '1.0B'],
    [2_340_000_000, '2.3B'],
  ];
  for (const [n, want] of cases) assert.equal(f.bigNumber(n), want, String(n));
});

test('hour words', () => {
  const cases = [
    [0, 'midnight'],
    [1, '1 am'],
    [11, '11 am'],
    [12, 'noon'],
    [13, '1 pm'],
    [23, '11 pm'],
  ];
  for (const [hour, want] of cases) assert.equal(f.hourWord(hour), want, String(hour));
});
