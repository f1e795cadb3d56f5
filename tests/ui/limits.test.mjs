// Every question the tests put has a limit of its own: a request that is never answered fails
// its test with a sentence naming the request, instead of holding the run until its end.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launch } from './support/browser.mjs';
import { until, within } from './support/wait.mjs';

const never = () => new Promise(() => {});

// How long a failing question took to fail, and its sentence.
async function failure(promise) {
  const started = Date.now();
  const error = await promise.then(
    () => assert.fail('it was answered'),
    (e) => e,
  );
  return { seconds: (Date.now() - started) / 1000, message: error.message };
}

test('a wait whose question is never answered fails, naming the question', { timeout: 20_000 }, async () => {
  const { message } = await failure(until(async () => (await never()).ready, { limit: 200, each: 300 }));
  assert.match(message, /^Waited 0\.3 s for an answer to async \(\) => \(await never\(\)\)\.ready\.$/);
  const named = await failure(until(never, { limit: 200, each: 300, what: 'the list' }));
  assert.match(named.message, /^Waited 0\.3 s for an answer to \(\) => new Promise\(\(\) => \{\}\) \(waiting for the list\)\.$/);
});

test('a question answered after the wait ran out still counts, as before: the question gets longer than the wait', { timeout: 20_000 }, async () => {
  const answer = await until(
    async () => {
      await new Promise((ok) => setTimeout(ok, 300));
      return 'here';
    },
    { limit: 100 },
  );
  assert.equal(answer, 'here');
});

let browser;
before(async () => (browser = await launch({ answerLimit: 5000 })));
after(async () => browser?.close());

test("a page's script that never settles fails, naming the script and the page", { timeout: 30_000 }, async () => {
  const page = await browser.context.newPage();
  try {
    await page.setContent('<p>here</p>');
    assert.equal(await page.evaluate(() => 1 + 1), 2);
    assert.equal(await page.$eval('p', (p) => p.textContent), 'here');
    const script = await failure(page.evaluate(() => new Promise(() => {})));
    assert.match(script.message, /^Waited 5 s for the answer of about:blank to evaluate\(\(\) => new Promise\(\(\) => \{\}\)\)\.$/);
    const query = await failure(page.$eval('p', (p) => new Promise(() => p)));
    assert.match(query.message, /^Waited 5 s for the answer of about:blank to \$eval\("p", \(p\) => new Promise\(\(\) => p\)\)\.$/);
  } finally {
    await within(page.close(), 'the page to close');
  }
});
