'use strict';
// Print and combo areas, clearing, and hostile texts that must stay text.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Harness, layoutWith, tileTexts, keptEntry } = require('./harness');

const h = new Harness();
before(() => h.start());
after(() => h.stop());

const entry = (page, k) => keptEntry(page, 0, k);
const BLANK = { type: 'empty', value: '', appName: '' };

async function openType(page, key, type) {
  await page.click(`#keyGrid .key-tile[data-key="${key}"]`);
  await page.click(`.type-btn[data-type="${type}"]`);
}

test('print area', async (t) => {
  const page = await h.open({ localStorage: JSON.stringify(layoutWith({ '0.1': { type: 'print', value: 'old text' } })) });
  const rows = [
    { name: 'text is trimmed on confirm', key: 0, typed: '  hello there  ', confirm: true, want: { type: 'print', value: 'hello there', appName: '' } },
    { name: 'blank confirm keeps the entry', key: 1, typed: '   ', confirm: true, want: { type: 'print', value: 'old text', appName: '' } },
    { name: 'empty confirm keeps a blank key blank', key: 2, typed: '', confirm: true, want: BLANK },
    { name: 'clear empties the key at once', key: 1, typed: 'unconfirmed', confirm: false, want: BLANK },
  ];
  for (const row of rows) {
    await t.test(row.name, async () => {
      await openType(page, row.key, 'print');
      assert.equal(await page.getAttribute('#printInput', 'placeholder'), 'Text to type…');
      await page.fill('#printInput', row.typed);
      await page.click(row.confirm ? '.confirm-btn' : '.clear-btn');
      assert.deepEqual(await entry(page, row.key), row.want);
      if (row.confirm) assert.ok(await page.isVisible('#emptyState'), 'confirm closes the editor');
      else assert.equal(await page.inputValue('#printInput'), '', 'clear rebuilds the area');
      // An empty text confirmed leaves the entry and closes the editor.
      if (!row.confirm) await page.click('.confirm-btn');
    });
  }
  // Pre-filled from a print entry; re-clicking the type discards a half-typed text.
  await openType(page, 0, 'print');
  assert.equal(await page.inputValue('#printInput'), 'hello there');
  await page.fill('#printInput', 'half');
  await page.click('.type-btn[data-type="print"]');
  assert.equal(await page.inputValue('#printInput'), 'hello there');
  // The grid follows at once.
  assert.equal((await tileTexts(page))[0].label, 'hello t');
  await page.closeAll();
});

test('combo capture key-name table', async (t) => {
  const page = await h.open();
  await openType(page, 0, 'combo');
  const rows = [
    ['Control', 'LEFT_CONTROL'], ['ControlRight', 'LEFT_CONTROL'], ['Shift', 'LEFT_SHIFT'], ['Alt', 'LEFT_ALT'],
    ['Meta', 'LEFT_GUI'], ['Space', 'SPACE'], ['ArrowUp', 'UP_ARROW'], ['ArrowDown', 'DOWN_ARROW'],
    ['ArrowLeft', 'LEFT_ARROW'], ['ArrowRight', 'RIGHT_ARROW'], ['Escape', 'ESCAPE'], ['Enter', 'ENTER'],
    ['Backspace', 'BACKSPACE'], ['Tab', 'TAB'], ['Delete', 'DELETE'], ['Home', 'HOME'], ['End', 'END'],
    ['PageUp', 'PAGEUP'], ['PageDown', 'PAGEDOWN'], ['c', 'C'], ['F5', 'F5'], ['Insert', 'INSERT'], ['5', '5'],
  ];
  for (const [press, want] of rows) {
    await t.test(press, async () => {
      await page.click('#comboCapture');
      assert.equal(await page.textContent('#comboCapture'), 'Recording…');
      await page.keyboard.press(press);
      assert.equal(await page.textContent('#comboCapture'), want);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'comboCapture', 'the press is consumed');
    });
  }
  await page.closeAll();
});

