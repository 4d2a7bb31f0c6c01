'use strict';

// The app area of the editor: the chosen-application card, the search field and the tiles
// of the installed applications with their icons.

const APP_TILE_CAP = 60;
const ICON_BATCH_SIZE = 24;
const LONG_NAME_LENGTH = 18;

let installedApps = [];
let appsLoaded = false;
const iconCache = new Map();
const pendingIconPaths = new Set();

let tooltipTile = null;
let iconQueue = Promise.resolve();

function hasAppCard(entry) {
  return !!entry && entry.type === 'app' && safeText(entry.appName) !== '';
}

// The card keeps its place while empty, so that choosing an application moves nothing under
// the pointer: the second click of a double-click lands on the tile of the first.
function buildAppCard(entry) {
  const card = el('div', 'app-card');
  card.id = 'appCard';
  const shown = hasAppCard(entry);
  if (!shown) {
    card.classList.add('is-empty');
    card.setAttribute('aria-hidden', 'true');
  }
  card.appendChild(el('div', 'app-card-name', shown ? safeText(entry.appName) : '\u00a0'));
  const path = el('div', 'app-card-path', shown ? safeText(entry.value) : '\u00a0');
  if (shown) path.title = safeText(entry.value);
  card.appendChild(path);
  return card;
}

function buildAppArea(area) {
  appSearchQuery = '';
  const nodes = [buildAppCard(selectedEntry())];

  const search = textInput('appSearch', 'search-input', 'Search installed apps…');
  search.addEventListener('input', function () {
    appSearchQuery = search.value.trim().toLowerCase();
    renderAppTiles();
  });
  search.addEventListener('keydown', function (event) {
    event.stopPropagation();
    if (event.key === 'Escape') {
      event.preventDefault();
      const key = selectedKey;
      closeEditor();
      focusKeyTile(key);
    } else if (event.key === 'ArrowDown') {
      const first = document.querySelector('#appTiles .app-tile');
      if (first) {
        event.preventDefault();
        first.focus();
      }
    }
  });
  nodes.push(search);

  const tiles = el('div', 'app-tiles');
  tiles.id = 'appTiles';
  tiles.appendChild(el('div', 'app-message'));
  const grid = el('div', 'app-grid');
  grid.hidden = true;
  grid.addEventListener('keydown', onAppGridKeyDown);
  tiles.appendChild(grid);
  tiles.addEventListener('scroll', function () {
    if (tooltipTile) positionAppTooltip(tooltipTile);
  });
  nodes.push(tiles);

  nodes.push(buildButtonRow('app', clearKey, closeEditor));
  area.replaceChildren.apply(area, nodes);

  ensureAppsLoaded().then(function () {
    renderAppTiles();
    if (search.isConnected) search.focus();
  });
}

async function ensureAppsLoaded() {
  if (appsLoaded) return;
  const apps = await fetchInstalledApps();
  installedApps = apps || [];
  appsLoaded = apps !== null;
}

function getFilteredApps() {
  const query = appSearchQuery;
  return installedApps.filter(function (app) {
    return app.name.toLowerCase().indexOf(query) !== -1;
  });
}

function showAppMessage(tiles, text) {
  const message = tiles.querySelector('.app-message');
  const grid = tiles.querySelector('.app-grid');
  hideAppTooltip();
  grid.hidden = true;
  grid.replaceChildren();
  message.textContent = text;
  message.hidden = false;
}

function iconImage(path) {
  const img = el('img', 'app-icon-img');
  img.alt = '';
  img.draggable = false;
  img.src = iconCache.get(path);
  return img;
}

function isMarkedApp(path) {
  const entry = selectedEntry();
  return !!entry && entry.type === 'app' && entry.value === path;
}

const APP_GRID_COLUMNS = 2;

