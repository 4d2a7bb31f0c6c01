'use strict';
// The application picker: list fetching, filtering, the tile cap, icons in batches.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Harness, calls, waitCalls, waitOpenCalls, settle, layoutWith, tileTexts, keptEntry } = require('./harness');

const h = new Harness();
before(() => h.start());
after(() => h.stop());

function apps(n, prefix = 'App') {
  return Array.from({ length: n }, (_, i) => ({ name: `${prefix} ${String(i).padStart(3, '0')}`, path: `/apps/${prefix}-${i}.desktop` }));
}

async function openApp(page, key = 0) {
  await page.click(`#keyGrid .key-tile[data-key="${key}"]`);
  await page.click('.type-btn[data-type="app"]');
}

const area = (page) => page.evaluate(() => {
  const tiles = document.getElementById('appTiles');
  const message = tiles.querySelector('.app-message');
  const grid = tiles.querySelector('.app-grid');
  return {
    message: message.hidden ? null : message.textContent,
    note: grid.querySelector('.app-note') ? grid.querySelector('.app-note').textContent : null,
    tiles: grid.hidden ? 0 : grid.querySelectorAll('.app-tile').length,
  };
});

test('tile area messages, filtering and the 60-tile cap', async (t) => {
  const list = [...apps(61, 'Editor'), { name: 'Firefox', path: '/apps/ff.desktop' }, ...apps(60, 'Viewer')];
  const page = await h.open({ script: { list_installed_apps: { result: list }, get_app_icons: { result: [] } } });
  await openApp(page);
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'appSearch');
  const rows = [
    { query: '', want: { message: 'Type to find all installed apps.', note: null, tiles: 0 } },
    { query: '    ', want: { message: 'Type to find all installed apps.', note: null, tiles: 0 } },
    { query: 'zzz', want: { message: 'No matching apps found.', note: null, tiles: 0 } },
    { query: '  EDITOR ', want: { message: null, note: 'Showing 60 of 61 — refine search', tiles: 60 } },
    { query: 'viewer', want: { message: null, note: null, tiles: 60 } },
    { query: 'fire', want: { message: null, note: null, tiles: 1 } },
  ];
  for (const row of rows) {
    await t.test(JSON.stringify(row.query), async () => {
      await page.fill('#appSearch', row.query);
      assert.deepEqual(await area(page), row.want);
    });
  }
  // Order is the list's order; the first tile of "editor" is Editor 000.
  await page.fill('#appSearch', 'editor');
  assert.equal(await page.textContent('.app-tile .app-name'), 'Editor 000');
  assert.equal((await calls(page, 'list_installed_apps')).length, 1);
  await page.closeAll();
});

test('a failed list keeps "Loading installed apps…" and is asked for again on the next opening', async () => {
  const page = await h.open({ script: { list_installed_apps: { error: 'scan failed' } } });
  await openApp(page);
  await waitCalls(page, 'list_installed_apps', 1);
  await page.waitForFunction(() => document.querySelector('.app-message').textContent === 'Loading installed apps…');
  await page.fill('#appSearch', 'x');
  assert.deepEqual(await area(page), { message: 'Loading installed apps…', note: null, tiles: 0 });
  await page.evaluate(() => window.__bridge.setScript('list_installed_apps', { result: [{ name: 'Xterm', path: '/x' }] }));
  await page.click('.clear-btn');
  await waitCalls(page, 'list_installed_apps', 2);
  await page.fill('#appSearch', 'x');
  assert.deepEqual(await area(page), { message: null, note: null, tiles: 1 });
  // Fetched once per page life after the first success.
  await page.click('.type-btn[data-type="app"]');
  await page.waitForFunction(() => document.querySelector('.app-message').textContent === 'Type to find all installed apps.');
  assert.equal((await calls(page, 'list_installed_apps')).length, 2);
  await page.closeAll();
});

test('icons load in sequential batches of 24, 24 and 2', async () => {
  const page = await h.open({ script: { list_installed_apps: { result: apps(50) }, get_app_icons: { defer: true } } });
  await openApp(page);
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'appSearch');
  await page.fill('#appSearch', 'app');
  const sizes = [];
  for (let batch = 0; batch < 3; batch++) {
    const open = await waitOpenCalls(page, 'get_app_icons', 1);
    assert.equal(open.length, 1, 'one call at a time');
    const all = await calls(page, 'get_app_icons');
    const paths = all[all.length - 1].args.paths;
    sizes.push(paths.length);
    assert.deepEqual(paths, apps(50).slice(batch * 24, batch * 24 + 24).map((a) => a.path));
    // Typing again while a batch is out does not ask for its paths twice.
    await page.fill('#appSearch', 'app ');
    await page.fill('#appSearch', 'app');
    assert.equal((await calls(page, 'get_app_icons')).length, batch + 1);
    await settle(page, open[0], 'resolve', paths.map((p) => ({ path: p, icon: 'data:image/png;base64,iVBORw0KGgo=' })));
  }
  assert.deepEqual(sizes, [24, 24, 2]);
  await page.waitForFunction(() => document.querySelectorAll('.app-tile .app-icon img').length === 50);
  // Everything cached: a redraw asks for nothing.
  await page.fill('#appSearch', 'app 0');
  await page.fill('#appSearch', 'app');
  assert.equal((await calls(page, 'get_app_icons')).length, 3);
  await page.closeAll();
});

