'use strict';
// Status polling on a fake clock, and the save flow with its exact file bytes.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Harness, calls, waitCalls, waitOpenCalls, settle, setHidden, layoutWith, expectedFile } = require('./harness');
const { normalizeLoadedLayout } = require('../../src/ui/pages/layout_model.js');

const h = new Harness();
before(() => h.start());
after(() => h.stop());

const pill = (page) => page.evaluate(() => ({
  state: document.getElementById('statusPill').dataset.state,
  text: document.getElementById('statusText').textContent,
}));
const statusCount = async (page) => (await calls(page, 'get_device_status')).length;
const button = (page) => page.evaluate(() => {
  const b = document.getElementById('saveBtn');
  // Marked unavailable while a save runs, and never taken out of the focus order.
  return { text: b.textContent, disabled: b.getAttribute('aria-disabled') === 'true', focusable: !b.disabled };
});

test('status pill: neutral at load, then the answer of each poll', async (t) => {
  const rows = [
    { name: 'true is connected', answer: { result: true }, want: { state: 'connected', text: 'Connected' } },
    { name: 'false is disconnected', answer: { result: false }, want: { state: 'disconnected', text: 'Disconnected' } },
    { name: 'a truthy non-boolean is disconnected', answer: { result: 'yes' }, want: { state: 'disconnected', text: 'Disconnected' } },
    { name: 'a failed call is disconnected', answer: { error: 'boom' }, want: { state: 'disconnected', text: 'Disconnected' } },
    { name: 'no shell is disconnected', noShell: true, want: { state: 'disconnected', text: 'Disconnected' } },
  ];
  for (const row of rows) {
    await t.test(row.name, async () => {
      const page = await h.open({
        script: { get_device_status: { defer: true }, load_layout_from_pc: { defer: true } },
        waitLoaded: false, noShell: row.noShell,
      });
      if (!row.noShell) {
        assert.deepEqual(await pill(page), { state: 'neutral', text: 'Disconnected' });
        await page.evaluate((a) => window.__bridge.setScript('get_device_status', a), row.answer);
        await page.evaluate(() => window.__bridge.settle(0, 'reject', 'no file'));
      }
      await page.waitForFunction(() => document.getElementById('statusPill').dataset.state !== 'neutral');
      assert.deepEqual(await pill(page), row.want);
      await page.closeAll();
    });
  }
});

test('polling: 2000 ms visible, 8000 ms hidden, at once on becoming visible', async () => {
  const page = await h.open({ clock: true, script: { get_device_status: { result: true } } });
  await waitCalls(page, 'get_device_status', 1); // the poll at the end of start-up
  assert.equal(await statusCount(page), 1);
  await page.clock.runFor(1999);
  assert.equal(await statusCount(page), 1);
  await page.clock.runFor(1);
  assert.equal(await statusCount(page), 2);
  await page.clock.runFor(4000);
  assert.equal(await statusCount(page), 4);

  await setHidden(page, true);
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('page-hidden')), true);
  await page.clock.runFor(7999);
  assert.equal(await statusCount(page), 4);
  await page.clock.runFor(1);
  assert.equal(await statusCount(page), 5);

  await page.clock.runFor(3000);
  await setHidden(page, false);
  assert.equal(await statusCount(page), 6, 'a poll at once');
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('page-hidden')), false);
  await page.clock.runFor(1999);
  assert.equal(await statusCount(page), 6);
  await page.clock.runFor(1);
  assert.equal(await statusCount(page), 7);
  await page.closeAll();
});

test('polling: a page loaded in a hidden window polls every 8000 ms until it is shown', async () => {
  const page = await h.open({ clock: true, hidden: true, script: { get_device_status: { result: true } } });
  await waitCalls(page, 'get_device_status', 1);
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('page-hidden')), true);
  await page.clock.runFor(7999);
  assert.equal(await statusCount(page), 1);
  await page.clock.runFor(1);
  assert.equal(await statusCount(page), 2);
  await setHidden(page, false);
  assert.equal(await statusCount(page), 3, 'a poll at once');
  await page.clock.runFor(2000);
  assert.equal(await statusCount(page), 4);
  await page.closeAll();
});

