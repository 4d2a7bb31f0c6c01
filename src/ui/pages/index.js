'use strict';

// Velmora Sync configuration window: the nine keys of one layer, the key action editor and
// the save to keymaps.json. Everything from the layout, local storage or the backend goes
// into the page as literal text (textContent, or escapeHtml where markup is built).

const LAYER_COUNT = 9;
const KEY_COUNT = 9;
const STATUS_POLL_VISIBLE_MS = 2000;
const STATUS_POLL_HIDDEN_MS = 8000;
const SAVE_LABEL_RESET_MS = 2000;
const KEY_LABEL_LENGTH = 7;
const STORAGE_KEY = 'velmora_sync_layout';

const APP_TILE_CAP = 60;
const ICON_BATCH_SIZE = 24;
const LONG_NAME_LENGTH = 18;

const SAVE_LABEL = 'Save Configuration';
const SAVE_FALLBACK_ERROR = 'Could not save configuration.';
const EMPTY_LABEL_MARK = '—';

const TYPE_LABELS = { app: 'App', print: 'Print', combo: 'Combo' };

const COMBO_KEY_NAMES = {
  Control: 'LEFT_CONTROL',
  Shift: 'LEFT_SHIFT',
  Alt: 'LEFT_ALT',
  Meta: 'LEFT_GUI',
  ' ': 'SPACE',
  ArrowUp: 'UP_ARROW',
  ArrowDown: 'DOWN_ARROW',
  ArrowLeft: 'LEFT_ARROW',
  ArrowRight: 'RIGHT_ARROW',
  Escape: 'ESCAPE',
  Enter: 'ENTER',
  Backspace: 'BACKSPACE',
  Tab: 'TAB',
  Delete: 'DELETE',
  Home: 'HOME',
  End: 'END',
  PageUp: 'PAGEUP',
  PageDown: 'PAGEDOWN',
};

// ---- page state ----------------------------------------------------------------------

let keymaps = null;
let activeLayer = 0;
let selectedKey = null;
let selectedType = null;
let comboKeys = [];
let isSaving = false;
let appSearchQuery = '';

let installedApps = [];
let appsLoaded = false;
const iconCache = new Map();
const pendingIconPaths = new Set();

let statusTimer = null;
let layoutReady = null;
let tooltipTile = null;
let iconQueue = Promise.resolve();

// ---- small helpers -------------------------------------------------------------------

function $(id) {
  return document.getElementById(id);
}

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// A one-line text field without browser autocompletion or spell checking.
function textInput(id, className, placeholder) {
  const input = el('input', 'text-input ' + className);
  input.id = id;
  input.type = 'text';
  input.placeholder = placeholder;
  input.autocomplete = 'off';
  input.spellcheck = false;
  return input;
}