test('combo recording, confirm, clear and restore', async () => {
  const page = await h.open({ localStorage: JSON.stringify(layoutWith({ '0.5': { type: 'combo', value: ['LEFT_ALT', 'TAB'] } })) });
  await openType(page, 0, 'combo');
  assert.equal(await page.textContent('#comboCapture'), 'Click and press keys…');
  assert.ok(await page.$eval('#comboCapture', (b) => b.classList.contains('is-placeholder')));
  await page.click('#comboCapture');
  await page.keyboard.down('Control');
  await page.keyboard.press('c');
  await page.keyboard.up('Control');
  await page.keyboard.press('Control');
  assert.equal(await page.textContent('#comboCapture'), 'LEFT_CONTROL + C');
  assert.ok(!(await page.$eval('#comboCapture', (b) => b.classList.contains('is-placeholder'))));
  assert.deepEqual(await entry(page, 0), BLANK, 'nothing stored before Confirm');
  await page.click('.confirm-btn');
  assert.deepEqual(await entry(page, 0), { type: 'combo', value: ['LEFT_CONTROL', 'C'], appName: '' });
  assert.equal((await tileTexts(page))[0].label, 'LEFT_CONTROL+C');

  // Confirm with nothing recorded keeps the stored combo.
  await openType(page, 5, 'combo');
  assert.equal(await page.textContent('#comboCapture'), 'LEFT_ALT + TAB');
  await page.click('#comboCapture');
  await page.click('.confirm-btn');
  assert.deepEqual(await entry(page, 5), { type: 'combo', value: ['LEFT_ALT', 'TAB'], appName: '' });

  // Tabbing into the box without clicking appends to the stored names.
  await openType(page, 5, 'combo');
  await page.focus('.type-btn[data-type="combo"]');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'comboCapture');
  await page.keyboard.press('Shift');
  await page.click('.confirm-btn');
  assert.deepEqual(await entry(page, 5), { type: 'combo', value: ['LEFT_ALT', 'TAB', 'LEFT_SHIFT'], appName: '' });

  // Re-clicking Combo during a recording restores the stored combo.
  await openType(page, 5, 'combo');
  await page.click('#comboCapture');
  await page.keyboard.press('x');
  await page.click('.type-btn[data-type="combo"]');
  assert.equal(await page.textContent('#comboCapture'), 'LEFT_ALT + TAB + LEFT_SHIFT');

  // A layer change discards an unconfirmed recording.
  await page.click('#comboCapture');
  await page.keyboard.press('z');
  await page.selectOption('#layerSelect', '1');
  await page.selectOption('#layerSelect', '0');
  assert.deepEqual((await entry(page, 5)).value, ['LEFT_ALT', 'TAB', 'LEFT_SHIFT']);

  // Clear empties the key at once and shows the placeholder.
  await openType(page, 5, 'combo');
  await page.click('.clear-btn');
  assert.deepEqual(await entry(page, 5), BLANK);
  assert.equal(await page.textContent('#comboCapture'), 'Click and press keys…');
  assert.equal((await tileTexts(page))[5].label, '—');
  await page.closeAll();
});

