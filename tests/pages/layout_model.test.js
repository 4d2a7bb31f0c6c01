'use strict';
// The page's layout model and key-name table, run in node without a browser.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const model = require('../../src/ui/pages/layout_model.js');
const { comboKeyName } = require('../../src/ui/pages/combo_key_names.js');

const BLANK = { type: 'empty', value: '', appName: '' };

function entryCount(layout) {
  let count = 0;
  for (const layer of Object.values(layout)) count += Object.keys(layer).length;
  return count;
}

test('normalisation', async (t) => {
  const rows = [
    { name: 'not an object', input: 'text', cell: [0, 0], want: BLANK },
    { name: 'null', input: null, cell: [0, 0], want: BLANK },
    { name: 'layer missing', input: { 1: { 0: { type: 'print', value: 'x' } } }, cell: [0, 0], want: BLANK },
    { name: 'layer is a number', input: { 0: 5 }, cell: [0, 0], want: BLANK },
    { name: 'entry is a text', input: { 0: { 0: 'print' } }, cell: [0, 0], want: BLANK },
    { name: 'entry is null', input: { 0: { 0: null } }, cell: [0, 0], want: BLANK },
    { name: 'entry is a list', input: { 0: { 0: ['print', 'x'] } }, cell: [0, 0], want: BLANK },
    { name: 'array of layers, array of keys', input: [[null, { type: 'print', value: 'hi' }]], cell: [0, 1],
      want: { type: 'print', value: 'hi', appName: '' } },
    { name: 'type missing', input: { 0: { 0: { value: 'v' } } }, cell: [0, 0], want: { type: 'empty', value: 'v', appName: '' } },
    { name: 'combo without value gets a list', input: { 2: { 3: { type: 'combo' } } }, cell: [2, 3],
      want: { type: 'combo', value: [], appName: '' } },
    { name: 'print with null value', input: { 0: { 0: { type: 'print', value: null } } }, cell: [0, 0],
      want: { type: 'print', value: '', appName: '' } },
    { name: 'appName kept', input: { 8: { 8: { type: 'app', value: '/p', appName: 'P' } } }, cell: [8, 8],
      want: { type: 'app', value: '/p', appName: 'P' } },
    { name: 'unknown type and odd value pass unchanged', input: { 0: { 0: { type: 'Print', value: { a: [1] } } } },
      cell: [0, 0], want: { type: 'Print', value: { a: [1] }, appName: '' } },
    { name: 'layer 9 and key "00" are ignored', input: { 9: { 0: { type: 'print', value: 'x' } }, 0: { '00': { type: 'print', value: 'y' } } },
      cell: [0, 0], want: BLANK },
    { name: 'inherited members are not layers', input: Object.create({ 0: { 0: { type: 'print', value: 'x' } } }),
      cell: [0, 0], want: BLANK },
  ];
  for (const row of rows) {
    await t.test(row.name, () => {
      const layout = model.normalizeLoadedLayout(row.input);
      assert.deepEqual(layout[row.cell[0]][row.cell[1]], row.want);
      assert.equal(entryCount(layout), 81);
    });
  }
});

test('key labels', async (t) => {
  const rows = [
    { name: 'no entry', entry: null, want: '' },
    { name: 'empty', entry: { type: 'empty', value: 'x' }, want: '' },
    { name: 'app with a name', entry: { type: 'app', value: '/x', appName: 'Files' }, want: 'Files' },
    { name: 'app without a name', entry: { type: 'app', value: '/x', appName: '' }, want: 'App' },
    { name: 'print cut to seven', entry: { type: 'print', value: 'Hello, world' }, want: 'Hello, ' },
    { name: 'print keeps a trailing seventh space', entry: { type: 'print', value: 'abcdef ghij' }, want: 'abcdef ' },
    { name: 'print counts code points', entry: { type: 'print', value: '😀😀😀😀😀😀😀😀' }, want: '😀😀😀😀😀😀😀' },
    { name: 'print empty', entry: { type: 'print', value: '' }, want: '' },
    { name: 'print of an object with its own toString', entry: { type: 'print', value: { toString: 1 } }, want: '{"toStr' },
    { name: 'combo list', entry: { type: 'combo', value: ['LEFT_CONTROL', 'C'] }, want: 'LEFT_CONTROL+C' },
    { name: 'combo text', entry: { type: 'combo', value: 'ODD' }, want: 'ODD' },
    { name: 'unknown type', entry: { type: 'macro', value: 'zzz' }, want: '' },
  ];
  for (const row of rows) {
    await t.test(row.name, () => assert.equal(model.getDisplayLabel(row.entry), row.want));
  }
});

test('type badges', () => {
  assert.deepEqual(['app', 'print', 'combo', 'empty', 'macro', undefined].map(model.typeLabel),
    ['App', 'Print', 'Combo', 'Empty', 'Empty', 'Empty']);
});

test('application initials', async (t) => {
  const rows = [['', '?'], ['   ', '?'], [' zed', 'Z'], ['ünïcode', 'Ü'], ['😀 smile', '😀']];
  for (const [name, want] of rows) {
    await t.test(JSON.stringify(name), () => assert.equal(model.appInitial(name), want));
  }
});

test('save text: type and value only, two-space indentation, every key', () => {
  const layout = model.createBlankLayout();
  layout[0][0] = { type: 'combo', value: ['LEFT_CONTROL', 'C'], appName: '' };
  layout[4][7] = { type: 'app', value: '/usr/share/applications/x.desktop', appName: 'X' };
  layout[8][8] = { type: 'macro', value: { odd: true }, appName: '' };
  const text = model.buildSavePayload(layout);
  assert.ok(text.startsWith('{\n  "0": {\n    "0": {\n      "type": "combo",\n      "value": [\n        "LEFT_CONTROL",\n        "C"\n      ]\n    },\n    "1": {\n      "type": "empty",\n      "value": ""\n    },'));
  assert.ok(!text.includes('appName'));
  assert.ok(!text.endsWith('\n'));
  const parsed = JSON.parse(text);
  assert.deepEqual(Object.keys(parsed), ['0', '1', '2', '3', '4', '5', '6', '7', '8']);
  assert.deepEqual(parsed[4][7], { type: 'app', value: '/usr/share/applications/x.desktop' });
  assert.deepEqual(parsed[8][8], { type: 'macro', value: { odd: true } });
  // A layout that never loaded saves as blank rather than failing.
  assert.deepEqual(JSON.parse(model.buildSavePayload(null))[3][3], { type: 'empty', value: '' });
});

test('escapeHtml', () => {
  assert.equal(model.escapeHtml(`<a href="x" title='y'>&</a>`),
    '&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;&lt;/a&gt;');
});

test('combo key names', async (t) => {
  const rows = [
    ['Control', 'LEFT_CONTROL'], ['Shift', 'LEFT_SHIFT'], ['Alt', 'LEFT_ALT'], ['Meta', 'LEFT_GUI'],
    [' ', 'SPACE'], ['ArrowUp', 'UP_ARROW'], ['Tab', 'TAB'], ['PageDown', 'PAGEDOWN'],
    ['c', 'C'], ['F5', 'F5'], ['Insert', 'INSERT'], ['ß', 'SS'], ['toString', 'TOSTRING'], ['__proto__', '__PROTO__'],
  ];
  for (const [key, want] of rows) {
    await t.test(JSON.stringify(key), () => assert.equal(comboKeyName(key), want));
  }
});
