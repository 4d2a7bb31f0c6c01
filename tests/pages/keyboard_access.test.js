'use strict';
// The window used for real: nothing moves under the pointer, one tooltip, dark controls,
// focus in the type colours, and every flow done with the keyboard alone and named for a
// screen reader.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Harness, layoutWith, tileTexts, waitCalls, expectedFile, saveViaButton } = require('./harness');

const h = new Harness();
before(() => h.start());
after(() => h.stop());

function apps(n, prefix) {
  return Array.from({ length: n }, (_, i) => ({ name: `${prefix} ${String(i).padStart(3, '0')}`, path: `/apps/${prefix}-${i}.desktop` }));
}

async function openAppArea(page, key) {
  await page.click(`#keyGrid .key-tile[data-key="${key}"]`);
  await page.click('.type-btn[data-type="app"]');
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'appSearch');
}

const focusedId = (page) => page.evaluate(() => {
  const a = document.activeElement;
  if (!a || a === document.body) return 'body';
  return a.id || (a.dataset.key !== undefined ? `key-${a.dataset.key}` : null) || (a.dataset.type ? `type-${a.dataset.type}` : a.className);
});

const rect = (page, selector) => page.$eval(selector, (n) => {
  const r = n.getBoundingClientRect();
  return { top: Math.round(r.top), bottom: Math.round(r.bottom), left: Math.round(r.left) };
});

test('choosing an application moves nothing, and a double-click stores the tile double-clicked', async () => {
  const page = await h.open({ script: { list_installed_apps: { result: apps(8, 'Tool') } } });
  await openAppArea(page, 0);
  await page.fill('#appSearch', 'tool');
  const before = {
    search: await rect(page, '#appSearch'), tiles: await rect(page, '#appTiles'),
    row: await rect(page, '.button-row'), tile: await rect(page, '.app-tile >> nth=2'),
  };
  await page.dblclick('.app-tile >> nth=2');
  assert.equal((await tileTexts(page))[0].label, 'Tool 002');
  assert.equal(await page.textContent('.app-card-name'), 'Tool 002');
  const afterRects = {
    search: await rect(page, '#appSearch'), tiles: await rect(page, '#appTiles'),
    row: await rect(page, '.button-row'), tile: await rect(page, '.app-tile >> nth=2'),
  };
  assert.deepEqual(afterRects, before);
  await page.closeAll();
});

test('the "Showing 60 of N" note is one line and two rows of tiles stay in view', async () => {
  const page = await h.open({ script: { list_installed_apps: { result: apps(61, 'Editor') }, get_app_icons: { result: [] } } });
  await openAppArea(page, 0);
  await page.fill('#appSearch', 'editor');
  const got = await page.evaluate(() => {
    const area = document.getElementById('appTiles').getBoundingClientRect();
    const note = document.querySelector('.app-note').getBoundingClientRect();
    const grid = document.querySelector('.app-grid').getBoundingClientRect();
    const seen = Array.from(document.querySelectorAll('.app-tile')).slice(0, 4).map((t) => {
      const r = t.getBoundingClientRect();
      return Math.min(r.bottom, area.bottom) - Math.max(r.top, area.top);
    });
    return { noteHeight: note.height, noteWidth: note.width, gridWidth: grid.width, seen };
  });
  assert.ok(got.noteHeight <= 16, `note is ${got.noteHeight} px high`);
  assert.ok(got.noteWidth >= got.gridWidth - 16 - 1, 'across both columns');
  for (const visible of got.seen) assert.ok(visible >= 66, `a tile of the first two rows shows only ${visible} px`);
  await page.closeAll();
});

test('one tooltip per tile: a short name as hover text, a long one in the styled tooltip alone, under its tile after a keyboard choice', async () => {
  const long = 'GNU Image Manipulation Program';
  const list = [{ name: 'Short', path: '/short' }, { name: long, path: '/long' }];
  const page = await h.open({ script: { list_installed_apps: { result: list } } });
  await openAppArea(page, 3);
  await page.fill('#appSearch', 'o');
  assert.deepEqual(await page.$$eval('.app-tile', (t) => t.map((x) => [x.getAttribute('title'), !!x.querySelector('.app-tooltip')])),
    [['Short', false], [null, true]]);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.$eval('.app-tile[data-path="/long"]', (t) => t === document.activeElement), true);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => getComputedStyle(document.querySelector('.app-tile[data-path="/long"] .app-tooltip')).opacity === '1');
  const place = await page.$eval('.app-tile[data-path="/long"]', (t) => {
    const tile = t.getBoundingClientRect();
    const tip = t.querySelector('.app-tooltip').getBoundingClientRect();
    return {
      gap: Math.round(tip.top - tile.bottom),
      overlaps: tip.left < tile.right && tip.right > tile.left,
      inWindow: tip.left >= 0 && tip.right <= window.innerWidth,
    };
  });
  assert.deepEqual(place, { gap: 6, overlaps: true, inWindow: true });
  assert.equal((await tileTexts(page))[3].label, long);
  await page.closeAll();
});