// Arrows move between the application tiles; up from the first row returns to the search.
function onAppGridKeyDown(event) {
  const tile = event.target.closest ? event.target.closest('.app-tile') : null;
  if (!tile || event.altKey || event.ctrlKey || event.metaKey) return;
  const all = Array.from(document.querySelectorAll('#appTiles .app-tile'));
  const index = all.indexOf(tile);
  const steps = { ArrowRight: 1, ArrowLeft: -1, ArrowDown: APP_GRID_COLUMNS, ArrowUp: -APP_GRID_COLUMNS };
  if (!hasOwn(steps, event.key)) return;
  event.preventDefault();
  const next = index + steps[event.key];
  if (next >= 0 && next < all.length) all[next].focus();
  else if (next < 0 && $('appSearch')) $('appSearch').focus();
}

function buildAppTile(app) {
  const tile = el('button', 'app-tile');
  tile.type = 'button';
  const longName = Array.from(app.name).length > LONG_NAME_LENGTH;
  // One tooltip at a time: a long name has the styled one, any other the engine's own.
  if (!longName) tile.title = app.name;
  tile.dataset.path = app.path;
  if (isMarkedApp(app.path)) tile.classList.add('marked');
  // Named after the application alone: the placeholder letter and the tooltip repeat it.
  tile.setAttribute('aria-label', app.name);

  const icon = el('span', 'app-icon');
  icon.setAttribute('aria-hidden', 'true');
  if (iconCache.has(app.path)) icon.appendChild(iconImage(app.path));
  else icon.appendChild(el('span', 'app-initial', appInitial(app.name)));
  tile.appendChild(icon);
  tile.appendChild(el('span', 'app-name', app.name));

  if (longName) {
    tile.classList.add('has-tooltip');
    const tip = el('span', 'app-tooltip', app.name);
    tip.setAttribute('aria-hidden', 'true');
    tile.appendChild(tip);
    // Shown while the pointer is over the tile or the keyboard has brought the focus there;
    // the focus a click leaves behind does not keep it once the pointer has gone.
    const keyboardFocus = function () {
      return tile === document.activeElement && tile.matches(':focus-visible');
    };
    tile.addEventListener('mouseenter', function () {
      showAppTooltip(tile);
    });
    tile.addEventListener('focus', function () {
      if (keyboardFocus()) showAppTooltip(tile);
    });
    tile.addEventListener('mouseleave', function () {
      if (!keyboardFocus()) hideAppTooltip();
    });
    tile.addEventListener('blur', hideAppTooltip);
  }

  tile.addEventListener('click', function () {
    setEntry({ type: 'app', value: app.path, appName: app.name });
    renderGrid();
    renderAppTiles();
    updateSelectedAppCard();
    if (tooltipTile) positionAppTooltip(tooltipTile);
  });
  return tile;
}

function shownTilePaths(grid) {
  return Array.from(grid.querySelectorAll('.app-tile')).map(function (tile) {
    return tile.dataset.path;
  });
}

function refreshTilesInPlace(grid) {
  grid.querySelectorAll('.app-tile').forEach(function (tile) {
    tile.classList.toggle('marked', isMarkedApp(tile.dataset.path));
  });
}

function renderAppTiles() {
  const tiles = $('appTiles');
  if (!tiles) return;
  if (!appsLoaded) {
    showAppMessage(tiles, 'Loading installed apps…');
    return;
  }
  if (appSearchQuery === '') {
    showAppMessage(tiles, 'Type to find all installed apps.');
    return;
  }
  const matches = getFilteredApps();
  if (matches.length === 0) {
    showAppMessage(tiles, 'No matching apps found.');
    return;
  }
  const shown = matches.slice(0, APP_TILE_CAP);
  const message = tiles.querySelector('.app-message');
  const grid = tiles.querySelector('.app-grid');
  const noteText =
    matches.length > APP_TILE_CAP
      ? 'Showing ' + APP_TILE_CAP + ' of ' + matches.length + ' — refine search'
      : '';
  const currentNote = grid.querySelector('.app-note');
  const samePaths =
    !grid.hidden &&
    (currentNote ? currentNote.textContent : '') === noteText &&
    shownTilePaths(grid).join('\u0000') ===
      shown.map(function (app) { return app.path; }).join('\u0000');

  if (samePaths) {
    // Same tiles as on screen: redraw only what changed, so icons and scroll stay put.
    refreshTilesInPlace(grid);
  } else {
    hideAppTooltip();
    const nodes = [];
    if (noteText) {
      // Set in capitals by the style; named in normal case for screen readers.
      const note = el('div', 'app-note', noteText);
      note.setAttribute('role', 'note');
      note.setAttribute('aria-label', noteText);
      nodes.push(note);
    }
    shown.forEach(function (app) {
      nodes.push(buildAppTile(app));
    });
    grid.replaceChildren.apply(grid, nodes);
    grid.classList.toggle('has-note', noteText !== '');
    message.hidden = true;
    message.textContent = '';
    grid.hidden = false;
  }
  applyLoadedIcons(shown.map(function (app) { return app.path; }));
  loadIconsForApps(shown);
}

