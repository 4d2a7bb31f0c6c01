'use strict';
// Loading the layout from its three sources, normalisation, key labels and layer changes.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Harness, tileTexts, layoutWith, calls, saveViaButton, keptEntry } = require('./harness');
const { normalizeLoadedLayout } = require('../../src/ui/pages/layout_model.js');

const h = new Harness();
before(() => h.start());
after(() => h.stop());

const FILE = layoutWith({ '0.0': { type: 'print', value: 'from file' } });
const STORED = JSON.stringify(layoutWith({ '0.0': { type: 'app', value: '/a.desktop', appName: 'Stored App' } }));

async function stored(page) {
  return page.evaluate(() => localStorage.getItem('velmora_sync_layout'));
}

test('load sources: file, then local copy, then blank', async (t) => {
  const rows = [
    { name: 'file text wins and replaces the local copy', load: { result: JSON.stringify(FILE) }, ls: STORED,
      label0: 'from fi', storedAfter: 'fromFile' },
    { name: 'missing file falls back to the local copy, names kept', load: { error: 'No saved layout on this PC yet.' }, ls: STORED,
      label0: 'Stored App', storedAfter: STORED },
    { name: 'empty file text falls back to the local copy', load: { result: '' }, ls: STORED,
      label0: 'Stored App', storedAfter: STORED },
    { name: 'invalid file text falls back to the local copy', load: { result: '{"0": ' }, ls: STORED,
      label0: 'Stored App', storedAfter: STORED },
    { name: 'file text null normalises to blank and is stored', load: { result: 'null' }, ls: STORED,
      label0: '—', storedAfter: 'fromFile' },
    { name: 'file text that is a number normalises to blank', load: { result: '42' }, ls: null,
      label0: '—', storedAfter: 'fromFile' },
    { name: 'no file, no copy: blank and nothing stored', load: { error: 'No saved layout on this PC yet.' }, ls: null,
      label0: '—', storedAfter: null },
    { name: 'no file, unparsable copy: blank, copy untouched', load: { error: 'x' }, ls: '{not json',
      label0: '—', storedAfter: '{not json' },
    { name: 'no file, empty copy: blank', load: { error: 'x' }, ls: '',
      label0: '—', storedAfter: '' },
    { name: 'no file, copy is an array: normalised to blank', load: { error: 'x' }, ls: '[]',
      label0: '—', storedAfter: '[]' },
    { name: 'no shell at all: local copy', noShell: true, ls: STORED, label0: 'Stored App', storedAfter: STORED },
  ];
  for (const row of rows) {
    await t.test(row.name, async () => {
      const page = await h.open({
        script: row.load ? { load_layout_from_pc: row.load } : {},
        localStorage: row.ls, noShell: row.noShell,
      });
      const tiles = await tileTexts(page);
      assert.equal(tiles[0].label, row.label0);
      const after = await stored(page);
      if (row.storedAfter === 'fromFile') {
        assert.equal(after, JSON.stringify(normalizeLoadedLayout(JSON.parse(row.load.result))));
        assert.deepEqual(Object.keys(JSON.parse(after)['0']['0']), ['type', 'value', 'appName']);
        assert.ok(!after.includes('\n'), 'compact copy');
      } else {
        assert.equal(after, row.storedAfter);
      }
      assert.deepEqual(page.pageErrors, []);
      await page.closeAll();
    });
  }
});

test('first start shows every tile of every layer as Empty with a dash', async () => {
  const page = await h.open({ localStorage: null });
  for (let layer = 0; layer < 9; layer++) {
    await page.selectOption('#layerSelect', String(layer));
    const tiles = await tileTexts(page);
    assert.deepEqual(tiles.map((x) => [x.index, x.badge, x.label]),
      Array.from({ length: 9 }, (_, k) => [String(k), 'Empty', '—']));
  }
  await page.closeAll();
});

test('key labels, badges and colours per entry', async () => {
  const cells = {
    '0.0': { type: 'print', value: 'Hello, world' },
    '0.1': { type: 'print', value: 'abcdef ghij' },
    '0.2': { type: 'combo', value: ['LEFT_CONTROL', 'C'] },
    '0.3': { type: 'combo', value: 'ODD' },
    '0.4': { type: 'app', value: '/usr/bin/x' },
    '0.5': { type: 'app', value: '/usr/bin/y', appName: 'Files' },
    '0.6': { type: 'macro', value: 'zzz' },
    '0.7': { type: 'print', value: '' },
    '0.8': { type: 'print', value: { toString: 1 } },
  };
  const page = await h.open({ localStorage: JSON.stringify(layoutWith(cells)) });
  const tiles = await tileTexts(page);
  assert.deepEqual(tiles.map((x) => [x.badge, x.label, x.kind]), [
    ['Print', 'Hello, ', 'print'],
    ['Print', 'abcdef ', 'print'],
    ['Combo', 'LEFT_CONTROL+C', 'combo'],
    ['Combo', 'ODD', 'combo'],
    ['App', 'App', 'app'],
    ['App', 'Files', 'app'],
    ['Empty', '—', 'empty'],
    ['Print', '—', 'print'],
    ['Print', '{"toStr', 'print'],
  ]);
  // A long label is cut by the style, not wrapped.
  const cut = await page.$eval('#keyGrid .key-tile[data-key="2"] .key-label', (n) => ({
    overflow: getComputedStyle(n).textOverflow, wraps: n.getBoundingClientRect().height > 20,
  }));
  assert.deepEqual(cut, { overflow: 'ellipsis', wraps: false });
  // The unknown type goes back to the file unchanged.
  const saved = JSON.parse(await saveViaButton(page))['0']['6'];
  assert.deepEqual(saved, { type: 'macro', value: 'zzz' });
  assert.deepEqual(page.pageErrors, []);
  await page.closeAll();
});

