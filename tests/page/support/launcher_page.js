'use strict';

// Runs the real launcher page in headless Chromium with a scripted stand-in for the host object
// and a clock that only moves when a test moves it.

const assert = require('node:assert/strict');
const { chromium } = require('playwright-core');
const { startPageServer } = require('./page_server');

const CHROMIUM_PATH = '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// Morning of a fixed day, so page log lines carry predictable time stamps.
const START_TIME = new Date(2025, 0, 15, 9, 30, 0);

const PATHS = {
  binary: '/usr/lib/veltrin/veltrin',
  config: '/root/.veltrin/config.toml',
  workspace: '/root/veltrin-workspace',
};

function stoppedStatus() {
  return { running: false, pid: null, veltrin_path: PATHS.binary, config_path: PATHS.config };
}

function runningStatus(pid) {
  return { running: true, pid, veltrin_path: PATHS.binary, config_path: PATHS.config };
}

function completeSetup(overrides) {
  return {
    needs_setup: false,
    has_config: true,
    config_path: PATHS.config,
    workspace_path: PATHS.workspace,
    provider_type: 'openrouter',
    password_enabled: false,
    veltrin_found: true,
    api_key_configured: true,
    ...overrides,
  };
}

function logEntry(timestamp, level, message) {
  return { timestamp, level, message };
}

// A host rejection carries one plain text, as the launcher's bridge sends it.
class Rejection {
  constructor(text) {
    this.text = text;
  }
}

// The native side as the page sees it: command handlers written in the test, the launcher's log
// list and output file, and a way to hold a reply until the test lets it go.
class StandInHost {
  constructor() {
    this.status = stoppedStatus();
    this.binaryStatus = { debug_exists: false, release_exists: true };
    this.setupState = completeSetup();
    this.logs = [];
    this.fileLines = null;
    this.nextPid = 4242;
    this.held = 0;
    this.handlers = new Map();

    this.handle('get_status', () => this.status);
    this.handle('get_binary_status', () => this.binaryStatus);
    this.handle('get_setup_state', () => this.setupState);
    this.handle('get_logs', () => this.logs.slice());
    this.handle('get_log_file_tail', (args) => this.fileTail(args || {}));
    this.handle('start_veltrin', () => {
      this.status = runningStatus(this.nextPid++);
      return this.status;
    });
    this.handle('stop_veltrin', () => {
      this.status = stoppedStatus();
      return this.status;
    });
    this.handle('restart_veltrin', () => {
      this.status = runningStatus(this.nextPid++);
      return this.status;
    });
    for (const command of ['open_web_ui', 'hide_to_tray', 'minimize_window']) this.handle(command, () => null);
  }

  handle(command, body) {
    this.handlers.set(command, body);
  }

  reject(command, text) {
    this.handle(command, () => new Rejection(text));
  }

  // The next call of `command` waits until the returned function is called with its reply.
  hold(command) {
    const body = this.handlers.get(command);
    let release;
    const released = new Promise((resolve) => (release = resolve));
    this.handle(command, async (args) => {
      this.handle(command, body);
      this.held += 1;
      const reply = await released;
      this.held -= 1;
      return reply === undefined ? body(args) : reply;
    });
    return release;
  }

  log(timestamp, level, message) {
    const entry = logEntry(timestamp, level, message);
    this.logs.push(entry);
    return entry;
  }

  fileTail({ limit = 250, offsetFromEnd = 0 }) {
    const lines = this.fileLines || [];
    const end = lines.length - offsetFromEnd;
    if (end <= 0) return [];
    return lines.slice(Math.max(0, end - limit), end);
  }

  async answer(command, args) {
    const body = this.handlers.get(command);
    if (!body) return { ok: false, error: `Command ${command} not found` };
    try {
      const value = await body(args);
      if (value instanceof Rejection) return { ok: false, error: value.text };
      return { ok: true, value: value === undefined ? null : value };
    } catch (err) {
      return { ok: false, error: String(err && err.message ? err.message : err) };
    }
  }
}