test('the window asks for dark controls, the layer selector\'s list included', async () => {
  const page = await h.open();
  assert.equal(await page.$eval('#layerSelect', (n) => getComputedStyle(n).colorScheme), 'dark');
  assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme), 'dark');
  await page.closeAll();
});

test('focus is drawn in the control\'s type colour', async (t) => {
  const cells = { '0.1': { type: 'print', value: 'hi' }, '0.2': { type: 'combo', value: ['C'] }, '0.3': { type: 'app', value: '/a', appName: 'A' } };
  const page = await h.open({ localStorage: JSON.stringify(layoutWith(cells)), script: { list_installed_apps: { result: apps(2, 'Tool') } } });
  const GREEN = 'rgb(124, 252, 0)';
  const CYAN = 'rgb(0, 207, 255)';
  const PINK = 'rgb(255, 42, 133)';
  const TEXT = 'rgb(242, 242, 242)';
  // Each row puts the editor in a state, then moves the focus onto the control by keyboard.
  const rows = [
    { name: 'save button', selector: '#saveBtn', want: GREEN },
    { name: 'empty key tile', selector: '#keyGrid .key-tile[data-key="0"]', want: TEXT },
    { name: 'print key tile', key: 1, selector: '#keyGrid .key-tile[data-key="1"]', want: CYAN },
    { name: 'combo key tile', key: 2, selector: '#keyGrid .key-tile[data-key="2"]', want: PINK },
    { name: 'app key tile', key: 3, selector: '#keyGrid .key-tile[data-key="3"]', want: GREEN },
    { name: 'App type button', key: 0, selector: '.type-btn[data-type="app"]', want: GREEN },
    { name: 'Print type button', key: 0, selector: '.type-btn[data-type="print"]', want: CYAN },
    { name: 'Combo type button', key: 0, selector: '.type-btn[data-type="combo"]', want: PINK },
    { name: 'print Confirm', key: 0, type: 'print', selector: '.confirm-btn', want: CYAN },
    { name: 'combo Confirm', key: 0, type: 'combo', selector: '.confirm-btn', want: PINK },
    { name: 'app Confirm', key: 0, type: 'app', selector: '.confirm-btn', want: GREEN },
    { name: 'Clear', key: 0, type: 'print', selector: '.clear-btn', want: TEXT },
    { name: 'application tile', key: 0, type: 'app', search: 'tool', selector: '.app-tile', want: GREEN },
  ];
  for (const row of rows) {
    await t.test(row.name, async () => {
      if (row.key !== undefined) await page.click(`#keyGrid .key-tile[data-key="${row.key}"]`);
      if (row.type) await page.click(`.type-btn[data-type="${row.type}"]`);
      if (row.search) {
        await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'appSearch');
        await page.fill('#appSearch', row.search);
      }
      await page.focus(row.selector);
      // Leaving and coming back by keyboard makes it a keyboard focus.
      await page.keyboard.press('Shift+Tab');
      await page.keyboard.press('Tab');
      const ring = await page.evaluate(() => {
        const s = getComputedStyle(document.activeElement);
        return { style: s.outlineStyle, color: s.outlineColor, width: s.outlineWidth };
      });
      assert.deepEqual(ring, { style: 'solid', color: row.want, width: '2px' });
      await page.keyboard.press('Escape');
    });
  }
  await page.closeAll();
});

test('a cut combination label shows whole in its tile\'s tooltip', async () => {
  const combo = ['LEFT_CONTROL', 'LEFT_SHIFT', 'LEFT_ALT', 'DELETE'];
  const page = await h.open({ localStorage: JSON.stringify(layoutWith({ '0.4': { type: 'combo', value: combo } })) });
  const tile = '#keyGrid .key-tile[data-key="4"]';
  const cut = await page.$eval(`${tile} .key-label`, (n) => n.scrollWidth > n.clientWidth);
  assert.ok(cut, 'the label is cut by the style');
  assert.equal(await page.getAttribute(tile, 'title'), combo.join('+'));
  assert.equal(await page.textContent(`${tile} .key-label`), combo.join('+'));
  await page.closeAll();
});

