'use strict';
// The pages over the WebView2 host's transport: no injected shell object, only a stand-in
// chrome.webview that plays the host (web messages out, message events and the delivering
// script back), so the requests' ids, their answers and the ready message are the page's own.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Harness } = require('./harness');

const h = new Harness();
before(() => h.start());
after(() => h.stop());

// Runs in the page before its scripts: records what the page posts; the test answers.
function standInWebView() {
  const posted = [];
  const handlers = [];
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage(message) {
      // The host receives JSON: what cannot become JSON never leaves the page.
      posted.push(JSON.parse(JSON.stringify(message)));
    },
    addEventListener(type, handler) {
      if (type === 'message') handlers.push(handler);
    },
    removeEventListener() {},
  };
  window.__host = {
    posted,
    // What the host's PostWebMessageAsJson makes of an answer.
    answer(id, answer) {
      for (const handler of handlers) handler({ data: { id, answer: JSON.stringify(answer) }, source: window.chrome.webview });
    },
    raw(data) {
      for (const handler of handlers) handler({ data, source: window.chrome.webview });
    },
  };
}

async function open(page) {
  const context = await h.browser.newContext({ viewport: { width: 1100, height: 630 } });
  const tab = await context.newPage();
  tab.errors = [];
  tab.on('pageerror', (e) => tab.errors.push(String(e)));
  await tab.addInitScript(standInWebView);
  await tab.goto(h.url.replace('index.html', page));
  tab.closeAll = () => context.close();
  return tab;
}

const posted = (tab) => tab.evaluate(() => window.__host.posted);
const requests = async (tab, command) => (await posted(tab)).filter((m) => m.command === command);

test('each request carries its own id and settles with the answer that names it', async () => {
  const tab = await open('index.html');
  await tab.waitForFunction(() => window.__host.posted.some((m) => m.command === 'load_layout_from_pc'));
  const [load] = await requests(tab, 'load_layout_from_pc');
  assert.deepEqual(load.args, {});
  // Two requests of the test's own, answered in the other order than asked.
  await tab.evaluate(() => {
    window.__results = {};
    for (const name of ['first', 'second']) {
      window.velmoraShell.invoke('get_app_icons', { paths: [name] }).then(
        (v) => { window.__results[name] = v; }, (e) => { window.__results[name] = 'rejected: ' + e; });
    }
  });
  const icons = await requests(tab, 'get_app_icons');
  assert.equal(new Set([load.id, ...icons.map((m) => m.id)]).size, 3, 'three requests, three ids');
  await tab.evaluate(([a, b]) => {
    window.__host.answer(b.id, { ok: false, error: 'second failed' });
    window.__host.answer(a.id, { ok: true, value: ['first answer'] });
  }, icons);
  await tab.waitForFunction(() => Object.keys(window.__results).length === 2);
  assert.deepEqual(await tab.evaluate(() => window.__results),
    { first: ['first answer'], second: 'rejected: second failed' });

  // The page's own start: the layout's answer fills the grid, then the status poll asks.
  const layout = { 0: { 0: { type: 'print', value: 'from the file' } } };
  await tab.evaluate(({ id, text }) => window.__host.answer(id, { ok: true, value: text }),
    { id: load.id, text: JSON.stringify(layout) });
  await tab.waitForFunction(() => document.querySelectorAll('#keyGrid .key-tile').length === 9);
  assert.match(await tab.locator('#keyGrid .key-tile').first().textContent(), /from th/, 'the tile shows the text of the file (cut to fit)');
  await tab.waitForFunction(() => window.__host.posted.some((m) => m.command === 'get_device_status'));
  const [status] = await requests(tab, 'get_device_status');
  await tab.evaluate((id) => window.__host.answer(id, { ok: true, value: true }), status.id);
  await tab.waitForFunction(() => document.getElementById('statusPill').dataset.state === 'connected');
  assert.deepEqual(tab.errors, []);
  await tab.closeAll();
});

test('answers that fail, are malformed or belong to no request', async (t) => {
  const rows = [
    { name: 'an error answer rejects with its text', answer: { ok: false, error: 'No saved layout on this PC yet.' } },
    { name: 'an answer that is not JSON rejects', text: 'not json' },
  ];
  for (const row of rows) {
    await t.test(row.name, async () => {
      const tab = await open('index.html');
      await tab.waitForFunction(() => window.__host.posted.some((m) => m.command === 'load_layout_from_pc'));
      const [load] = await requests(tab, 'load_layout_from_pc');
      // An answer to an id never asked is ignored; the real one still settles its request.
      await tab.evaluate((id) => window.__host.answer(id + 1000, { ok: true, value: '{}' }), load.id);
      if (row.text) await tab.evaluate(({ id, text }) => window.__host.raw({ id, answer: text }), { id: load.id, text: row.text });
      else await tab.evaluate(({ id, answer }) => window.__host.answer(id, answer), { id: load.id, answer: row.answer });
      // A failed load falls back to the blank layout: the grid appears all the same.
      await tab.waitForFunction(() => document.querySelectorAll('#keyGrid .key-tile').length === 9);
      assert.deepEqual(tab.errors, []);
      await tab.closeAll();
    });
  }
});

test('the page says it is ready once its listeners are set, and events reach them', async () => {
  const tab = await open('index.html');
  await tab.waitForFunction(() => window.__host.posted.some((m) => m.ready === true));
  const messages = await posted(tab);
  assert.equal(messages.filter((m) => m.ready === true).length, 1, 'ready is said once');
  // What the host runs for "hardware-layer-changed" after ready.
  await tab.evaluate(() => window.__velmoraShellDeliver('hardware-layer-changed', 4));
  await tab.waitForFunction(() => document.getElementById('layerNumber').textContent === '5');
  await tab.closeAll();
});

test('the overlay uses the same transport: ready, then "layer-changed" shows the number', async () => {
  const tab = await open('overlay.html');
  await tab.waitForFunction(() => window.__host.posted.some((m) => m.ready === true));
  await tab.evaluate(() => window.__velmoraShellDeliver('layer-changed', 3));
  await tab.waitForFunction(() => document.getElementById('osd-label').textContent === 'Layer 3');
  assert.deepEqual(tab.errors, []);
  await tab.closeAll();
});

test('an injected shell object is used as it is, and chrome.webview stays silent', async () => {
  const context = await h.browser.newContext();
  const tab = await context.newPage();
  await tab.addInitScript(standInWebView);
  await tab.addInitScript(() => {
    window.velmoraShell = { invoke: () => Promise.reject('injected'), listen: () => Promise.resolve(() => {}) };
  });
  await tab.goto(h.url);
  await tab.waitForFunction(() => document.querySelectorAll('#keyGrid .key-tile').length === 9);
  assert.deepEqual(await posted(tab), []);
  await context.close();
});
