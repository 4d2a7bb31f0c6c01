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

function keyTileName(key, entry, label) {
  const name = 'Layer ' + (activeLayer + 1) + ', key ' + (key + 1) + ', ' + typeLabel(entry && entry.type);
  return label ? name + ', ' + label : name;
}

function openKey(key) {
  appSearchQuery = '';
  selectedKey = key;
  selectedType = null;
  comboKeys = [];
  gridFocusKey = key;
  renderGrid();
  renderRight();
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
  // The style cuts long labels; the tooltip shows them whole.
  if (label) tile.title = label;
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

function applyActiveLayer(index) {
  // A focus inside the closing editor would otherwise fall back to the page itself.
  const editorHadFocus = $('rightPanel').contains(document.activeElement);
  activeLayer = index;
  $('layerSelect').value = String(index);
  $('layerNumber').textContent = String(index + 1);
  selectedKey = null;
  selectedType = null;
  renderGrid();
  renderRight();
  if (editorHadFocus) focusKeyTile(gridFocusKey);
}

function announce(text) {
  $('announcer').textContent = text;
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
  announce('Layer ' + (payload + 1) + ' selected on the macropad');
}