test('a key tile\'s tooltip is its whole text, never the label again', async () => {
  const rows = [
    { name: 'a print text past seven characters', entry: { type: 'print', value: 'Kind regards, Ana' }, label: 'Kind re', title: 'Kind regards, Ana' },
    { name: 'a short print text', entry: { type: 'print', value: 'hi' }, label: 'hi', title: 'hi' },
    { name: 'an application', entry: { type: 'app', value: '/a', appName: 'Text Editor' }, label: 'Text Editor', title: 'Text Editor' },
    { name: 'an empty key', entry: { type: 'empty', value: '' }, label: '—', title: null },
  ];
  const cells = {};
  rows.forEach((row, i) => { cells[`0.${i}`] = row.entry; });
  const page = await h.open({ localStorage: JSON.stringify(layoutWith(cells)) });
  for (const [i, row] of rows.entries()) {
    const tile = `#keyGrid .key-tile[data-key="${i}"]`;
    assert.deepEqual([await page.textContent(`${tile} .key-label`), await page.getAttribute(tile, 'title')],
      [row.label, row.title], row.name);
  }
  await page.closeAll();
});

test('keyboard only: a print text, a combination and an application, saved byte for byte', async () => {
  const list = [{ name: 'Calculator', path: '/apps/calc.desktop' }, { name: 'Calendar', path: '/apps/cal.desktop' }];
  const page = await h.open({ script: { list_installed_apps: { result: list } } });
  const press = async (...keys) => { for (const key of keys) await page.keyboard.press(key); };

  // Tab reaches the grid once: the save button, the layer selector, then one tile.
  await press('Tab', 'Tab', 'Tab');
  assert.equal(await focusedId(page), 'key-0');
  await press('Tab');
  assert.notEqual((await focusedId(page)).slice(0, 4), 'key-', 'the grid is one tab stop');
  await press('Shift+Tab');
  assert.equal(await focusedId(page), 'key-0');
  // Arrows stop at the edges of the grid.
  await press('ArrowLeft', 'ArrowUp', 'ArrowRight', 'ArrowRight', 'ArrowRight', 'ArrowDown', 'ArrowDown', 'ArrowDown');
  assert.equal(await focusedId(page), 'key-8');
  await press('ArrowLeft', 'ArrowUp');
  assert.equal(await focusedId(page), 'key-4');

  // Print: Enter opens, Tab to Print, Enter chooses it, Tab to the field, Enter confirms.
  await press('Enter');
  assert.equal(await page.textContent('.editor-key'), 'Key 5');
  await press('Tab', 'Tab', 'Enter');
  assert.equal(await focusedId(page), 'printInput', 'choosing Print moves to its field');
  await page.keyboard.type('  hi there ');
  await press('Enter');
  assert.ok(await page.isVisible('#emptyState'), 'Enter confirms and closes');
  assert.equal(await focusedId(page), 'key-4', 'the focus returns to the key');

  // Combination: Space opens, the capture box records Tab too, then Tab moves on.
  await press('ArrowRight', ' ');
  assert.equal(await page.textContent('.editor-key'), 'Key 6');
  await press('Tab', 'Tab', 'Tab', 'Enter');
  assert.equal(await focusedId(page), 'comboCapture', 'choosing Combo moves to its box');
  await page.keyboard.down('Alt');
  await page.keyboard.press('Tab');
  await page.keyboard.up('Alt');
  assert.equal(await page.textContent('#comboCapture'), 'LEFT_ALT + TAB');
  assert.equal(await focusedId(page), 'comboCapture', 'Tab inside the chord is recorded');
  await press('Tab', 'Tab');
  assert.equal(await page.textContent(':focus'), 'Confirm');
  await press('Enter');
  assert.equal(await focusedId(page), 'key-5');

  // Application: the search takes the focus, ArrowDown reaches the tiles, Enter chooses,
  // Escape closes the editor with the choice kept.
  await press('ArrowUp', 'ArrowUp', 'Enter', 'Tab', 'Enter');
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'appSearch');
  await page.keyboard.type('cal');
  await page.waitForFunction(() => document.querySelectorAll('.app-tile').length === 2);
  await press('ArrowDown', 'ArrowRight', 'Enter', 'Escape');
  assert.ok(await page.isVisible('#emptyState'));
  assert.equal(await focusedId(page), 'key-2');

  // Save from the keyboard.
  await press('Shift+Tab', 'Shift+Tab');
  assert.equal(await focusedId(page), 'saveBtn');
  await press('Enter');
  const [call] = await waitCalls(page, 'save_layout_to_pc', 1);
  assert.equal(call.args.jsonData, expectedFile({
    '0.2': { type: 'app', value: '/apps/cal.desktop' },
    '0.4': { type: 'print', value: 'hi there' },
    '0.5': { type: 'combo', value: ['LEFT_ALT', 'TAB'] },
  }));
  assert.deepEqual(page.pageErrors, []);
  await page.closeAll();
});