test('animations are paused while the page is hidden', async () => {
  const page = await h.open();
  await page.evaluate(() => {
    const style = document.createElement('style');
    style.textContent = '@keyframes spin { to { opacity: 0.5; } } .spinner { animation: spin 1s infinite; }';
    document.head.appendChild(style);
    const node = document.createElement('div');
    node.className = 'spinner';
    node.id = 'spinner';
    document.body.appendChild(node);
  });
  const playState = () => page.$eval('#spinner', (n) => getComputedStyle(n).animationPlayState);
  assert.equal(await playState(), 'running');
  await setHidden(page, true);
  assert.equal(await playState(), 'paused');
  await setHidden(page, false);
  assert.equal(await playState(), 'running');
  await page.closeAll();
});

const CELLS = {
  '0.0': { type: 'combo', value: ['LEFT_CONTROL', 'C'] },
  '0.2': { type: 'app', value: 'C:\\Apps\\x.lnk', appName: 'X "quoted"' },
  '3.4': { type: 'print', value: 'line\nwith "quotes" and ünïcödé' },
  '8.8': { type: 'combo', value: [] },
};

test('a successful save sends the exact file text and stores the local copy', async () => {
  const page = await h.open({
    clock: true,
    script: {
      load_layout_from_pc: { result: JSON.stringify(layoutWith(CELLS)) },
      save_layout_to_pc: { defer: true },
    },
  });
  await page.evaluate(() => localStorage.removeItem('velmora_sync_layout'));
  await page.click('#saveBtn');
  const open = await waitOpenCalls(page, 'save_layout_to_pc', 1);
  assert.deepEqual(await button(page), { text: 'Saving…', disabled: true, focusable: true });
  const localCopy = await page.evaluate(() => localStorage.getItem('velmora_sync_layout'));
  assert.equal(JSON.parse(localCopy)['0']['2'].appName, 'X "quoted"', 'local copy keeps names, written before the answer');

  const [call] = await calls(page, 'save_layout_to_pc');
  assert.deepEqual(Object.keys(call.args), ['jsonData']);
  const text = call.args.jsonData;
  assert.ok(text.startsWith('{\n  "0": {\n    "0": {\n      "type": "combo",\n      "value": [\n        "LEFT_CONTROL",\n        "C"\n      ]\n    },\n    "1": {\n      "type": "empty",\n      "value": ""\n    },'));
  assert.equal(text, expectedFile(CELLS));
  assert.ok(!text.includes('appName'));

  // No status poll while the save runs.
  const before = await statusCount(page);
  await page.clock.runFor(6000);
  assert.equal(await statusCount(page), before);

  await settle(page, open[0], 'resolve', null);
  await page.waitForFunction(() => document.getElementById('saveBtn').textContent === 'Saved!');
  assert.deepEqual(await button(page), { text: 'Saved!', disabled: false, focusable: true });
  await page.clock.runFor(1999);
  assert.equal((await button(page)).text, 'Saved!');
  await page.clock.runFor(1);
  assert.equal((await button(page)).text, 'Save Configuration');
  await page.clock.runFor(2000);
  assert.ok(await statusCount(page) > before, 'polling resumes after the save');
  assert.deepEqual(page.dialogs, []);
  await page.closeAll();
});

