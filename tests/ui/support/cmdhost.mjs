// Drives tools/cmdhost over its JSON-lines protocol: requests as a window, the
// events it sends, and the control lines that answer confirmations and dialogs
// and move its clock.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { cmdhost } from './paths.mjs';
import { ANSWER_LIMIT, within } from './wait.mjs';

// cmdhost gets ANSWER_LIMIT to answer a request or send an awaited event.

export class CmdHost {
  constructor(child) {
    this.child = child;
    this.next = 1;
    this.waiting = new Map();
    this.eventHandlers = [];
    this.events = [];
    this.stderr = '';
    this.exited = new Promise((ok) => child.once('exit', (code, signal) => ok({ code, signal })));
    child.stderr.on('data', (d) => (this.stderr += d));
    createInterface({ input: child.stdout }).on('line', (line) => this.#onLine(line));
    this.exited.then(() => {
      for (const { fail } of this.waiting.values()) fail(new Error(`cmdhost ended: ${this.stderr.trim()}`));
      this.waiting.clear();
    });
  }

  // One command host with its own HOME and state folder.
  // `args`: cmdhost's options (`--tools DIR`, `--model-port N`, `--push-into BARE`, an updater section).
  static start({ home, state, env = {}, args = [] }) {
    const child = spawn(cmdhost, args, {
      // Jobs keep normal priority: at nice 10 on a busy machine they would wait on the load.
      env: { PATH: process.env.PATH, LANG: 'C.UTF-8', HOME: home, DUSTPAIL_STATE: state, DUSTPAIL_BACKGROUND_PRIORITY: 'normal', ...env },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    return new CmdHost(child);
  }

  #onLine(line) {
    if (!line.trim()) return;
    const msg = JSON.parse(line);
    if (msg.event !== undefined) {
      this.events.push(msg);
      for (const h of this.eventHandlers) h(msg);
      return;
    }
    const entry = this.waiting.get(msg.id);
    if (!entry) return;
    this.waiting.delete(msg.id);
    entry.ok(msg);
  }

  #send(fields) {
    const id = String(this.next++);
    const line = JSON.stringify({ id, ...fields });
    const answered = new Promise((ok, fail) => {
      this.waiting.set(id, { ok, fail });
      this.child.stdin.write(`${line}\n`);
    });
    return within(answered, `cmdhost's answer to ${line}`, { limit: ANSWER_LIMIT, saw: () => this.#seen() }).finally(() =>
      this.waiting.delete(id),
    );
  }

  // What cmdhost sent lately, for a wait that ran out.
  #seen() {
    const events = this.events.slice(-5).map((e) => e.event);
    return `its last events ${JSON.stringify(events)}${this.stderr.trim() ? ` and on its standard error: ${this.stderr.trim().slice(-500)}` : ''}`;
  }

  // The whole reply: {ok: true, value} or {ok: false, error}.
  async request(window, cmd, args = {}) {
    const { id: _, ...reply } = await this.#send({ window, cmd, args });
    return reply;
  }

  async control(control, fields = {}) {
    const reply = await this.#send({ control, ...fields });
    if (!reply.ok) throw new Error(`control ${control} refused: ${reply.error}`);
    return reply.value;
  }

  confirm(answer) {
    return this.control('confirm', { answer });
  }

  release(answer) {
    return this.control('release', { answer });
  }

  dialog(answer) {
    return this.control('dialog', { answer });
  }

  advance(seconds) {
    return this.control('advance', { seconds });
  }

  log() {
    return this.control('log');
  }

  onEvent(handler) {
    this.eventHandlers.push(handler);
  }

  // Resolves with the first event of that name from now on (or already seen when
  // `seen` is true); fails when none comes within `limit` ms.
  nextEvent(name, { seen = false, limit = ANSWER_LIMIT } = {}) {
    const past = seen && this.events.find((e) => e.event === name);
    if (past) return Promise.resolve(past);
    let h;
    const sent = new Promise((ok) => {
      h = (e) => {
        if (e.event === name) ok(e);
      };
      this.eventHandlers.push(h);
    });
    return within(sent, `cmdhost's ${name} event`, { limit, saw: () => this.#seen() }).finally(() => {
      this.eventHandlers.splice(this.eventHandlers.indexOf(h), 1);
    });
  }

  async close() {
    this.child.stdin.end();
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 10_000);
    await this.exited;
    clearTimeout(timer);
  }
}
