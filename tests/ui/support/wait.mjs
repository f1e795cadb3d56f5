// Waits with a limit: every wait of the tests ends, and one that runs out says what it
// waited for and what it saw.

// How long a test waits for anything the program does: enough on a loaded two-core machine.
export const LIMIT = 60_000;

// How long one question gets to be answered: a request to cmdhost (a scan of the test's
// projects on a loaded two-core machine, say), a script or a clock step in a page.
export const ANSWER_LIMIT = 2 * LIMIT;

const shown = (value) => {
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
};

// Asks until the answer is not empty (an array) or true, for up to `limit` ms; then fails
// saying what it waited for (`what`, else the question's own text) and what it saw (`saw()`,
// else the last answer). One question that isn't answered within `each` ms fails too, naming
// the question: the wait can't look at its clock while a question hangs. By default a question
// gets the whole wait, and at least a little longer than a request to cmdhost or a page does, so
// that a request's own sentence comes first.
export async function until(ask, { limit = LIMIT, what = String(ask), saw = null, each = Math.max(limit, ANSWER_LIMIT + 10_000) } = {}) {
  const end = Date.now() + limit;
  const code = String(ask).replace(/\s+/g, ' ').slice(0, 300);
  const question = what === String(ask) ? code : `${code} (waiting for ${what})`;
  for (;;) {
    const answer = await within(
      Promise.resolve().then(() => ask()),
      `an answer to ${question}`,
      { limit: each },
    );
    if (Array.isArray(answer) ? answer.length > 0 : answer) return answer;
    if (Date.now() >= end) {
      const seen = saw ? await saw() : shown(answer);
      throw new Error(`Waited ${limit / 1000} s for ${what}; saw ${seen}.`);
    }
    await new Promise((ok) => setTimeout(ok, 50));
  }
}

// What `promise` gives, once it settles within `limit` ms; else fails saying what it waited
// for (`what`) and what it saw (`saw()`, when given).
export async function within(promise, what, { limit = LIMIT, saw = null } = {}) {
  let timer;
  const late = new Promise((_, fail) => {
    timer = setTimeout(() => fail(new Error(`Waited ${limit / 1000} s for ${what}${saw ? `; saw ${saw()}` : ''}.`)), limit);
  });
  try {
    return await Promise.race([promise, late]);
  } finally {
    clearTimeout(timer);
  }
}