test('selecting a tile opens the editor without touching the entry', async () => {
  const page = await h.open({ localStorage: JSON.stringify(layoutWith({ '0.3': { type: 'print', value: 'keep' } })) });
  await page.click('#keyGrid .key-tile[data-key="3"]');
  assert.equal(await page.textContent('.editor-key'), 'Key 4');
  assert.equal(await page.$$eval('.type-btn.chosen', (b) => b.length), 0);
  assert.equal(await page.$$eval('#typeArea > *', (b) => b.length), 0);
  const tiles = await tileTexts(page);
  assert.deepEqual(tiles.map((x) => x.selected), [false, false, false, true, false, false, false, false, false]);
  assert.deepEqual(await keptEntry(page, 0, 3), { type: 'print', value: 'keep', appName: '' });
  // The grid is one tab stop, at the key last opened.
  assert.deepEqual(await page.$$eval('#keyGrid .key-tile', (t) => t.map((n) => n.tabIndex)), [-1, -1, -1, 0, -1, -1, -1, -1, -1]);
  await page.closeAll();
});

test('layer changes from the selector and from the hardware', async (t) => {
  const cells = {};
  for (let l = 0; l < 9; l++) cells[`${l}.0`] = { type: 'print', value: `L${l + 1}` };
  const page = await h.open({ localStorage: JSON.stringify(layoutWith(cells)) });
  const state = () => page.evaluate(() => ({
    select: document.getElementById('layerSelect').value,
    number: document.getElementById('layerNumber').textContent,
    label0: document.querySelector('#keyGrid .key-tile .key-label').textContent,
    editorOpen: !!document.querySelector('.editor'),
  }));
  const options = await page.$$eval('#layerSelect option', (o) => o.map((x) => [x.value, x.textContent]));
  assert.deepEqual(options, Array.from({ length: 9 }, (_, i) => [String(i), `Layer ${i + 1}`]));

  await page.selectOption('#layerSelect', '2');
  assert.deepEqual(await state(), { select: '2', number: '3', label0: 'L3', editorOpen: false });

  const rows = [
    { payload: 4, want: 4 },
    { payload: 0, want: 0 },
    { payload: 8, want: 8 },
    { payload: 9, want: 8 },
    { payload: -1, want: 8 },
    { payload: '3', want: 8 },
    { payload: 2.5, want: 8 },
    { payload: null, want: 8 },
    { payload: { layer: 1 }, want: 8 },
  ];
  for (const row of rows) {
    await t.test(`payload ${JSON.stringify(row.payload)}`, async () => {
      // An open editor with a half-typed print text is closed by an accepted layer change.
      await page.click('#keyGrid .key-tile[data-key="1"]');
      await page.click('.type-btn[data-type="print"]');
      await page.fill('#printInput', 'unsaved');
      await page.evaluate((p) => window.__bridge.emit('hardware-layer-changed', p), row.payload);
      const s = await state();
      assert.equal(s.select, String(row.want));
      assert.equal(s.number, String(row.want + 1));
      assert.equal(s.label0, `L${row.want + 1}`);
      const accepted = Number.isInteger(row.payload) && row.payload >= 0 && row.payload <= 8;
      assert.equal(s.editorOpen, !accepted);
      if (accepted) assert.ok(await page.isVisible('#emptyState'));
      assert.equal((await tileTexts(page))[1].label, '—', 'the unconfirmed text is not stored');
      if (!accepted) {
        await page.fill('#printInput', '');
        await page.click('.confirm-btn');
      }
    });
  }
  assert.deepEqual(page.pageErrors, []);
  await page.closeAll();
});

test('a hardware layer change before the layout loads is shown once it loads', async () => {
  const page = await h.open({
    script: { load_layout_from_pc: { defer: true } }, waitLoaded: false,
  });
  await page.waitForFunction(() => window.__bridge.openCalls('load_layout_from_pc').length === 1);
  await page.evaluate(() => window.__bridge.emit('hardware-layer-changed', 5));
  assert.equal(await page.$$eval('#keyGrid .key-tile', (t) => t.length), 0, 'grid empty until loaded');
  const file = JSON.stringify(layoutWith({ '5.0': { type: 'print', value: 'six' } }));
  await page.evaluate((f) => window.__bridge.settle(0, 'resolve', f), file);
  await page.waitForFunction(() => document.querySelectorAll('#keyGrid .key-tile').length === 9);
  assert.equal(await page.textContent('#keyGrid .key-tile .key-label'), 'six');
  assert.equal(await page.textContent('#layerNumber'), '6');
  await page.closeAll();
});

test('without an event interface the page works but does not follow the hardware', async () => {
  const page = await h.open({ noListen: true, script: { get_device_status: { result: true } } });
  await page.waitForFunction(() => document.getElementById('statusText').textContent === 'Connected');
  await page.selectOption('#layerSelect', '3');
  assert.equal(await page.textContent('#layerNumber'), '4');
  assert.ok((await calls(page, 'load_layout_from_pc')).length === 1);
  assert.deepEqual(page.pageErrors, []);
  await page.closeAll();
});
