// Waits with a limit: every wait of the tests ends, and one that runs out says what it
// waited for and what it saw.

// How long a test waits for anything the program does: enough on a loaded two-core machine.
export const LIMIT = 60_000;

const shown = (value) => {
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
};

// Asks until the answer is not empty (an array) or true, for up to `limit` ms; then fails
// saying what it waited for (`what`, else the question's own text) and what it saw (`saw()`,
// else the last answer).
export async function until(ask, { limit = LIMIT, what = String(ask), saw = null } = {}) {
  const end = Date.now() + limit;
  for (;;) {
    const answer = await ask();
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
