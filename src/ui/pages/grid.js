'use strict';

// The page state shared by the grid and the editor, and the grid of one layer's nine keys.

const EMPTY_LABEL_MARK = '—';

let keymaps = null;
let activeLayer = 0;
let selectedKey = null;
let selectedType = null;
let comboKeys = [];
let appSearchQuery = '';
// The one tile of the grid that Tab reaches; arrows move it.
let gridFocusKey = 0;

function $(id) {
  return document.getElementById(id);
}

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function entryAt(layer, key) {
  return layoutEntry(keymaps, layer, key);
}

function selectedEntry() {
  return entryAt(activeLayer, selectedKey);
}

function setEntry(entry) {
  if (!keymaps || selectedKey === null) return;
  keymaps[activeLayer][selectedKey] = entry;
}

// A stored key name as a screen reader should say it: names in capitals such as
// LEFT_CONTROL are spelled out letter by letter by some readers, so they are given in lower
// case words; a single character or a function key stays as it is.
function spokenKeyName(name) {
  const text = safeText(name);
  if (Array.from(text).length <= 1 || /^F[0-9]{1,2}$/.test(text)) return text;
  return text.toLowerCase().replace(/_/g, ' ');
}

function spokenLabel(entry, label) {
  if (entry && entry.type === 'combo' && Array.isArray(entry.value)) {
    return entry.value.map(spokenKeyName).join(' + ');
  }
  return label;
}

function keyTileName(key, entry, label) {
  const name = 'Layer ' + (activeLayer + 1) + ', key ' + (key + 1) + ', ' + typeLabel(entry && entry.type);
  return label ? name + ', ' + spokenLabel(entry, label) : name;
}

// What a key's label stands for, whole: a print key's label is only the start of its text.
function fullKeyText(entry, label) {
  if (!label) return '';
  if (entry && entry.type === 'print') return safeText(entry.value);
  return label;
}

function openKey(key) {
  appSearchQuery = '';
  selectedKey = key;
  selectedType = null;
  comboKeys = [];
  gridFocusKey = key;
  renderGrid();
  renderRight();
  // In a window that the screen cut short the page scrolls; the editor opens where it is seen.
  const editor = document.querySelector('#rightPanel .editor');
  if (editor && typeof editor.scrollIntoView === 'function') editor.scrollIntoView({ block: 'nearest' });
}

function buildKeyTile(key) {
  const entry = entryAt(activeLayer, key);
  const kind = typeClass(entry && entry.type);
  const tile = el('div', 'key-tile type-' + kind);
  tile.setAttribute('role', 'button');
  tile.tabIndex = key === gridFocusKey ? 0 : -1;
  if (key === selectedKey) {
    tile.classList.add('selected');
    tile.setAttribute('aria-current', 'true');
  }
  tile.dataset.key = String(key);
  const label = getDisplayLabel(entry);
  // The tile's name says all that its parts show, so the parts are not read out again.
  [
    el('span', 'key-index', String(key)),
    el('span', 'badge badge-' + kind, typeLabel(kind)),
    el('span', 'key-label' + (label ? '' : ' is-empty'), label || EMPTY_LABEL_MARK),
  ].forEach(function (part) {
    part.setAttribute('aria-hidden', 'true');
    tile.appendChild(part);
  });
  tile.setAttribute('aria-label', keyTileName(key, entry, label));
  // The style cuts long labels; the tooltip shows the whole text, not the cut label again.
  const full = fullKeyText(entry, label);
  if (full) tile.title = full;
  tile.addEventListener('click', function () {
    openKey(key);
  });
  return tile;
}

function keyTile(key) {
  return document.querySelector('#keyGrid .key-tile[data-key="' + key + '"]');
}

function focusKeyTile(key) {
  gridFocusKey = key;
  document.querySelectorAll('#keyGrid .key-tile').forEach(function (tile) {
    tile.tabIndex = Number(tile.dataset.key) === key ? 0 : -1;
  });
  const tile = keyTile(key);
  if (tile) tile.focus();
}

const GRID_COLUMNS = 3;

// Arrow keys walk the three-by-three grid and stop at its edges; Enter or Space opens a key.
function onGridKeyDown(event) {
  const tile = event.target.closest ? event.target.closest('.key-tile') : null;
  if (!tile || event.altKey || event.ctrlKey || event.metaKey) return;
  const key = Number(tile.dataset.key);
  const column = key % GRID_COLUMNS;
  let next = null;
  if (event.key === 'ArrowRight' && column < GRID_COLUMNS - 1) next = key + 1;
  else if (event.key === 'ArrowLeft' && column > 0) next = key - 1;
  else if (event.key === 'ArrowDown' && key + GRID_COLUMNS < KEY_COUNT) next = key + GRID_COLUMNS;
  else if (event.key === 'ArrowUp' && key - GRID_COLUMNS >= 0) next = key - GRID_COLUMNS;
  else if (event.key === 'Home') next = 0;
  else if (event.key === 'End') next = KEY_COUNT - 1;
  else if (event.key === 'Enter' || event.key === ' ') {
    event.preventDefault();
    openKey(key);
    return;
  } else if (event.key.indexOf('Arrow') === 0) {
    event.preventDefault();
    return;
  } else {
    return;
  }
  event.preventDefault();
  focusKeyTile(next);
}