function escapeHtml(text) {
  return String(text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

// Values from a hand-edited layout may have any JSON shape; String() would throw on an
// object carrying its own "toString" member, so non-texts are shown as their JSON.
function safeText(value) {
  if (typeof value === 'string') return value;
  if (value === undefined || value === null) return '';
  try {
    return JSON.stringify(value);
  } catch (e) {
    return '';
  }
}

function isPlainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function hasOwn(object, name) {
  return Object.prototype.hasOwnProperty.call(object, name);
}

function typeClass(type) {
  return type === 'app' || type === 'print' || type === 'combo' ? type : 'empty';
}

// ---- backend bridge --------------------------------------------------------------------

// A missing shell makes every call fail with a non-text error, so a save shows the
// generic message rather than an internal one.
function invokeBackend(command, args) {
  const shell = window.velmoraShell;
  if (!shell || typeof shell.invoke !== 'function') {
    return Promise.reject(new Error('The Velmora Sync shell is not available.'));
  }
  try {
    return Promise.resolve(shell.invoke(command, args || {}));
  } catch (error) {
    return Promise.reject(error);
  }
}

function listenBackend(event, handler) {
  const shell = window.velmoraShell;
  if (!shell || typeof shell.listen !== 'function') return;
  try {
    Promise.resolve(shell.listen(event, handler)).catch(function () {});
  } catch (e) {
    // Without events the page simply does not follow the hardware.
  }
}

// ---- local storage ---------------------------------------------------------------------

function readStoredLayout() {
  try {
    return window.localStorage.getItem(STORAGE_KEY);
  } catch (e) {
    return null;
  }
}

function writeStoredLayout() {
  try {
    window.localStorage.setItem(STORAGE_KEY, JSON.stringify(keymaps));
  } catch (e) {
    // A full or refused storage only loses the fallback copy.
  }
}

// ---- layout model ----------------------------------------------------------------------

function blankEntry() {
  return { type: 'empty', value: '', appName: '' };
}

function createBlankLayout() {
  const layout = {};
  for (let l = 0; l < LAYER_COUNT; l++) {
    const layer = {};
    for (let k = 0; k < KEY_COUNT; k++) layer[k] = blankEntry();
    layout[l] = layer;
  }
  return layout;
}

function memberAt(container, index) {
  const name = String(index);
  return hasOwn(container, name) ? container[name] : undefined;
}

function normalizeLoadedLayout(parsed) {
  const layout = createBlankLayout();
  if (parsed === null || typeof parsed !== 'object') return layout;
  for (let l = 0; l < LAYER_COUNT; l++) {
    const layer = memberAt(parsed, l);
    if (layer === null || typeof layer !== 'object') continue;
    for (let k = 0; k < KEY_COUNT; k++) {
      const entry = memberAt(layer, k);
      if (!isPlainObject(entry)) continue;
      const type = entry.type === undefined || entry.type === null ? 'empty' : entry.type;
      let value = entry.value;
      if (value === undefined || value === null) value = type === 'combo' ? [] : '';
      const appName =
        entry.appName === undefined || entry.appName === null ? '' : entry.appName;
      layout[l][k] = { type: type, value: value, appName: appName };
    }
  }
  return layout;
}

function entryAt(layer, key) {
  if (!keymaps || !keymaps[layer]) return null;
  return keymaps[layer][key] || null;
}

function setEntry(entry) {
  if (!keymaps || selectedKey === null) return;
  keymaps[activeLayer][selectedKey] = entry;
}

function getDisplayLabel(entry) {
  if (!entry || entry.type === 'empty') return '';
  if (entry.type === 'app') return safeText(entry.appName) || 'App';
  if (entry.type === 'print') {
    // Counted in code points so a label never ends in half of a surrogate pair.
    return Array.from(safeText(entry.value)).slice(0, KEY_LABEL_LENGTH).join('');
  }
  if (entry.type === 'combo') {
    if (Array.isArray(entry.value)) return entry.value.map(safeText).join('+');
    return safeText(entry.value);
  }
  return '';
}

async function loadLayout() {
  try {
    const text = await invokeBackend('load_layout_from_pc', {});
    if (typeof text !== 'string') throw new Error('layout answer is not a text');
    const parsed = JSON.parse(text);
    keymaps = normalizeLoadedLayout(parsed);
    writeStoredLayout();
    return;
  } catch (e) {
    // Falls through to the local copy.
  }
  const stored = readStoredLayout();
  if (stored) {
    try {
      keymaps = normalizeLoadedLayout(JSON.parse(stored));
      return;
    } catch (e) {
      // Falls through to the blank layout.
    }
  }
  keymaps = createBlankLayout();
}

function buildSavePayload() {
  const file = {};
  for (let l = 0; l < LAYER_COUNT; l++) {
    const layer = {};
    for (let k = 0; k < KEY_COUNT; k++) {
      const entry = entryAt(l, k) || blankEntry();
      layer[k] = { type: entry.type, value: entry.value };
    }
    file[l] = layer;
  }
  return JSON.stringify(file, null, 2);
}

// ---- grid ------------------------------------------------------------------------------

function buildKeyTile(key) {
  const entry = entryAt(activeLayer, key);
  const kind = typeClass(entry && entry.type);
  const tile = el('div', 'key-tile type-' + kind);
  if (key === selectedKey) tile.classList.add('selected');
  tile.dataset.key = String(key);
  tile.appendChild(el('span', 'key-index', String(key)));
  tile.appendChild(el('span', 'badge badge-' + kind, TYPE_LABELS[kind] || 'Empty'));
  const label = getDisplayLabel(entry);
  tile.appendChild(el('span', 'key-label' + (label ? '' : ' is-empty'), label || EMPTY_LABEL_MARK));
  tile.addEventListener('click', function () {
    appSearchQuery = '';
    selectedKey = key;
    selectedType = null;
    comboKeys = [];
    renderGrid();
    renderRight();
  });
  return tile;
}

function renderGrid() {
  const grid = $('keyGrid');
  if (!keymaps) return;
  const tiles = [];
  for (let k = 0; k < KEY_COUNT; k++) tiles.push(buildKeyTile(k));
  grid.replaceChildren.apply(grid, tiles);
}

function applyActiveLayer(index) {
  activeLayer = index;
  $('layerSelect').value = String(index);
  $('layerNumber').textContent = String(index + 1);
  selectedKey = null;
  selectedType = null;
  renderGrid();
  renderRight();
}

function onHardwareLayerChanged(message) {
  const payload = message ? message.payload : undefined;
  if (typeof payload !== 'number' || !Number.isInteger(payload)) return;
  if (payload < 0 || payload >= LAYER_COUNT) return;
  appSearchQuery = '';
  applyActiveLayer(payload);
}

// ---- status ----------------------------------------------------------------------------

function setConnectionUi(state) {
  const pill = $('statusPill');
  pill.dataset.state = state;
  $('statusText').textContent = state === 'connected' ? 'Connected' : 'Disconnected';
}

async function pollStatus() {
  if (isSaving) return;
  let connected = false;
  try {
    connected = (await invokeBackend('get_device_status', {})) === true;
  } catch (e) {
    connected = false;
  }
  setConnectionUi(connected ? 'connected' : 'disconnected');
}

function startStatusPolling(intervalMs) {
  if (statusTimer !== null) clearInterval(statusTimer);
  statusTimer = setInterval(pollStatus, intervalMs);
}

function onVisibilityChange() {
  if (document.hidden) {
    document.documentElement.classList.add('page-hidden');
    startStatusPolling(STATUS_POLL_HIDDEN_MS);
  } else {
    document.documentElement.classList.remove('page-hidden');
    pollStatus();
    startStatusPolling(STATUS_POLL_VISIBLE_MS);
  }
}

// ---- save ------------------------------------------------------------------------------

async function onSaveClick() {
  const button = $('saveBtn');
  if (isSaving) return;
  isSaving = true;
  button.disabled = true;
  button.textContent = 'Saving…';
  // A click before the layout has loaded must not write a blank layout over the file.
  try {
    await layoutReady;
  } catch (e) {
    // loadLayout never fails; the blank layout is its last source.
  }
  const payload = buildSavePayload();
  writeStoredLayout();
  let outcome = 'Saved!';
  try {
    await invokeBackend('save_layout_to_pc', { jsonData: payload });
  } catch (error) {
    console.error('[SAVE ERROR]', error);
    window.alert(typeof error === 'string' ? error : SAVE_FALLBACK_ERROR);
    outcome = 'Save failed';
  }
  button.textContent = outcome;
  isSaving = false;
  button.disabled = false;
  setTimeout(function () {
    button.textContent = SAVE_LABEL;
  }, SAVE_LABEL_RESET_MS);
}

// ---- right-hand panel --------------------------------------------------------------------

let emptyStateNode = null;

function renderRight() {
  const panel = $('rightPanel');
  hideAppTooltip();
  if (selectedKey === null) {
    panel.replaceChildren(emptyStateNode);
    return;
  }
  const editor = el('div', 'editor');

  const head = el('div', 'editor-head');
  head.appendChild(el('div', 'editor-heading', 'Configuring'));
  head.appendChild(el('div', 'editor-key', 'Key ' + (selectedKey + 1)));
  editor.appendChild(head);

  const typeSection = el('div', 'type-section');
  typeSection.appendChild(el('div', 'field-label', 'Action type'));
  const typeRow = el('div', 'type-buttons');
  ['app', 'print', 'combo'].forEach(function (type) {
    const button = el('button', 'type-btn type-' + type, TYPE_LABELS[type]);
    button.type = 'button';
    button.dataset.type = type;
    if (selectedType === type) button.classList.add('chosen');
    button.addEventListener('click', function () {
      if (selectedType === 'app' && type !== 'app') appSearchQuery = '';
      selectedType = type;
      comboKeys = [];
      renderRight();
    });
    typeRow.appendChild(button);
  });
  typeSection.appendChild(typeRow);
  editor.appendChild(typeSection);

  const area = el('div', 'type-area');
  area.id = 'typeArea';
  editor.appendChild(area);

  panel.replaceChildren(editor);
  if (selectedType) renderSub(selectedType);
}

function renderSub(type) {
  const area = $('typeArea');
  if (!area) return;
  hideAppTooltip();
  if (type === 'app') buildAppArea(area);
  else if (type === 'print') buildPrintArea(area);
  else if (type === 'combo') buildComboArea(area);
}

function buildButtonRow(type, onClear, onConfirm) {
  const row = el('div', 'button-row');
  const clear = el('button', 'clear-btn', 'Clear');
  clear.type = 'button';
  clear.addEventListener('click', onClear);
  const confirm = el('button', 'confirm-btn confirm-' + type, 'Confirm');
  confirm.type = 'button';
  confirm.addEventListener('click', onConfirm);
  row.appendChild(clear);
  row.appendChild(confirm);
  return row;
}

function clearKey() {
  setEntry(blankEntry());
  renderGrid();
  if (selectedType) renderSub(selectedType);
}

function closeEditor() {
  appSearchQuery = '';
  selectedKey = null;
  selectedType = null;
  renderGrid();
  renderRight();
}

// ---- app area ----------------------------------------------------------------------------

function buildAppCard(entry) {
  const card = el('div', 'app-card');
  card.id = 'appCard';
  card.appendChild(el('div', 'app-card-name', safeText(entry.appName)));
  const path = el('div', 'app-card-path', safeText(entry.value));
  path.title = safeText(entry.value);
  card.appendChild(path);
  return card;
}

function buildAppArea(area) {
  appSearchQuery = '';
  const nodes = [];
  const entry = entryAt(activeLayer, selectedKey);
  if (entry && entry.type === 'app' && safeText(entry.appName) !== '') nodes.push(buildAppCard(entry));

  const search = textInput('appSearch', 'search-input', 'Search installed apps…');
  search.addEventListener('input', function () {
    appSearchQuery = search.value.trim().toLowerCase();
    renderAppTiles();
  });
  search.addEventListener('keydown', function (event) {
    event.stopPropagation();
  });
  nodes.push(search);

  const tiles = el('div', 'app-tiles');
  tiles.id = 'appTiles';
  tiles.appendChild(el('div', 'app-message'));
  const grid = el('div', 'app-grid');
  grid.hidden = true;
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
  try {
    const answer = await invokeBackend('list_installed_apps', {});
    installedApps = Array.isArray(answer)
      ? answer.filter(function (app) {
          return isPlainObject(app) && typeof app.path === 'string';
        }).map(function (app) {
          return { name: typeof app.name === 'string' ? app.name : '', path: app.path };
        })
      : [];
    appsLoaded = true;
  } catch (e) {
    installedApps = [];
    appsLoaded = false;
  }
}

function getFilteredApps() {
  const query = appSearchQuery;
  return installedApps.filter(function (app) {
    return app.name.toLowerCase().indexOf(query) !== -1;
  });
}

function appInitial(name) {
  const first = Array.from(safeText(name).trim())[0];
  return first ? first.toUpperCase() : '?';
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
  const entry = entryAt(activeLayer, selectedKey);
  return !!entry && entry.type === 'app' && entry.value === path;
}

function buildAppTile(app) {
  const tile = el('button', 'app-tile');
  tile.type = 'button';
  tile.title = app.name;
  tile.dataset.path = app.path;
  if (isMarkedApp(app.path)) tile.classList.add('marked');

  const icon = el('span', 'app-icon');
  if (iconCache.has(app.path)) icon.appendChild(iconImage(app.path));
  else icon.appendChild(el('span', 'app-initial', appInitial(app.name)));
  tile.appendChild(icon);
  tile.appendChild(el('span', 'app-name', app.name));

  if (Array.from(app.name).length > LONG_NAME_LENGTH) {
    tile.classList.add('has-tooltip');
    tile.appendChild(el('span', 'app-tooltip', app.name));
    const show = function () {
      showAppTooltip(tile);
    };
    tile.addEventListener('mouseenter', show);
    tile.addEventListener('focus', show);
    tile.addEventListener('mouseleave', function () {
      if (tile !== document.activeElement) hideAppTooltip();
    });
    tile.addEventListener('blur', hideAppTooltip);
  }

  tile.addEventListener('click', function () {
    setEntry({ type: 'app', value: app.path, appName: app.name });
    renderGrid();
    renderAppTiles();
    updateSelectedAppCard();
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
    if (noteText) nodes.push(el('div', 'app-note', noteText));
    shown.forEach(function (app) {
      nodes.push(buildAppTile(app));
    });
    grid.replaceChildren.apply(grid, nodes);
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
  const entry = entryAt(activeLayer, selectedKey);
  const existing = $('appCard');
  if (!entry || entry.type !== 'app' || safeText(entry.appName) === '') {
    if (existing) existing.remove();
    return;
  }
  const card = buildAppCard(entry);
  if (existing) existing.replaceWith(card);
  else area.insertBefore(card, area.firstChild);
}

function isIconDataUrl(icon) {
  // Only embedded images are shown; any other address would make the page fetch it.
  return typeof icon === 'string' && /^data:image\//i.test(icon);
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
    try {
      const answer = await invokeBackend('get_app_icons', { paths: batch });
      if (Array.isArray(answer)) {
        answer.forEach(function (item) {
          if (!isPlainObject(item) || typeof item.path !== 'string') return;
          if (isIconDataUrl(item.icon)) iconCache.set(item.path, item.icon);
          pendingIconPaths.delete(item.path);
        });
      }
    } catch (e) {
      // The tiles keep their letters; the paths are asked for again at the next redraw.
    }
    // Paths the answer left out must not stay pending forever.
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

// ---- print area --------------------------------------------------------------------------

function buildPrintArea(area) {
  const entry = entryAt(activeLayer, selectedKey);
  const input = textInput('printInput', 'print-input', 'Text to type…');
  if (entry && entry.type === 'print') input.value = safeText(entry.value);

  const row = buildButtonRow('print', clearKey, function () {
    const text = input.value.trim();
    if (text !== '') setEntry({ type: 'print', value: text, appName: '' });
    closeEditor();
  });
  area.replaceChildren(input, row);
}

// ---- combo area --------------------------------------------------------------------------

function comboKeyName(key) {
  if (hasOwn(COMBO_KEY_NAMES, key)) return COMBO_KEY_NAMES[key];
  return String(key).toUpperCase();
}

function showCombo(box, placeholderText) {
  if (placeholderText !== undefined) {
    box.textContent = placeholderText;
    box.classList.add('is-placeholder');
  } else {
    box.textContent = comboKeys.map(safeText).join(' + ');
    box.classList.remove('is-placeholder');
  }
}

function buildComboArea(area) {
  const entry = entryAt(activeLayer, selectedKey);
  const box = el('div', 'text-input combo-capture');
  box.id = 'comboCapture';
  box.tabIndex = 0;
  box.setAttribute('role', 'textbox');
  box.setAttribute('aria-label', 'Key combination');
  if (entry && entry.type === 'combo' && Array.isArray(entry.value)) {
    comboKeys = entry.value.slice();
    showCombo(box);
  } else {
    showCombo(box, 'Click and press keys…');
  }
  box.addEventListener('click', function () {
    comboKeys = [];
    showCombo(box, 'Recording…');
    box.focus();
  });
  box.addEventListener('keydown', function (event) {
    event.preventDefault();
    event.stopPropagation();
    const name = comboKeyName(event.key);
    if (comboKeys.indexOf(name) === -1) comboKeys.push(name);
    showCombo(box);
  });

  const row = buildButtonRow('combo', clearCombo, function () {
    if (comboKeys.length > 0) setEntry({ type: 'combo', value: comboKeys.slice(), appName: '' });
    closeEditor();
  });
  area.replaceChildren(box, row);
}

function clearCombo() {
  comboKeys = [];
  setEntry(blankEntry());
  renderGrid();
  renderSub('combo');
}

// ---- start-up ----------------------------------------------------------------------------

async function boot() {
  const select = $('layerSelect');
  const options = [];
  for (let l = 0; l < LAYER_COUNT; l++) {
    const option = el('option', '', 'Layer ' + (l + 1));
    option.value = String(l);
    options.push(option);
  }
  select.replaceChildren.apply(select, options);
  select.value = String(activeLayer);
  select.addEventListener('change', function () {
    const index = Number(select.value);
    if (!Number.isInteger(index) || index < 0 || index >= LAYER_COUNT) return;
    appSearchQuery = '';
    applyActiveLayer(index);
  });

  listenBackend('hardware-layer-changed', onHardwareLayerChanged);
  $('layerNumber').textContent = '1';
  $('saveBtn').addEventListener('click', onSaveClick);

  layoutReady = loadLayout();
  await layoutReady;
  renderGrid();
  pollStatus();
}

emptyStateNode = $('emptyState');
document.addEventListener('visibilitychange', onVisibilityChange);
startStatusPolling(STATUS_POLL_VISIBLE_MS);
boot();