// Within a recording every distinct key pressed counts and releases change nothing; a bare
// Tab or Escape with a combination recorded and no key held is the keyboard's way out, and
// Enter or Space on coming back starts a new recording. Each row starts from a click on the
// box of an empty key (a fresh recording) unless it says otherwise.
test('combination cases', async (t) => {
  const page = await h.open({ localStorage: JSON.stringify(layoutWith({ '0.3': { type: 'combo', value: ['LEFT_ALT', 'F4'] } })) });
  const focused = () => page.evaluate(() => (document.activeElement && document.activeElement.id) || document.activeElement.className);
  const rows = [
    { name: 'A, release, B gives A + B', keys: ['a', 'b'], shows: 'A + B', focus: 'comboCapture', stored: ['A', 'B'] },
    { name: 'a key pressed again adds nothing', keys: ['a', 'b', 'a'], shows: 'A + B', focus: 'comboCapture', stored: ['A', 'B'] },
    { name: 'Control held with Tab records both', chord: ['Control', 'Tab'], shows: 'LEFT_CONTROL + TAB', focus: 'comboCapture', stored: ['LEFT_CONTROL', 'TAB'] },
    { name: 'Shift held with Escape records both', chord: ['Shift', 'Escape'], shows: 'LEFT_SHIFT + ESCAPE', focus: 'comboCapture', stored: ['LEFT_SHIFT', 'ESCAPE'] },
    { name: 'Tab with nothing recorded is recorded', keys: ['Tab'], shows: 'TAB', focus: 'comboCapture', stored: ['TAB'] },
    { name: 'a key held while Tab goes down: Tab is recorded', hold: 'x', keys: ['Tab'], shows: 'X + TAB', focus: 'comboCapture', stored: ['X', 'TAB'] },
    { name: 'Tab at rest leaves the box', keys: ['a', 'Tab'], shows: 'A', focus: 'clear-btn', stored: ['A'] },
    { name: 'Escape at rest closes the editor', keys: ['a', 'Escape'], closed: true, focus: 'key-tile', stored: null },
    { name: 're-entry and Enter start a new recording', keys: ['a', 'Tab', 'Shift+Tab', 'Enter', 'c'], shows: 'C', focus: 'comboCapture', stored: ['C'] },
    { name: 're-entry and Space start a new recording', keys: ['a', 'Tab', 'Shift+Tab', ' ', 'Enter'], shows: 'ENTER', focus: 'comboCapture', stored: ['ENTER'] },
    { name: 're-entry and another key appends', keys: ['a', 'Tab', 'Shift+Tab', 'b'], shows: 'A + B', focus: 'comboCapture', stored: ['A', 'B'] },
    { name: 'arriving at a stored combination, Enter records anew', key: 3, noClick: true, keys: ['Enter', 'Delete'], shows: 'DELETE', focus: 'comboCapture', stored: ['DELETE'] },
    // Reached by Tab or Shift+Tab, the box is passed through until Enter, Space or a click.
    { name: 'entered by Tab, Tab passes on', enter: 'Tab', keys: ['Tab'], shows: 'Click and press keys…', focus: 'clear-btn', stored: null },
    { name: 'entered by Shift+Tab, Shift+Tab passes on', enter: 'Shift+Tab', keys: ['Shift+Tab'], shows: 'Click and press keys…', focus: 'type-btn', stored: null },
    { name: 'entered by Tab into a stored combination, Tab passes on', key: 3, enter: 'Tab', keys: ['Tab'], shows: 'LEFT_ALT + F4', focus: 'clear-btn', stored: null },
    { name: 'entered by Tab, Escape closes the editor', enter: 'Tab', keys: ['Escape'], closed: true, focus: 'key-tile', stored: null },
    { name: 'entered by Tab, Enter starts a recording and Tab is then recorded', enter: 'Tab', keys: ['Enter', 'Tab'], shows: 'TAB', focus: 'comboCapture', stored: ['TAB'] },
    { name: 'entered by Shift+Tab, Space starts a recording', enter: 'Shift+Tab', keys: [' ', 'x', 'Shift+Tab'], shows: 'X + LEFT_SHIFT + TAB', focus: 'comboCapture', stored: ['X', 'LEFT_SHIFT', 'TAB'] },
    { name: 'entered by Tab, a click starts a recording', enter: 'Tab', click: true, keys: ['Tab'], shows: 'TAB', focus: 'comboCapture', stored: ['TAB'] },
    { name: 'entered by Tab, another key is recorded at once', enter: 'Tab', keys: ['q'], shows: 'Q', focus: 'comboCapture', stored: ['Q'] },
    { name: 'entered by Tab, Shift with another key records both', enter: 'Tab', chord: ['Shift', 'q'], shows: 'LEFT_SHIFT + Q', focus: 'comboCapture', stored: ['LEFT_SHIFT', 'Q'] },
    { name: 'entered by Tab, Shift alone is recorded', enter: 'Tab', keys: ['Shift'], shows: 'LEFT_SHIFT', focus: 'comboCapture', stored: ['LEFT_SHIFT'] },
  ];
  for (const row of rows) {
    await t.test(row.name, async () => {
      const key = row.key === undefined ? 0 : row.key;
      await page.click(`#keyGrid .key-tile[data-key="${key}"]`);
      // Choosing Combo moves the focus into the box; a click there starts a recording.
      await page.click('.type-btn[data-type="combo"]');
      if (row.enter === 'Tab') {
        await page.focus('.type-btn[data-type="combo"]');
        await page.keyboard.press('Tab');
      } else if (row.enter === 'Shift+Tab') {
        await page.focus('.clear-btn');
        await page.keyboard.press('Shift+Tab');
      }
      if (row.enter) assert.equal(await focused(), 'comboCapture', 'the box is reached by ' + row.enter);
      if ((!row.noClick && !row.enter) || row.click) await page.click('#comboCapture');
      if (row.hold) await page.keyboard.down(row.hold);
      if (row.chord) {
        await page.keyboard.down(row.chord[0]);
        await page.keyboard.press(row.chord[1]);
        await page.keyboard.up(row.chord[0]);
      }
      for (const k of row.keys || []) await page.keyboard.press(k);
      if (row.hold) await page.keyboard.up(row.hold);
      if (row.closed) {
        assert.ok(await page.isVisible('#emptyState'), 'the editor is closed');
      } else {
        assert.equal(await page.textContent('#comboCapture'), row.shows);
      }
      assert.ok((await focused()).includes(row.focus), `focus on ${await focused()}`);
      if (!row.closed) await page.click('.confirm-btn');
      const want = row.stored ? { type: 'combo', value: row.stored, appName: '' } : (key === 3 ? { type: 'combo', value: ['LEFT_ALT', 'F4'], appName: '' } : BLANK);
      assert.deepEqual(await entry(page, key), want);
      // Back to the starting layout for the next row.
      await page.click(`#keyGrid .key-tile[data-key="${key}"]`);
      await page.click('.type-btn[data-type="combo"]');
      if (key === 3) {
        await page.click('#comboCapture');
        for (const k of ['Alt', 'F4']) await page.keyboard.press(k);
        await page.click('.confirm-btn');
      } else {
        await page.click('.clear-btn');
        await page.click('.confirm-btn');
      }
    });
  }
  await page.closeAll();
});

