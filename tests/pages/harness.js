'use strict';
// Shared fixture for the configuration window page tests: serves src/ui/pages over
// 127.0.0.1, drives Debian's Chromium through playwright-core, and injects a fake
// window.velmoraShell that records every call and answers from a per-command script.

const http = require('node:http');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const PAGES_DIR = path.resolve(__dirname, '../../src/ui/pages');
const CHROMIUM = process.env.VELMORA_CHROMIUM || '/usr/bin/chromium';
const WAIT_MS = 15000;

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
};

function startServer() {
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
    const file = path.join(PAGES_DIR, name);
    if (!file.startsWith(PAGES_DIR + path.sep) || !fs.existsSync(file)) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
    res.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

// Runs in the page before its own script. `script` maps a command to how it answers:
//   {result: v}  resolve with v      {error: v}  reject with v
//   {defer: true} keep the call open until the test settles it
//   {icons: 'auto'} (get_app_icons) an SVG data URL per path, null for paths with "noicon"
// Commands without a row reject with "unknown command".
function fakeShellInit(opts) {
  const calls = [];
  const pending = [];
  const listeners = {};
  let script = opts.script || {};
  function iconFor(p) {
    if (p.indexOf('noicon') !== -1) return null;
    let hue = 0;
    for (let i = 0; i < p.length; i++) hue = (hue * 31 + p.charCodeAt(i)) % 360;
    const svg = "<svg xmlns='http://www.w3.org/2000/svg' width='32' height='32'>" +
      "<rect width='32' height='32' rx='7' fill='hsl(" + hue + ",80%,55%)'/>" +
      "<circle cx='16' cy='16' r='8' fill='white' fill-opacity='0.8'/></svg>";
    return 'data:image/svg+xml;base64,' + btoa(svg);
  }
  const bridge = {
    calls,
    pending,
    listeners,
    setScript(command, row) { script = Object.assign({}, script, { [command]: row }); },
    settle(index, how, value) {
      const call = pending[index];
      if (!call || call.done) throw new Error('no open call ' + index);
      call.done = true;
      if (how === 'resolve') call.resolve(value); else call.reject(value);
    },
    openCalls(command) {
      return pending.filter((c) => !c.done && (!command || c.command === command)).map((c) => pending.indexOf(c));
    },
    emit(event, payload) {
      (listeners[event] || []).forEach((h) => h({ event, payload }));
    },
  };
  window.__bridge = bridge;
  if (opts.localStorage !== undefined && !sessionStorage.getItem('__seeded')) {
    sessionStorage.setItem('__seeded', '1');
    if (opts.localStorage === null) localStorage.removeItem('velmora_sync_layout');
    else localStorage.setItem('velmora_sync_layout', opts.localStorage);
  }
  if (opts.noShell) return;
  const shell = {
    invoke(command, args) {
      calls.push({ command, args: JSON.parse(JSON.stringify(args === undefined ? null : args)) });
      const row = script[command];
      return new Promise((resolve, reject) => {
        if (!row) reject('unknown command ' + command);
        else if (row.defer) pending.push({ command, args, resolve, reject, done: false });
        else if (row.icons === 'auto') resolve(args.paths.map((p) => ({ path: p, icon: iconFor(p) })));
        else if ('error' in row) reject(row.error);
        else resolve(row.result);
      });
    },
  };
  if (!opts.noListen) {
    shell.listen = function (event, handler) {
      (listeners[event] = listeners[event] || []).push(handler);
      return Promise.resolve(() => {});
    };
  }
  window.velmoraShell = shell;
}

class Harness {
  async start() {
    this.server = await startServer();
    this.browser = await chromium.launch({
      executablePath: CHROMIUM,
      headless: true,
      args: [
        '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--no-first-run',
      ],
      // playwright-core gives every launch a fresh temporary user-data-dir of its own.
    });
    this.url = `http://127.0.0.1:${this.server.address().port}/index.html`;
  }

  async stop() {
    if (this.browser) await this.browser.close();
    if (this.server) await new Promise((r) => this.server.close(r));
  }

  // Opens the page in a fresh context. opts: script, localStorage (text or null),
  // noShell, noListen, clock (install fake timers), hidden (the window is hidden at load),
  // speech (the shell's native announcer is there; what it is handed is in window.__said),
  // waitLoaded (default true).
  async open(opts = {}) {
    const context = await this.browser.newContext({ viewport: { width: 1100, height: 630 } });
    const page = await context.newPage();
    page.setDefaultTimeout(WAIT_MS);
    page.consoleLines = [];
    page.dialogs = [];
    page.pageErrors = [];
    page.on('console', (m) => page.consoleLines.push({ type: m.type(), text: m.text() }));
    page.on('pageerror', (e) => page.pageErrors.push(String(e)));
    page.on('dialog', async (d) => {
      page.dialogs.push({ type: d.type(), message: d.message() });
      await d.accept();
    });
    if (opts.clock) {
      // Paused, so page timers move only when a test runs the clock.
      await page.clock.install({ time: new Date('2024-05-01T10:00:00Z') });
      await page.clock.pauseAt(new Date('2024-05-01T10:00:01Z'));
    }
    const script = Object.assign({
      get_device_status: { result: false },
      load_layout_from_pc: { error: 'No saved layout on this PC yet.' },
      save_layout_to_pc: { result: null },
      list_installed_apps: { result: [] },
      get_app_icons: { icons: 'auto' },
    }, opts.script || {});
    if (opts.hidden) {
      // The window is already hidden when the page loads (a start at login).
      await page.addInitScript(() => {
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
      });
    }
    if (opts.speech) {
      await page.addInitScript(() => {
        window.__said = [];
        window.webkit = { messageHandlers: { velmoraAnnounce: { postMessage: (text) => window.__said.push(text) } } };
      });
    }
    await page.addInitScript(fakeShellInit, {
      script,
      localStorage: opts.localStorage,
      noShell: !!opts.noShell,
      noListen: !!opts.noListen,
    });
    await page.goto(this.url);
    if (opts.waitLoaded !== false) await waitGridLoaded(page);
    page.closeAll = () => context.close();
    return page;
  }
}

async function waitGridLoaded(page) {
  await page.waitForFunction(() => document.querySelectorAll('#keyGrid .key-tile').length === 9);
}

async function calls(page, command) {
  return page.evaluate((c) => window.__bridge.calls.filter((x) => !c || x.command === c), command);
}

async function waitCalls(page, command, count) {
  await page.waitForFunction(
    ([c, n]) => window.__bridge.calls.filter((x) => x.command === c).length >= n, [command, count]);
  return calls(page, command);
}

async function openCalls(page, command) {
  return page.evaluate((c) => window.__bridge.openCalls(c), command);
}

async function waitOpenCalls(page, command, count) {
  await page.waitForFunction(
    ([c, n]) => window.__bridge.openCalls(c).length >= n, [command, count]);
  return openCalls(page, command);
}

async function settle(page, index, how, value) {
  await page.evaluate(([i, h, v]) => window.__bridge.settle(i, h, v), [index, how, value]);
}

async function tileTexts(page) {
  return page.$$eval('#keyGrid .key-tile', (tiles) => tiles.map((t) => ({
    index: t.querySelector('.key-index').textContent,
    badge: t.querySelector('.badge').textContent,
    label: t.querySelector('.key-label').textContent,
    kind: (t.className.match(/type-(\w+)/) || [])[1],
    selected: t.classList.contains('selected'),
  })));
}

async function setHidden(page, hidden) {
  await page.evaluate((h) => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
}

// Saves through the page's own button and answers the text sent as keymaps.json.
async function saveViaButton(page) {
  const before = (await calls(page, 'save_layout_to_pc')).length;
  await page.click('#saveBtn');
  const sent = await waitCalls(page, 'save_layout_to_pc', before + 1);
  await page.waitForFunction(() => !document.getElementById('saveBtn').disabled);
  return sent[before].args.jsonData;
}

// An entry as the page holds it, application name included: what a save writes to the
// page's local copy.
async function keptEntry(page, layer, key) {
  await saveViaButton(page);
  const copy = await page.evaluate(() => localStorage.getItem('velmora_sync_layout'));
  return JSON.parse(copy)[layer][key];
}

// Builds a layout object whose entries come from `cells` ("l.k" -> entry).
function layoutWith(cells) {
  const layout = {};
  for (let l = 0; l < 9; l++) {
    layout[l] = {};
    for (let k = 0; k < 9; k++) layout[l][k] = { type: 'empty', value: '' };
  }
  for (const [where, entry] of Object.entries(cells)) {
    const [l, k] = where.split('.');
    layout[l][k] = entry;
  }
  return layout;
}

// The file format written independently of JSON.stringify: two-space indentation, one
// member per line, "type" then "value", no line feed at the end.
function expectedFile(cells) {
  const str = (s) => JSON.stringify(s);
  const lines = ['{'];
  for (let l = 0; l < 9; l++) {
    lines.push(`  "${l}": {`);
    for (let k = 0; k < 9; k++) {
      const e = cells[`${l}.${k}`] || { type: 'empty', value: '' };
      lines.push(`    "${k}": {`);
      lines.push(`      "type": ${str(e.type)},`);
      if (Array.isArray(e.value)) {
        if (e.value.length === 0) lines.push('      "value": []');
        else {
          lines.push('      "value": [');
          e.value.forEach((v, i) => lines.push(`        ${str(v)}${i < e.value.length - 1 ? ',' : ''}`));
          lines.push('      ]');
        }
      } else {
        lines.push(`      "value": ${str(e.value)}`);
      }
      lines.push(`    }${k < 8 ? ',' : ''}`);
    }
    lines.push(`  }${l < 8 ? ',' : ''}`);
  }
  lines.push('}');
  return lines.join('\n');
}

function screenshotDir() {
  const dir = process.env.VELMORA_SCREENSHOT_DIR || path.join(os.tmpdir(), 'velmora-page-screenshots');
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

module.exports = {
  Harness, waitGridLoaded, calls, waitCalls, openCalls, waitOpenCalls, settle, tileTexts,
  setHidden, layoutWith, screenshotDir, saveViaButton, keptEntry, expectedFile, WAIT_MS,
};
