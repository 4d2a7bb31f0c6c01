'use strict';

// The page state shared by the grid and the editor, and the grid of one layer's nine keys.

const EMPTY_LABEL_MARK = '—';

let keymaps = null;
let activeLayer = 0;
let selectedKey = null;
let selectedType = null;
let comboKeys = [];
let appSearchQuery = '';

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

function buildKeyTile(key) {
  const entry = entryAt(activeLayer, key);
  const kind = typeClass(entry && entry.type);
  const tile = el('div', 'key-tile type-' + kind);
  if (key === selectedKey) tile.classList.add('selected');
  tile.dataset.key = String(key);
  tile.appendChild(el('span', 'key-index', String(key)));
  tile.appendChild(el('span', 'badge badge-' + kind, typeLabel(kind)));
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
}