function renderGrid() {
  const grid = $('keyGrid');
  if (!keymaps) return;
  const hadFocus = grid.contains(document.activeElement);
  const tiles = [];
  for (let k = 0; k < KEY_COUNT; k++) tiles.push(buildKeyTile(k));
  grid.replaceChildren.apply(grid, tiles);
  if (hadFocus) focusKeyTile(gridFocusKey);
}

// Setting the value of a selector that is not focused makes WebKitGTK report a selection
// change in its list, and a screen reader then moves its own focus there and reads the
// selector's earlier name. A fresh selector with the new value takes its place instead; the
// one the user is on is simply set, and read out as its value changes.
function showLayerInSelect(index) {
  const select = $('layerSelect');
  if (select.value === String(index)) return;
  if (document.activeElement === select) {
    select.value = String(index);
    return;
  }
  const fresh = select.cloneNode(true);
  fresh.value = String(index);
  Array.from(fresh.options).forEach(function (option) {
    option.defaultSelected = option.value === String(index);
  });
  fresh.addEventListener('change', onLayerSelected);
  select.replaceWith(fresh);
}

function applyActiveLayer(index) {
  // A focus inside the closing editor would otherwise fall back to the page itself.
  const editorHadFocus = $('rightPanel').contains(document.activeElement);
  activeLayer = index;
  showLayerInSelect(index);
  // A changed name is not passed on to AT-SPI, so the heading is replaced whole.
  const heading = $('sectionLabel').cloneNode(true);
  heading.setAttribute('aria-label', 'Keys of layer ' + (index + 1));
  heading.querySelector('#layerNumber').textContent = String(index + 1);
  $('sectionLabel').replaceWith(heading);
  selectedKey = null;
  selectedType = null;
  renderGrid();
  renderRight();
  if (editorHadFocus) focusKeyTile(gridFocusKey);
}

// Orca reads neither this engine's live regions nor its alerts, but it does read a native
// notification being shown: the shell offers one, and the page speaks through it when it is
// there. Elsewhere (another engine, a test browser) the live region below carries the words.
function nativeAnnouncer() {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers ? handlers.velmoraAnnounce : null;
  return channel && typeof channel.postMessage === 'function' ? channel : null;
}

// WebKitGTK reports no change of a live region's text to AT-SPI, but it does report an
// element added to it (children-changed), which screen readers read out. So every
// announcement is a new element, and the same words said twice are said twice.
function announce(text) {
  const channel = nativeAnnouncer();
  if (channel) {
    try {
      channel.postMessage(String(text));
      return;
    } catch (e) {
      // Falls back to the live region.
    }
  }
  const line = el('div', '', text);
  $('announcer').replaceChildren(line);
}

// A pad turned quickly through its layers would queue one sentence per step; like the
// overlay, at most one is said per 800 ms, and the last layer reached is always said.
const LAYER_ANNOUNCE_GAP_MS = 800;
let lastLayerAnnouncedAt = null;
let pendingLayerText = null;
let layerAnnounceTimer = null;

function announceLayer(number) {
  pendingLayerText = 'Layer ' + number + ' selected on the macropad';
  if (layerAnnounceTimer !== null) return;
  const now = Date.now();
  const wait = lastLayerAnnouncedAt === null ? 0 : lastLayerAnnouncedAt + LAYER_ANNOUNCE_GAP_MS - now;
  const speak = function () {
    layerAnnounceTimer = null;
    lastLayerAnnouncedAt = Date.now();
    const text = pendingLayerText;
    pendingLayerText = null;
    announce(text);
  };
  if (wait <= 0) speak();
  else layerAnnounceTimer = setTimeout(speak, wait);
}

function onLayerSelected() {
  const index = Number($('layerSelect').value);
  if (!Number.isInteger(index) || index < 0 || index >= LAYER_COUNT) return;
  appSearchQuery = '';
  applyActiveLayer(index);
}

function onHardwareLayerChanged(message) {
  const payload = message ? message.payload : undefined;
  if (typeof payload !== 'number' || !Number.isInteger(payload)) return;
  if (payload < 0 || payload >= LAYER_COUNT) return;
  appSearchQuery = '';
  applyActiveLayer(payload);
  announceLayer(payload + 1);
}