test('hostile texts render as text and run nothing', async (t) => {
  const payloads = [
    '<img src=x onerror="window.__pwned=1">',
    '<script>window.__pwned=2<\/script>',
    '"><svg onload=window.__pwned=3>',
    "'><iframe src=javascript:window.__pwned=4>",
    '&lt;b&gt;&amp;',
  ];
  const cells = {};
  payloads.forEach((p, i) => { cells[`0.${i}`] = { type: 'app', value: p, appName: p }; });
  cells['0.5'] = { type: 'print', value: payloads[0] };
  cells['0.6'] = { type: 'combo', value: [payloads[1], payloads[2]] };
  cells['0.7'] = { type: payloads[3], value: payloads[3] };
  const appsList = payloads.map((p, i) => ({ name: `app ${p}`, path: `${p}/${i}` }));
  const rows = [
    { name: 'from the layout file', script: { load_layout_from_pc: { result: JSON.stringify(layoutWith(cells)) } } },
    { name: 'from local storage', localStorage: JSON.stringify(layoutWith(cells)) },
  ];
  for (const row of rows) {
    await t.test(row.name, async () => {
      const page = await h.open({
        localStorage: row.localStorage,
        script: Object.assign({ list_installed_apps: { result: appsList }, get_app_icons: { result: appsList.map((a) => ({ path: a.path, icon: `x" onerror="window.__pwned=9` })) } }, row.script),
      });
      const tiles = await tileTexts(page);
      assert.deepEqual(tiles.slice(0, 5).map((x) => x.label), payloads);
      assert.equal(tiles[5].label, payloads[0].slice(0, 7));
      assert.equal(tiles[6].label, `${payloads[1]}+${payloads[2]}`);
      assert.equal(tiles[7].badge, 'Empty');
      // Open every area with hostile content in it.
      await openType(page, 0, 'app');
      assert.equal(await page.textContent('.app-card-name'), payloads[0]);
      await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'appSearch');
      await page.fill('#appSearch', 'app');
      await page.waitForFunction(() => window.__bridge.calls.some((c) => c.command === 'get_app_icons'));
      assert.deepEqual(await page.$$eval('.app-tile .app-name', (n) => n.map((x) => x.textContent)), appsList.map((a) => a.name));
      await page.click('.app-tile >> nth=1');
      await openType(page, 5, 'print');
      assert.equal(await page.inputValue('#printInput'), payloads[0]);
      await openType(page, 6, 'combo');
      assert.equal(await page.textContent('#comboCapture'), `${payloads[1]} + ${payloads[2]}`);
      await page.waitForTimeout(200);
      const dom = await page.evaluate(() => ({
        pwned: window.__pwned,
        injected: document.querySelectorAll('#keyGrid img, #keyGrid script, #keyGrid svg, #keyGrid iframe, #rightPanel script, #rightPanel svg, #rightPanel iframe, .app-tile img').length,
      }));
      assert.deepEqual(dom, { pwned: undefined, injected: 0 });
      assert.deepEqual(page.dialogs, []);
      assert.deepEqual(page.pageErrors, []);
      await page.closeAll();
    });
  }
});

test('the combination box: pink text in the monospace family at weight 800, its placeholder muted', async (t) => {
  const page = await h.open({ localStorage: JSON.stringify(layoutWith({ '0.3': { type: 'combo', value: ['LEFT_ALT', 'F4'] } })) });
  const look = () => page.$eval('#comboCapture', (n) => {
    const s = getComputedStyle(n);
    return { color: s.color, family: s.fontFamily.split(',')[0].replace(/"/g, ''), weight: s.fontWeight, size: s.fontSize };
  });
  const rows = [
    { name: 'a stored combination', key: 3, want: { color: 'rgb(255, 128, 179)', family: 'Courier New', weight: '800', size: '14px' } },
    { name: 'the placeholder', key: 0, want: { color: 'rgb(74, 74, 74)', family: 'Segoe UI', weight: '500', size: '13px' } },
    { name: 'recording', key: 0, click: true, want: { color: 'rgb(74, 74, 74)', family: 'Segoe UI', weight: '500', size: '13px' } },
    { name: 'a key just recorded', key: 0, click: true, press: 'q', want: { color: 'rgb(255, 128, 179)', family: 'Courier New', weight: '800', size: '14px' } },
  ];
  for (const row of rows) {
    await t.test(row.name, async () => {
      await openType(page, row.key, 'combo');
      if (row.click) await page.click('#comboCapture');
      if (row.press) await page.keyboard.press(row.press);
      assert.deepEqual(await look(), row.want);
    });
  }
  await page.closeAll();
});