test('null icons, failed batches and odd answers leave letters and are asked for again', async () => {
  const list = [
    { name: 'alpha', path: '/a' }, { name: '  beta', path: '/b-noicon' }, { name: '', path: '/c' },
    { name: 'Ünïcode', path: '/d' },
  ];
  const page = await h.open({ script: { list_installed_apps: { result: list } } });
  await openApp(page);
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'appSearch');
  await page.fill('#appSearch', 'a');
  await waitCalls(page, 'get_app_icons', 1);
  await page.waitForFunction(() => document.querySelectorAll('.app-tile img').length === 1);
  const letters = await page.$$eval('.app-tile', (t) => t.map((x) => x.querySelector('.app-initial') ? x.querySelector('.app-initial').textContent : 'img'));
  assert.deepEqual(letters, ['img', 'B']);

  // The null icon is asked for again at the next redraw, the cached one is not.
  await page.fill('#appSearch', 'ab');
  await page.fill('#appSearch', 'a');
  const [, second] = await waitCalls(page, 'get_app_icons', 2);
  assert.deepEqual(second.args.paths, ['/b-noicon']);

  // A failing batch, then answers of the wrong shape: letters stay, nothing breaks.
  await page.evaluate(() => window.__bridge.setScript('get_app_icons', { error: 'icon backend down' }));
  await page.fill('#appSearch', '');
  await page.fill('#appSearch', 'e'); // beta, empty-name tile does not match, Ünïcode
  await waitCalls(page, 'get_app_icons', 3);
  await page.evaluate(() => window.__bridge.setScript('get_app_icons', { result: [null, { path: '/d', icon: 'javascript:alert(1)' }, { path: 5 }] }));
  await page.fill('#appSearch', 'E');
  const fourth = (await waitCalls(page, 'get_app_icons', 4))[3];
  assert.deepEqual(fourth.args.paths, ['/b-noicon', '/d']);
  await page.evaluate(() => window.__bridge.setScript('get_app_icons', { result: null }));
  await page.fill('#appSearch', 'e ');
  await page.fill('#appSearch', 'e');
  await waitCalls(page, 'get_app_icons', 5);
  await page.waitForTimeout(100);
  assert.deepEqual(await page.$$eval('.app-tile .app-initial', (t) => t.map((x) => x.textContent)), ['B', 'Ü']);
  assert.deepEqual(page.dialogs, []);
  assert.deepEqual(page.pageErrors, []);
  await page.closeAll();
});

test('icons arriving after the user moved on are applied to whatever tiles still exist', async () => {
  const page = await h.open({ script: { list_installed_apps: { result: apps(3) }, get_app_icons: { defer: true } } });
  await openApp(page);
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'appSearch');
  await page.fill('#appSearch', 'app');
  const [open] = await waitOpenCalls(page, 'get_app_icons', 1);
  await page.click('.type-btn[data-type="print"]');
  await settle(page, open, 'resolve', apps(3).map((a) => ({ path: a.path, icon: 'data:image/png;base64,AAAA' })));
  await page.click('.type-btn[data-type="app"]');
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'appSearch');
  await page.fill('#appSearch', 'app');
  // Cached while away: shown at once, not asked for again.
  assert.equal(await page.$$eval('.app-tile img', (i) => i.length), 3);
  assert.equal((await calls(page, 'get_app_icons')).length, 1);
  assert.deepEqual(page.pageErrors, []);
  await page.closeAll();
});

