'use strict';

// The layout as the page holds it, with no document or backend in reach, so that node can
// test it as it is. Values from a hand-edited file may have any JSON shape; they pass
// through unchanged and are only ever shown as text.

const LAYER_COUNT = 9;
const KEY_COUNT = 9;
const KEY_LABEL_LENGTH = 7;
const STORAGE_KEY = 'velmora_sync_layout';

const TYPE_LABELS = { app: 'App', print: 'Print', combo: 'Combo' };

function escapeHtml(text) {
  return String(text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

// String() would throw on an object carrying its own "toString" member, so non-texts are
// shown as their JSON.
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

function typeLabel(type) {
  return TYPE_LABELS[typeClass(type)] || 'Empty';
}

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

function layoutEntry(layout, layer, key) {
  if (!layout || !layout[layer]) return null;
  return layout[layer][key] || null;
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

// The placeholder letter of an application tile without an icon.
function appInitial(name) {
  const first = Array.from(safeText(name).trim())[0];
  return first ? first.toUpperCase() : '?';
}

// The text of keymaps.json: type and value only, the application names stay in the page.
function buildSavePayload(layout) {
  const file = {};
  for (let l = 0; l < LAYER_COUNT; l++) {
    const layer = {};
    for (let k = 0; k < KEY_COUNT; k++) {
      const entry = layoutEntry(layout, l, k) || blankEntry();
      layer[k] = { type: entry.type, value: entry.value };
    }
    file[l] = layer;
  }
  return JSON.stringify(file, null, 2);
}

if (typeof module !== 'undefined') {
  module.exports = {
    LAYER_COUNT, KEY_COUNT, KEY_LABEL_LENGTH, STORAGE_KEY, escapeHtml, safeText, typeClass,
    typeLabel, blankEntry, createBlankLayout, normalizeLoadedLayout, layoutEntry,
    getDisplayLabel, appInitial, buildSavePayload,
  };
}