// Installed into the page before its own script: the host object, and a record of every call.
// `shape` says how the host offers its facilities: "flat" (invoke and listen at the top level, the
// window facility as a group), "grouped" (core, event and window groups) or "no-window".
function standInScript(shape) {
  const listeners = new Map();
  const record = { calls: [], pending: 0, violations: [] };
  record.emit = (name, payload) => {
    for (const handler of listeners.get(name) || []) handler({ payload });
  };
  Object.defineProperty(window, '__standIn', { value: record });
  document.addEventListener('securitypolicyviolation', (event) => {
    record.violations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
  const facilities = {
    invoke(command, args) {
      record.calls.push({ kind: 'invoke', name: command, args, argCount: arguments.length });
      record.pending += 1;
      return window.__veltrinStandInInvoke(command, args === undefined ? null : args).then((reply) => {
        record.pending -= 1;
        return reply.ok ? reply.value : Promise.reject(reply.error);
      });
    },
    listen(name, handler) {
      record.calls.push({ kind: 'listen', name });
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(handler);
      return Promise.resolve(() => {
        const list = listeners.get(name) || [];
        const at = list.indexOf(handler);
        if (at >= 0) list.splice(at, 1);
      });
    },
    window: {
      getCurrentWindow() {
        return {
          startDragging() {
            record.calls.push({ kind: 'drag' });
            return Promise.reject('window.start_dragging not allowed');
          },
        };
      },
    },
  };
  if (shape === 'grouped') {
    window.__VELTRIN__ = {
      core: { invoke: facilities.invoke },
      event: { listen: facilities.listen },
      window: facilities.window,
    };
  } else if (shape === 'no-window') {
    window.__VELTRIN__ = { invoke: facilities.invoke, listen: facilities.listen };
  } else {
    window.__VELTRIN__ = facilities;
  }
}

// Rows are a fractional number of pixels high, so a kept position may differ by rounding.
function assertSameRowInView(actual, expected) {
  assert.ok(actual && expected, 'the list shows rows');
  assert.equal(actual.message, expected.message);
  assert.ok(Math.abs(actual.offset - expected.offset) < 1, `row moved from ${expected.offset} to ${actual.offset}`);
}

class LauncherPage {
  constructor(context, page, host) {
    this.context = context;
    this.page = page;
    this.host = host;
    this.problems = [];
    this.warnings = [];
  }

  // Waits until every host reply the page is waiting for has arrived and been acted on, except
  // the replies the test holds on purpose.
  async settle() {
    let quietRounds = 0;
    for (let round = 0; round < 2000; round += 1) {
      const pending = await this.page.evaluate(() => window.__standIn.pending);
      quietRounds = pending === this.host.held ? quietRounds + 1 : 0;
      if (quietRounds >= 2) return;
      await new Promise((resolve) => setTimeout(resolve, 2));
    }
    throw new Error('host calls did not settle');
  }

  async advance(ms) {
    await this.page.clock.runFor(ms);
    await this.settle();
  }

  async emit(name, payload) {
    await this.page.evaluate(([event, data]) => window.__standIn.emit(event, data), [name, payload]);
    await this.settle();
  }

  async emitMany(name, payloads) {
    await this.page.evaluate(([event, list]) => {
      for (const data of list) window.__standIn.emit(event, data);
    }, [name, payloads]);
    await this.settle();
  }

  async click(selector) {
    await this.page.click(selector);
    await this.settle();
  }

  // Every host call so far, as "invoke name" / "listen name" / "drag".
  async calls() {
    return this.page.evaluate(() => window.__standIn.calls);
  }

  async invokedNames() {
    const calls = await this.calls();
    return calls.filter((call) => call.kind === 'invoke').map((call) => call.name);
  }

  async text(selector) {
    return this.page.textContent(selector);
  }

  async isHidden(selector) {
    return this.page.$eval(selector, (el) => el.classList.contains('hidden'));
  }

  async isDisabled(selector) {
    return this.page.$eval(selector, (el) => el.disabled);
  }

  async logRows() {
    return this.page.$$eval('#log-container > .log-entry', (rows) =>
      rows.map((row) => ({
        time: row.children[0].textContent,
        level: row.children[1].textContent,
        levelClass: row.children[1].className,
        message: row.children[2].textContent,
      })),
    );
  }

  async logMessages() {
    return (await this.logRows()).map((row) => row.message);
  }

  // The first row the list shows, and how far its top sits from the list's top edge.
  async firstVisibleRow() {
    return this.page.$eval('#log-container', (list) => {
      const top = list.getBoundingClientRect().top;
      for (const row of list.children) {
        const rect = row.getBoundingClientRect();
        if (rect.bottom > top) return { message: row.children[2].textContent, offset: rect.top - top };
      }
      return null;
    });
  }

  async expandLogs() {
    if ((await this.text('#btn-toggle-logs')).startsWith('Show logs')) await this.click('#btn-toggle-logs');
  }

  async close() {
    const violations = await this.page.evaluate(() => window.__standIn.violations).catch(() => []);
    await this.context.close();
    return [...this.problems, ...violations.map((v) => `policy violation: ${v}`)];
  }
}

// One browser and one page server per test file; each test gets its own context and page.
class PageSession {
  async start() {
    this.server = await startPageServer();
    this.browser = await chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, args: CHROMIUM_ARGS });
  }

  async stop() {
    if (this.browser) await this.browser.close();
    if (this.server) await this.server.close();
  }

  // `prepare(host)` runs before the page loads, so boot already sees the scripted host;
  // `beforeScript(beforeScriptArg)` runs in the page before the page's own script.
  async open({ width = 700, height = 620, shape = 'flat', prepare, beforeScript, beforeScriptArg } = {}) {
    const host = new StandInHost();
    if (prepare) await prepare(host);
    const context = await this.browser.newContext({ viewport: { width, height } });
    const page = await context.newPage();
    const launcher = new LauncherPage(context, page, host);
    page.on('pageerror', (err) => launcher.problems.push(`page error: ${err.message}`));
    page.on('console', (message) => {
      if (message.type() === 'error') launcher.problems.push(`console error: ${message.text()}`);
    });
    await page.exposeBinding('__veltrinStandInInvoke', (_source, command, args) => host.answer(command, args));
    page.on('console', (message) => {
      if (message.type() === 'warning') launcher.warnings.push(message.text());
    });
    await page.addInitScript(standInScript, shape);
    if (beforeScript) await page.addInitScript(beforeScript, beforeScriptArg);
    // Installed early and paused at the start time: no timer of the page runs unless the test
    // moves the clock. The clock runs in real time until the pause, which on a loaded machine can
    // take seconds, and a pause in its past would fail.
    await page.clock.install({ time: new Date(START_TIME.getTime() - 10 * 60 * 1000) });
    await page.clock.pauseAt(START_TIME);
    await page.goto(this.server.url);
    await launcher.settle();
    return launcher;
  }
}

// Registers the session with node:test hooks and closes each page after its test, failing the
// test on page errors, console errors or policy violations.
function usePageSession(test) {
  const session = new PageSession();
  const open = [];
  test.before(() => session.start());
  test.after(() => session.stop());
  test.afterEach(async () => {
    const problems = [];
    while (open.length) problems.push(...(await open.pop().close()));
    if (problems.length) throw new Error(problems.join('\n'));
  });
  return {
    async open(options) {
      const launcher = await session.open(options);
      open.push(launcher);
      return launcher;
    },
  };
}

module.exports = {
  assertSameRowInView,
  usePageSession,
  PATHS,
  completeSetup,
  logEntry,
  runningStatus,
  stoppedStatus,
};