test('choosing an application stores it at once, marks it and shows the card', async () => {
  const list = [{ name: 'Calculator', path: '/apps/calc.desktop' }, { name: 'Calendar', path: '/apps/cal.desktop' }];
  const page = await h.open({ script: { list_installed_apps: { result: list } } });
  await openApp(page, 4);
  assert.equal(await page.isVisible('#appCard'), false);
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'appSearch');
  await page.fill('#appSearch', 'cal');
  await page.click('.app-tile[data-path="/apps/cal.desktop"]');
  assert.deepEqual(await keptEntry(page, 0, 4), { type: 'app', value: '/apps/cal.desktop', appName: 'Calendar' });
  assert.deepEqual(await page.$$eval('.app-tile', (t) => t.map((x) => x.classList.contains('marked'))), [false, true]);
  assert.equal(await page.inputValue('#appSearch'), 'cal', 'the search text stays');
  assert.deepEqual(await page.$eval('#appCard', (c) => [c.querySelector('.app-card-name').textContent, c.querySelector('.app-card-path').textContent]),
    ['Calendar', '/apps/cal.desktop']);
  assert.equal((await tileTexts(page))[4].label, 'Calendar');

  // Leaving by a layer change keeps the choice and empties the search.
  await page.evaluate(() => window.__bridge.emit('hardware-layer-changed', 1));
  await page.selectOption('#layerSelect', '0');
  assert.equal((await tileTexts(page))[4].label, 'Calendar');

  // Reopening: the card shows, the search is empty.
  await openApp(page, 4);
  assert.equal(await page.textContent('.app-card-name'), 'Calendar');
  assert.equal(await page.inputValue('#appSearch'), '');

  // Switching type empties the search; returning shows the empty-search message.
  await page.fill('#appSearch', 'cal');
  await page.click('.type-btn[data-type="print"]');
  await page.click('.type-btn[data-type="app"]');
  await page.waitForFunction(() => document.querySelector('.app-message').textContent === 'Type to find all installed apps.');
  assert.equal(await page.inputValue('#appSearch'), '');

  // Clear empties the key and the search; Confirm only closes.
  await page.fill('#appSearch', 'cal');
  await page.click('.clear-btn');
  assert.deepEqual(await keptEntry(page, 0, 4), { type: 'empty', value: '', appName: '' });
  assert.equal(await page.isVisible('#appCard'), false);
  await page.waitForFunction(() => document.querySelector('.app-message').textContent === 'Type to find all installed apps.');
  await page.click('.confirm-btn');
  assert.ok(await page.isVisible('#emptyState'));
  await page.closeAll();
});

test('one tooltip per tile: the name as hover text up to 18 characters, past that the styled tooltip alone', async () => {
  const list = [{ name: 'x'.repeat(18), path: '/18' }, { name: 'x'.repeat(19), path: '/19' }];
  const page = await h.open({ script: { list_installed_apps: { result: list } } });
  await openApp(page);
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'appSearch');
  await page.fill('#appSearch', 'xx');
  const got = await page.$$eval('.app-tile', (t) => t.map((x) => [x.getAttribute('title'), !!x.querySelector('.app-tooltip')]));
  assert.deepEqual(got, [['x'.repeat(18), false], [null, true]]);
  // Keyboard focus shows it: down from the search field to the first tile, then right.
  await page.focus('#appSearch');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowRight');
  await page.waitForFunction(() => getComputedStyle(document.querySelector('.app-tile[data-path="/19"] .app-tooltip')).opacity === '1');
  await page.closeAll();
});

test('two quick openings both ask for the list; the later answer is kept', async () => {
  const page = await h.open({ script: { list_installed_apps: { defer: true } } });
  await openApp(page);
  await page.click('.type-btn[data-type="app"]');
  const open = await waitOpenCalls(page, 'list_installed_apps', 2);
  await settle(page, open[0], 'resolve', [{ name: 'First', path: '/1' }]);
  await settle(page, open[1], 'resolve', [{ name: 'Second', path: '/2' }]);
  await page.waitForFunction(() => document.querySelector('.app-message').textContent === 'Type to find all installed apps.');
  await page.fill('#appSearch', 's');
  assert.deepEqual(await page.$$eval('.app-tile .app-name', (n) => n.map((x) => x.textContent)), ['Second']);
  await page.closeAll();
});

test('a tile is named after its application alone, with or without its icon and tooltip', async () => {
  const list = [{ name: 'Editor of Many Files and Folders', path: '/long' }, { name: 'Terminal', path: '/term' },
                { name: 'Calculator', path: '/calc' }];
  const page = await h.open({ script: { list_installed_apps: { result: list },
    get_app_icons: { result: [{ path: '/calc', icon: 'data:image/gif;base64,R0lGODlhAQABAAAAACw=' }] } } });
  await openApp(page);
  await page.fill('#appSearch', 'r');
  await page.waitForFunction(() => document.querySelector('.app-tile[data-path="/calc"] img'));
  // The long name's tooltip is open, as it is while the pointer is there.
  await page.hover('.app-tile[data-path="/long"]');
  const snapshot = await page.locator('#appTiles').ariaSnapshot();
  const names = snapshot.split('\n').map((line) => line.match(/- button "(.*)"/)).filter(Boolean).map((m) => m[1]);
  assert.deepEqual(names, list.map((app) => app.name));
  await page.closeAll();
});
