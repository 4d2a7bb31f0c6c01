'use strict';
// Renders the main views at the window's 1100 x 630 size, saves them for a person to look
// at, and checks that nothing spills outside the window or the right-hand panel.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { Harness, layoutWith, screenshotDir, waitCalls } = require('./harness');

const h = new Harness();
before(() => h.start());
after(() => h.stop());

const APPS = [];
for (let i = 0; i < 14; i++) {
  const names = ['Firefox Web Browser', 'GNU Image Manipulation Program', 'Terminal', 'Files',
    'LibreOffice Calc', 'LibreOffice Writer', 'Text Editor', 'Calculator', 'Settings',
    'System Monitor', 'Visual Studio Code', 'Thunderbird Mail', 'VLC media player', 'noicon Tool'];
  APPS.push({ name: names[i], path: `/usr/share/applications/app${i}${i === 13 ? '-noicon' : ''}.desktop` });
}

const LAYOUT = layoutWith({
  '0.0': { type: 'combo', value: ['LEFT_CONTROL', 'C'] },
  '0.1': { type: 'print', value: 'Hello from Velmora Sync' },
  '0.2': { type: 'app', value: APPS[0].path, appName: APPS[0].name },
  '0.4': { type: 'combo', value: ['LEFT_CONTROL', 'LEFT_SHIFT', 'LEFT_ALT', 'DELETE'] },
  '0.6': { type: 'app', value: APPS[10].path },
});

async function assertFits(page) {
  const spill = await page.evaluate(() => {
    const out = [];
    const panel = document.getElementById('rightPanel').getBoundingClientRect();
    document.querySelectorAll('body *').forEach((node) => {
      if (node.closest('.app-tiles') && !node.classList.contains('app-tiles')) return;
      if (node.classList.contains('app-tooltip') || node.closest('option, select')) return;
      const r = node.getBoundingClientRect();
      if (r.width === 0 && r.height === 0) return;
      if (r.right > 1100.5 || r.bottom > 630.5) out.push(node.className + ' ' + r.right + 'x' + r.bottom);
      if (node.closest('#rightPanel') && node.id !== 'rightPanel' && r.bottom > panel.bottom - 23.5) {
        out.push('panel: ' + node.className + ' bottom ' + r.bottom);
      }
    });
    const doc = document.scrollingElement;
    if (doc.scrollHeight > 630 || doc.scrollWidth > 1100) out.push('page scrolls ' + doc.scrollWidth + 'x' + doc.scrollHeight);
    return out;
  });
  assert.deepEqual(spill, []);
}

async function shot(page, name) {
  await page.mouse.move(5, 620);
  await page.waitForTimeout(250);
  await page.screenshot({ path: path.join(screenshotDir(), name + '.png') });
  await assertFits(page);
}

test('views fit the window and are saved as screenshots', async () => {
  const page = await h.open({
    script: {
      load_layout_from_pc: { result: JSON.stringify(LAYOUT) },
      get_device_status: { result: true },
      list_installed_apps: { result: APPS },
      save_layout_to_pc: { error: 'Access is denied. (os error 5)' },
    },
  });
  await page.waitForFunction(() => document.getElementById('statusText').textContent === 'Connected');
  await shot(page, '01-empty-state');

  await page.click('#keyGrid .key-tile[data-key="2"]');
  await page.click('.type-btn[data-type="app"]');
  await page.fill('#appSearch', 'e');
  await page.waitForFunction(() => document.querySelectorAll('.app-tile img').length >= 10);
  await shot(page, '02-editor-app-picker');

  await page.hover('.app-tile[data-path$="app1.desktop"]');
  await page.waitForTimeout(300);
  await page.screenshot({ path: path.join(screenshotDir(), '03-app-tooltip.png') });
  const tipBox = await page.$eval('.app-tile.tooltip-open .app-tooltip', (t) => {
    const r = t.getBoundingClientRect();
    return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, opacity: getComputedStyle(t).opacity };
  });
  assert.ok(tipBox.left >= 0 && tipBox.right <= 1100 && tipBox.bottom <= 630, JSON.stringify(tipBox));
  assert.equal(tipBox.opacity, '1');

  await page.click('.type-btn[data-type="print"]');
  await shot(page, '04-editor-print-empty');
  await page.click('#keyGrid .key-tile[data-key="1"]');
  await page.click('.type-btn[data-type="print"]');
  await shot(page, '05-editor-print');

  await page.click('#keyGrid .key-tile[data-key="4"]');
  await page.click('.type-btn[data-type="combo"]');
  await shot(page, '06-editor-combo');
  await page.click('#comboCapture');
  await shot(page, '07-editor-combo-recording');

  await page.click('#saveBtn');
  await waitCalls(page, 'save_layout_to_pc', 1);
  await page.waitForFunction(() => document.getElementById('saveBtn').textContent === 'Save failed');
  await page.evaluate(() => document.getElementById('statusPill').setAttribute('data-state', 'disconnected'));
  await page.evaluate(() => { document.getElementById('statusText').textContent = 'Disconnected'; });
  await shot(page, '08-save-failed-disconnected');
  assert.deepEqual(page.dialogs.map((d) => d.message), ['Access is denied. (os error 5)']);

  // "Disconnected" stays on one line inside the 130 px pill.
  const pill = await page.$eval('#statusPill', (p) => ({
    width: p.getBoundingClientRect().width,
    textHeight: p.querySelector('.status-text').getBoundingClientRect().height,
    textRight: p.querySelector('.status-text').getBoundingClientRect().right,
    pillRight: p.getBoundingClientRect().right,
  }));
  assert.equal(pill.width, 130);
  assert.ok(pill.textHeight < 20 && pill.textRight <= pill.pillRight, JSON.stringify(pill));
  await page.closeAll();
});

test('the app area with its card and a third row of tiles scrolls only inside the tile area', async () => {
  const many = [];
  for (let i = 0; i < 12; i++) many.push({ name: `Editor ${i} with a rather long application name`, path: `/apps/e${i}.desktop` });
  const page = await h.open({
    script: {
      load_layout_from_pc: { result: JSON.stringify(layoutWith({ '0.0': { type: 'app', value: '/apps/e3.desktop', appName: 'Editor 3 with a rather long application name' } })) },
      list_installed_apps: { result: many },
    },
  });
  await page.click('#keyGrid .key-tile[data-key="0"]');
  await page.click('.type-btn[data-type="app"]');
  await page.fill('#appSearch', 'editor');
  await page.waitForSelector('.app-tile');
  const tiles = await page.$eval('#appTiles', (t) => ({ height: t.getBoundingClientRect().height, scroll: t.scrollHeight, client: t.clientHeight, sx: t.scrollWidth, cx: t.clientWidth }));
  assert.equal(tiles.height, 198);
  assert.ok(tiles.scroll > tiles.client, 'third row scrolls inside the tile area');
  assert.equal(tiles.sx, tiles.cx, 'never sideways');
  await shot(page, '09-editor-app-card-scroll');
  const nameClamp = await page.$eval('.app-tile .app-name', (n) => n.getBoundingClientRect().height);
  assert.ok(nameClamp <= 29, 'a long name is cut at two lines');
  await page.closeAll();
});