function updateSelectedAppCard() {
  const area = $('typeArea');
  if (!area) return;
  const card = buildAppCard(selectedEntry());
  const existing = $('appCard');
  if (existing) existing.replaceWith(card);
  else area.insertBefore(card, area.firstChild);
}

// Every redraw queues its icon work behind the previous one, so only one get_app_icons call
// is ever under way, and a batch re-checks what earlier batches have fetched meanwhile.
function loadIconsForApps(apps) {
  const paths = apps.map(function (app) {
    return app.path;
  });
  const run = iconQueue.then(function () {
    return loadIconBatches(paths);
  });
  iconQueue = run.catch(function () {});
  return run;
}

function isIconMissing(path) {
  return !iconCache.has(path) && !pendingIconPaths.has(path);
}

async function loadIconBatches(paths) {
  let missing = Array.from(new Set(paths)).filter(isIconMissing);
  while (missing.length > 0) {
    const batch = missing.slice(0, ICON_BATCH_SIZE);
    missing = missing.slice(ICON_BATCH_SIZE);
    batch.forEach(function (path) {
      pendingIconPaths.add(path);
    });
    const icons = await fetchAppIcons(batch);
    icons.forEach(function (pair) {
      iconCache.set(pair[0], pair[1]);
    });
    // Paths without an icon, or of a failed batch, are asked for again at the next redraw.
    batch.forEach(function (path) {
      pendingIconPaths.delete(path);
    });
    applyLoadedIcons(batch);
    missing = missing.filter(isIconMissing);
  }
}

function applyLoadedIcons(paths) {
  const tiles = $('appTiles');
  if (!tiles) return;
  const byPath = new Map();
  tiles.querySelectorAll('.app-tile').forEach(function (tile) {
    byPath.set(tile.dataset.path, tile);
  });
  paths.forEach(function (path) {
    if (!iconCache.has(path)) return;
    const tile = byPath.get(path);
    if (!tile) return;
    const holder = tile.querySelector('.app-icon');
    if (holder && !holder.querySelector('img')) holder.replaceChildren(iconImage(path));
  });
}

// The tile area scrolls and would clip a tooltip hanging below its last row, so the
// tooltip is placed against the window instead, kept inside it.
function positionAppTooltip(tile) {
  const tip = tile.querySelector('.app-tooltip');
  if (!tip) return;
  const rect = tile.getBoundingClientRect();
  const margin = 8;
  const width = tip.offsetWidth;
  const height = tip.offsetHeight;
  let left = rect.left + rect.width / 2 - width / 2;
  left = Math.max(margin, Math.min(left, window.innerWidth - margin - width));
  let top = rect.bottom + 6;
  if (top + height > window.innerHeight - margin) top = rect.top - 6 - height;
  tip.style.left = Math.round(left) + 'px';
  tip.style.top = Math.round(top) + 'px';
}

function showAppTooltip(tile) {
  if (tooltipTile && tooltipTile !== tile) tooltipTile.classList.remove('tooltip-open');
  tooltipTile = tile;
  positionAppTooltip(tile);
  tile.classList.add('tooltip-open');
}

function hideAppTooltip() {
  if (tooltipTile) tooltipTile.classList.remove('tooltip-open');
  tooltipTile = null;
}