test('Escape closes the editor from its fields; in the capture box it is recorded first', async () => {
  const page = await h.open();
  await page.click('#keyGrid .key-tile[data-key="7"]');
  await page.click('.type-btn[data-type="combo"]');
  await page.click('#comboCapture');
  await page.keyboard.press('Escape');
  assert.equal(await page.textContent('#comboCapture'), 'ESCAPE');
  await page.keyboard.press('Escape');
  assert.ok(await page.isVisible('#emptyState'), 'a second Escape, the chord done, closes');
  assert.equal(await focusedId(page), 'key-7');
  await page.keyboard.press('Enter');
  await page.click('.type-btn[data-type="print"]');
  await page.focus('#printInput');
  await page.keyboard.type('unsaved');
  await page.keyboard.press('Escape');
  assert.ok(await page.isVisible('#emptyState'));
  assert.equal((await tileTexts(page))[7].label, '—', 'Escape does not confirm');
  await page.closeAll();
});

test('accessibility tree: tiles, buttons and the status are named', async () => {
  const cells = { '0.0': { type: 'print', value: 'Hello, world' }, '0.1': { type: 'combo', value: ['LEFT_CONTROL', 'C'] } };
  const page = await h.open({ localStorage: JSON.stringify(layoutWith(cells)), script: { get_device_status: { result: true } } });
  await page.waitForFunction(() => document.getElementById('statusText').textContent === 'Connected');
  const grid = await page.locator('#keyGrid').ariaSnapshot();
  const lines = grid.split('\n').map((l) => l.trim());
  assert.equal(lines[0], '- group "Keys":');
  assert.ok(lines[1].startsWith('- button "Layer 1, key 1, Print, Hello,'), lines[1]);
  assert.equal(lines[2], '- button "Layer 1, key 2, Combo, left control + C"');
  assert.equal(lines[3], '- button "Layer 1, key 3, Empty"');
  assert.equal(lines.length, 10);
  const header = await page.locator('header').ariaSnapshot();
  assert.match(header, /- button "Save Configuration"/);
  assert.match(header, /status "Macropad: Connected"/);
  assert.match(header, /- combobox "Layout/);

  await page.click('#keyGrid .key-tile[data-key="1"]');
  assert.equal(await page.getAttribute('#keyGrid .key-tile[data-key="1"]', 'aria-current'), 'true');
  await page.click('.type-btn[data-type="combo"]');
  const panel = await page.locator('#rightPanel').ariaSnapshot();
  for (const want of ['button "App"', 'button "Print"', 'button "Combo"', 'textbox "Key combination"', 'button "Clear"', 'button "Confirm"']) {
    assert.ok(panel.includes(want), `${want} in\n${panel}`);
  }
  // The save button says what it is doing.
  await page.evaluate(() => window.__bridge.setScript('save_layout_to_pc', { defer: true }));
  await page.click('#saveBtn');
  await waitCalls(page, 'save_layout_to_pc', 1);
  assert.match(await page.locator('header').ariaSnapshot(), /- button "Saving…" \[disabled\]/);
  await page.closeAll();
});

test('a layer change from the pad is announced politely; one from the selector is not', async () => {
  const page = await h.open();
  const region = await page.$eval('#announcer', (n) => ({ live: n.getAttribute('aria-live'), role: n.getAttribute('role'), text: n.textContent }));
  assert.deepEqual(region, { live: 'polite', role: 'status', text: '' });
  await page.selectOption('#layerSelect', '2');
  assert.equal(await page.textContent('#announcer'), '');
  // The tile keeps the focus through the change, and the selector is not focused.
  await page.focus('#keyGrid .key-tile[data-key="0"]');
  await page.evaluate(() => window.__bridge.emit('hardware-layer-changed', 4));
  assert.equal(await page.textContent('#announcer'), 'Layer 5 selected on the macropad');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Layer 5, key 1, Empty');
  assert.equal(await page.inputValue('#layerSelect'), '4');
  assert.equal(await page.getAttribute('#sectionLabel', 'aria-label'), 'Keys of layer 5');
  // Each announcement is a new element: WebKitGTK reports an added element, not a changed text.
  // The same layer again is said again, once the pace of one per 800 ms allows.
  const first = await page.$eval('#announcer', (n) => { window.__line = n.firstElementChild; return n.children.length; });
  await page.evaluate(() => window.__bridge.emit('hardware-layer-changed', 4));
  await page.waitForFunction(() => document.getElementById('announcer').firstElementChild !== window.__line);
  assert.equal(await page.$eval('#announcer', (n) => n.children.length), first);
  await page.evaluate(() => window.__bridge.emit('hardware-layer-changed', 12));
  assert.equal(await page.textContent('#announcer'), 'Layer 5 selected on the macropad');
  // The selector still works after a pad change replaced it, and a choice there is not announced.
  await page.selectOption('#layerSelect', '1');
  assert.equal(await page.textContent('#layerNumber'), '2');
  assert.equal(await page.textContent('#announcer'), 'Layer 5 selected on the macropad');
  await page.closeAll();
});

test('the pad coming and going is announced; the first answer is not', async () => {
  const page = await h.open({ script: { get_device_status: { result: false } } });
  await waitCalls(page, 'get_device_status', 1);
  await page.waitForFunction(() => document.getElementById('statusPill').dataset.state === 'disconnected');
  assert.equal(await page.textContent('#announcer'), '');
  const rows = [[true, 'Macropad connected', 'Macropad: Connected'], [false, 'Macropad disconnected', 'Macropad: Disconnected']];
  for (const [connected, said, name] of rows) {
    await page.evaluate((c) => window.__bridge.setScript('get_device_status', { result: c }), connected);
    await page.evaluate(() => pollStatus());
    await page.waitForFunction((n) => document.getElementById('statusPill').getAttribute('aria-label') === n, name);
    assert.equal(await page.textContent('#announcer'), said);
  }
  await page.closeAll();
});

test('texts shown in capitals reach assistive technology in normal case', async () => {
  const list = Array.from({ length: 61 }, (_, i) => ({ name: `Tool ${i}`, path: `/t/${i}` }));
  const page = await h.open({ script: { list_installed_apps: { result: list }, get_app_icons: { result: [] } } });
  // Every element the style sets in capitals either is hidden from assistive technology or
  // lies inside an element that is named in normal case.
  const offenders = () => page.evaluate(() => Array.from(document.querySelectorAll('body *')).filter((n) => {
    if (getComputedStyle(n).textTransform !== 'uppercase') return false;
    const own = Array.from(n.childNodes).some((c) => c.nodeType === 3 && c.textContent.trim());
    if (!own || n.closest('[aria-hidden="true"]')) return false;
    const named = n.closest('[aria-label]');
    return !named || named.getAttribute('aria-label') === named.getAttribute('aria-label').toUpperCase();
  }).map((n) => n.className + ': ' + n.textContent));
  const states = [
    ['idle', async () => {}],
    ['print', async () => { await page.click('#keyGrid .key-tile[data-key="0"]'); await page.click('.type-btn[data-type="print"]'); }],
    ['combo', async () => { await page.click('.type-btn[data-type="combo"]'); }],
    ['app with the note', async () => {
      await page.click('.type-btn[data-type="app"]');
      await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'appSearch');
      await page.fill('#appSearch', 'tool');
      await page.waitForSelector('.app-note');
    }],
  ];
  for (const [name, enter] of states) {
    await enter();
    assert.deepEqual(await offenders(), [], name);
  }
  await page.closeAll();
});

