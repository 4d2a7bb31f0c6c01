'use strict';
// The notice that typed input cannot reach every window: shown in the header beside the
// connection status with the backend's words, and only then, moving nothing else.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Harness, waitCalls, calls, setHidden } = require('./harness');

const h = new Harness();
before(() => h.start());
after(() => h.stop());

const NOTICE = 'Typed text and key combinations from the macropad reach only some windows on this desktop.';

const notice = (page) => page.evaluate(() => {
  const box = document.getElementById('inputNotice');
  const header = document.querySelector('header').getBoundingClientRect();
  const r = box.getBoundingClientRect();
  return { hidden: box.hidden, shown: r.height > 0, text: box.textContent, role: box.getAttribute('role'),
           inHeader: r.top >= header.top && r.bottom <= header.bottom && r.height > 0,
           whole: box.scrollHeight <= box.clientHeight,
           mainTop: document.querySelector('main').getBoundingClientRect().top,
           headerHeight: header.height };
});

// The longest the backend says: permission refused, with the Xwayland tail.
const LONGEST = 'Typed text and key combinations from the macropad reach only some windows: the desktop\'s ' +
  'permission to control the keyboard was not given. Start Velmora Sync again to be asked again.' +
  '; key input goes through XTest on Xwayland, and native Wayland windows may not receive it.';

test('input notice: the backend\'s text when input cannot reach every window, nothing otherwise', async (t) => {
  const rows = [
    { name: 'a notice is shown as text', answer: { result: NOTICE }, want: { hidden: false, shown: true, text: NOTICE } },
    { name: 'markup stays text', answer: { result: '<b>x</b>' }, want: { hidden: false, shown: true, text: '<b>x</b>' } },
    { name: 'the longest text is shown whole', answer: { result: LONGEST }, want: { hidden: false, shown: true, text: LONGEST } },
    { name: 'null shows nothing', answer: { result: null }, want: { hidden: true, shown: false, text: '' } },
    { name: 'a failed call shows nothing', answer: { error: 'unknown command' }, want: { hidden: true, shown: false, text: '' } },
  ];
  for (const row of rows) {
    await t.test(row.name, async () => {
      const page = await h.open({ script: { get_device_status: { result: true }, get_input_notice: row.answer } });
      await waitCalls(page, 'get_input_notice', 1);
      await page.waitForTimeout(100);
      const got = await notice(page);
      assert.deepEqual({ hidden: got.hidden, shown: got.shown, text: got.text }, row.want);
      assert.equal(got.role, 'status');
      if (got.shown) {
        assert.ok(got.inHeader, 'the notice sits in the header with the status');
        assert.ok(got.whole, 'the text is not cut');
      }
      assert.deepEqual([got.headerHeight, got.mainTop], [60, 60], 'the layout under the header does not move');
      await page.closeAll();
    });
  }
});

test('input notice: one learnt late (the desktop asked the user) shows on the event and goes when it clears, with no poll', async () => {
  const page = await h.open({ clock: true, script: { get_device_status: { result: true }, get_input_notice: { result: null } } });
  await waitCalls(page, 'get_input_notice', 1);
  assert.equal((await notice(page)).hidden, true);
  const steps = [
    { name: 'a notice', payload: NOTICE, want: { hidden: false, shown: true, text: NOTICE } },
    { name: 'another text', payload: 'Typing reaches no window.', want: { hidden: false, shown: true, text: 'Typing reaches no window.' } },
    { name: 'markup stays text', payload: '<i>x</i>', want: { hidden: false, shown: true, text: '<i>x</i>' } },
    { name: 'cleared', payload: null, want: { hidden: true, shown: false, text: '' } },
    { name: 'an empty text clears too', payload: '', want: { hidden: true, shown: false, text: '' } },
    { name: 'a payload that is no text clears too', payload: 42, want: { hidden: true, shown: false, text: '' } },
  ];
  // The backend's answer changes as well: only the event may bring it to the page.
  await page.evaluate((n) => window.__bridge.setScript('get_input_notice', { result: n }), NOTICE);
  for (const step of steps) {
    await page.evaluate((p) => window.__bridge.emit('input-notice-changed', p), step.payload);
    const got = await notice(page);
    assert.deepEqual({ hidden: got.hidden, shown: got.shown, text: got.text }, step.want, step.name);
  }
  await page.clock.runFor(60000);
  assert.equal((await calls(page, 'get_input_notice')).length, 1, 'the notice is asked once, never polled');
  assert.ok((await calls(page, 'get_device_status')).length >= 30, 'the status poll of the shown window stays');
  await page.closeAll();
});

test('input notice: an event that comes before the first answer is newer than the answer', async () => {
  const page = await h.open({ script: { get_device_status: { result: true }, get_input_notice: { defer: true } } });
  await waitCalls(page, 'get_input_notice', 1);
  await page.evaluate((n) => window.__bridge.emit('input-notice-changed', n), NOTICE);
  const [open] = await page.evaluate(() => window.__bridge.openCalls('get_input_notice'));
  await page.evaluate((i) => window.__bridge.settle(i, 'resolve', null), open);
  await page.waitForTimeout(100);
  const got = await notice(page);
  assert.deepEqual({ hidden: got.hidden, text: got.text }, { hidden: false, text: NOTICE });
  await page.closeAll();
});

test('input notice: not asked while the window is hidden, asked at once when it is shown', async () => {
  const page = await h.open({ clock: true, hidden: true,
    script: { get_device_status: { result: true }, get_input_notice: { result: NOTICE } } });
  await page.clock.runFor(60000);
  assert.equal((await calls(page, 'get_input_notice')).length, 0);
  await setHidden(page, false);
  await waitCalls(page, 'get_input_notice', 1);
  await page.waitForFunction(() => !document.getElementById('inputNotice').hidden);
  await setHidden(page, true);
  await page.clock.runFor(60000);
  assert.equal((await calls(page, 'get_input_notice')).length, 1);
  await page.closeAll();
});