test('save failures: alert text, console line, button states', async (t) => {
  const rows = [
    { name: 'backend error text', error: 'Access is denied. (os error 5)', alert: 'Access is denied. (os error 5)' },
    { name: 'non-text error', error: { code: 5 }, alert: 'Could not save configuration.' },
    { name: 'no shell', noShell: true, alert: 'Could not save configuration.' },
  ];
  for (const row of rows) {
    await t.test(row.name, async () => {
      const page = await h.open({
        clock: true, noShell: row.noShell, localStorage: null,
        script: {
          load_layout_from_pc: { result: JSON.stringify(layoutWith(CELLS)) },
          save_layout_to_pc: { error: row.error },
        },
      });
      await page.click('#keyGrid .key-tile[data-key="1"]');
      await page.click('.type-btn[data-type="print"]');
      await page.fill('#printInput', 'edit');
      await page.click('.confirm-btn');
      // Without a shell nothing loads, so the edit lands in the blank layout.
      const kept = normalizeLoadedLayout(row.noShell ? {} : layoutWith(CELLS));
      kept[0][1] = { type: 'print', value: 'edit', appName: '' };
      await page.click('#saveBtn');
      await page.waitForFunction(() => document.getElementById('saveBtn').textContent === 'Save failed');
      assert.deepEqual(page.dialogs, [{ type: 'alert', message: row.alert }]);
      const errors = page.consoleLines.filter((c) => c.type === 'error');
      assert.equal(errors.length, 1);
      assert.ok(errors[0].text.startsWith('[SAVE ERROR]'), errors[0].text);
      if (typeof row.error === 'string') assert.equal(errors[0].text, `[SAVE ERROR] ${row.error}`);
      assert.deepEqual(await button(page), { text: 'Save failed', disabled: false, focusable: true });
      assert.equal(await page.evaluate(() => localStorage.getItem('velmora_sync_layout')), JSON.stringify(kept),
        'the local copy was written all the same');
      await page.clock.runFor(2000);
      assert.equal((await button(page)).text, 'Save Configuration');
      if (!row.noShell) {
        // The edit is still there for a retry.
        await page.evaluate(() => window.__bridge.setScript('save_layout_to_pc', { result: null }));
        await page.click('#saveBtn');
        const sent = await waitCalls(page, 'save_layout_to_pc', 2);
        assert.equal(sent[1].args.jsonData, expectedFile(Object.assign({}, CELLS, { '0.1': { type: 'print', value: 'edit' } })));
      }
      await page.closeAll();
    });
  }
});

test('a save clicked before the layout has loaded waits for it instead of saving a blank layout', async () => {
  const page = await h.open({ script: { load_layout_from_pc: { defer: true } }, waitLoaded: false });
  await waitOpenCalls(page, 'load_layout_from_pc', 1);
  await page.click('#saveBtn');
  assert.equal((await button(page)).text, 'Saving…');
  assert.equal((await calls(page, 'save_layout_to_pc')).length, 0);
  await settle(page, 0, 'resolve', JSON.stringify(layoutWith(CELLS)));
  const [call] = await waitCalls(page, 'save_layout_to_pc', 1);
  assert.equal(call.args.jsonData, expectedFile(CELLS));
  await page.closeAll();
});

test('a save from the keyboard keeps the focus on Save, refuses a second press, and says how it ended', async (t) => {
  const rows = [
    { name: 'saved', answer: null, said: 'Saved!' },
    { name: 'refused', error: 'Access is denied. (os error 5)', said: 'Save failed' },
  ];
  for (const row of rows) {
    await t.test(row.name, async () => {
      const page = await h.open({ script: { save_layout_to_pc: { defer: true } } });
      await page.focus('#saveBtn');
      await page.keyboard.press('Enter');
      const open = await waitOpenCalls(page, 'save_layout_to_pc', 1);
      const during = await page.evaluate(() => {
        const b = document.getElementById('saveBtn');
        return { focused: document.activeElement === b, busy: b.getAttribute('aria-busy') };
      });
      assert.deepEqual(during, { focused: true, busy: 'true' });
      await page.keyboard.press('Enter');
      await page.keyboard.press(' ');
      if (row.error) await settle(page, open[0], 'reject', row.error);
      else await settle(page, open[0], 'resolve', row.answer);
      await page.waitForFunction((said) => document.getElementById('saveBtn').textContent === said, row.said);
      assert.equal((await calls(page, 'save_layout_to_pc')).length, 1, 'the presses during the save started nothing');
      const after = await page.evaluate(() => {
        const b = document.getElementById('saveBtn');
        return { focused: document.activeElement === b, busy: b.getAttribute('aria-busy'),
                 said: document.getElementById('announcer').textContent };
      });
      assert.deepEqual(after, { focused: true, busy: null, said: row.said });
      await page.closeAll();
    });
  }
});