test('the editor for a screen reader: pressed type, named field, headings, legend', async () => {
  const page = await h.open();
  assert.match(await page.locator('.left-panel').ariaSnapshot(), /- heading "Keys of layer 1" \[level=2\]/);
  const left = await page.locator('.left-panel').ariaSnapshot();
  for (const want of ['list "Legend"', 'listitem "App: green"', 'listitem "Empty: grey"']) assert.ok(left.includes(want), `${want} in\n${left}`);
  assert.match(await page.locator('#rightPanel').ariaSnapshot(), /- heading "No key selected" \[level=2\]/);
  await page.click('#keyGrid .key-tile[data-key="2"]');
  await page.click('.type-btn[data-type="print"]');
  assert.equal(await focusedId(page), 'printInput');
  const panel = await page.locator('#rightPanel').ariaSnapshot();
  for (const want of ['heading "Configuring key 3" [level=2]', 'button "App" [pressed=false]'.replace(' [pressed=false]', ''),
    'button "Print" [pressed]', 'textbox "Text to type"']) {
    assert.ok(panel.includes(want), `${want} in\n${panel}`);
  }
  assert.deepEqual(await page.$$eval('.type-btn', (b) => b.map((x) => x.getAttribute('aria-pressed'))), ['false', 'true', 'false']);
  await page.click('.type-btn[data-type="combo"]');
  assert.equal(await focusedId(page), 'comboCapture', 'choosing Combo moves to its box');
  assert.deepEqual(await page.$$eval('.type-btn', (b) => b.map((x) => x.getAttribute('aria-pressed'))), ['false', 'false', 'true']);
  await page.closeAll();
});

test('the styled tooltip follows the pointer: a click leaves no tooltip behind once the pointer has gone', async () => {
  const long = 'GNU Image Manipulation Program';
  const page = await h.open({ script: { list_installed_apps: { result: [{ name: long, path: '/long' }] } } });
  await openAppArea(page, 0);
  await page.fill('#appSearch', 'gnu');
  const open = () => page.$eval('.app-tile', (t) => t.classList.contains('tooltip-open'));
  await page.hover('.app-tile');
  assert.equal(await open(), true, 'shown under the pointer');
  await page.click('.app-tile');
  await page.mouse.move(5, 5);
  assert.equal(await open(), false, 'gone with the pointer after a click');
  await page.closeAll();
});

test('application names break between words where a break fits', async () => {
  const names = ['Zephyr Spreadsheet Pro', 'Supercalifragilisticexpialidocious'];
  const page = await h.open({ script: { list_installed_apps: { result: names.map((n, i) => ({ name: n, path: `/a/${i}` })) } } });
  await openAppArea(page, 0);
  await page.fill('#appSearch', 'p');
  await page.waitForFunction(() => document.querySelectorAll('.app-name').length === 2);
  // Where each name's first line ends, found from the rectangles of its characters.
  const breaks = await page.$$eval('.app-name', (nodes) => nodes.map((n) => {
    const text = n.firstChild;
    const range = document.createRange();
    let top = null;
    for (let i = 0; i < text.length; i++) {
      range.setStart(text, i);
      range.setEnd(text, i + 1);
      const r = range.getBoundingClientRect();
      if (top === null) top = r.top;
      else if (r.top > top + 1 && text.data[i] !== ' ') return i;
    }
    return null;
  }));
  assert.equal(names[0][breaks[0] - 1], ' ', `"${names[0]}" breaks at ${breaks[0]}`);
  assert.ok(breaks[1] > 0, 'a word longer than the tile still breaks');
  await page.closeAll();
});

test('with the shell\'s announcer, every announcement goes there alone, and pad layer changes at most one per 800 ms', async () => {
  const page = await h.open({ clock: true, speech: true, script: { get_device_status: { result: false } } });
  const said = () => page.evaluate(() => window.__said.slice());
  await page.evaluate(() => pollStatus());
  await page.evaluate((c) => window.__bridge.setScript('get_device_status', { result: c }), true);
  await page.evaluate(() => pollStatus());
  await page.waitForFunction(() => window.__said.length === 1);
  // A quick turn through four layers: the first is said at once, the last one 800 ms later,
  // the two between not at all.
  for (const layer of [1, 2, 3, 4]) {
    await page.evaluate((l) => window.__bridge.emit('hardware-layer-changed', l), layer);
    await page.clock.runFor(100);
  }
  assert.deepEqual(await said(), ['Macropad connected', 'Layer 2 selected on the macropad']);
  await page.clock.runFor(399);
  assert.equal((await said()).length, 2);
  await page.clock.runFor(1);
  assert.deepEqual((await said()).slice(2), ['Layer 5 selected on the macropad']);
  // Past the pause, a change is said at once again.
  await page.clock.runFor(2000);
  await page.evaluate(() => window.__bridge.emit('hardware-layer-changed', 0));
  assert.deepEqual((await said()).slice(3), ['Layer 1 selected on the macropad']);
  assert.equal(await page.textContent('#announcer'), '', 'nothing is said twice through the live region');
  await page.closeAll();
});
