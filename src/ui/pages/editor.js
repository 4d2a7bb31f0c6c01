'use strict';

// The right-hand panel: the empty state, or the key action editor with its print and combo
// areas. The app area is in app_picker.js.

// The page's own empty state, kept to be put back when the editor closes.
let emptyStateNode = null;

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
    const button = el('button', 'type-btn type-' + type, typeLabel(type));
    button.type = 'button';
    button.dataset.type = type;
    if (selectedType === type) button.classList.add('chosen');
    button.addEventListener('click', function () {
      const hadFocus = document.activeElement === button;
      if (selectedType === 'app' && type !== 'app') appSearchQuery = '';
      selectedType = type;
      comboKeys = [];
      renderRight();
      if (hadFocus) focusIn('.type-btn[data-type="' + type + '"]');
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

function focusIn(selector) {
  const node = document.querySelector('#rightPanel ' + selector);
  if (node) node.focus();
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

// The area is rebuilt, so a focused Clear button would otherwise leave the focus nowhere.
function clearKey() {
  const hadFocus = $('rightPanel').contains(document.activeElement);
  setEntry(blankEntry());
  renderGrid();
  if (selectedType) renderSub(selectedType);
  if (hadFocus) focusIn('.clear-btn');
}

function closeEditor() {
  const hadFocus = $('rightPanel').contains(document.activeElement);
  const key = selectedKey;
  appSearchQuery = '';
  selectedKey = null;
  selectedType = null;
  renderGrid();
  renderRight();
  if (hadFocus && key !== null) focusKeyTile(key);
}

// Escape leaves the editor from anywhere but the combination box while it records.
function onPageKeyDown(event) {
  if (event.key !== 'Escape' || selectedKey === null || event.defaultPrevented) return;
  event.preventDefault();
  const key = selectedKey;
  closeEditor();
  focusKeyTile(key);
}

// ---- print area --------------------------------------------------------------------------

function buildPrintArea(area) {
  const entry = selectedEntry();
  const input = textInput('printInput', 'print-input', 'Text to type…');
  if (entry && entry.type === 'print') input.value = safeText(entry.value);

  const confirm = function () {
    const text = input.value.trim();
    if (text !== '') setEntry({ type: 'print', value: text, appName: '' });
    closeEditor();
  };
  input.addEventListener('keydown', function (event) {
    if (event.key !== 'Enter' || event.isComposing) return;
    event.preventDefault();
    confirm();
  });
  area.replaceChildren(input, buildButtonRow('print', clearKey, confirm));
}

// ---- combo area --------------------------------------------------------------------------

function showCombo(box, placeholderText) {
  if (placeholderText !== undefined) {
    box.textContent = placeholderText;
    box.classList.add('is-placeholder');
  } else {
    box.textContent = comboKeys.map(safeText).join(' + ');
    box.classList.remove('is-placeholder');
  }
}

const MODIFIER_NAMES = ['LEFT_CONTROL', 'LEFT_SHIFT', 'LEFT_ALT', 'LEFT_GUI'];

// Every key pressed while the box has the focus is recorded, Tab and Escape included. Once a
// chord with a key other than a modifier has been released, the box rests: Tab then moves
// on and Escape closes the editor, so the keyboard is never trapped, and Enter or Space
// starts a new recording.
function buildComboArea(area) {
  const entry = selectedEntry();
  const box = el('div', 'text-input combo-capture');
  box.id = 'comboCapture';
  box.tabIndex = 0;
  box.setAttribute('role', 'textbox');
  box.setAttribute('aria-label', 'Key combination');
  box.setAttribute('aria-describedby', 'comboHint');
  const hint = el('div', 'visually-hidden',
    'Press the keys of the combination. Once they are released, Tab moves on and Enter records again.');
  hint.id = 'comboHint';
  const held = new Set();
  let resting = false;
  const startRecording = function () {
    comboKeys = [];
    held.clear();
    resting = false;
    showCombo(box, 'Recording…');
  };
  if (entry && entry.type === 'combo' && Array.isArray(entry.value)) {
    comboKeys = entry.value.slice();
    showCombo(box);
  } else {
    showCombo(box, 'Click and press keys…');
  }
  box.addEventListener('click', function () {
    startRecording();
    box.focus();
  });
  box.addEventListener('focus', function () {
    held.clear();
    resting = false;
  });
  box.addEventListener('keydown', function (event) {
    if (resting) {
      if (event.key === 'Tab' || event.key === 'Escape') return;
      event.preventDefault();
      event.stopPropagation();
      if (event.key === 'Enter' || event.key === ' ') startRecording();
      return;
    }
    event.preventDefault();
    event.stopPropagation();
    held.add(event.code || event.key);
    const name = comboKeyName(event.key);
    if (comboKeys.indexOf(name) === -1) comboKeys.push(name);
    showCombo(box);
  });
  box.addEventListener('keyup', function (event) {
    // A key that went down elsewhere, such as the Tab that brought the focus here, is not
    // part of the chord.
    if (!held.delete(event.code || event.key)) return;
    const chordDone = comboKeys.some(function (name) {
      return MODIFIER_NAMES.indexOf(name) === -1;
    });
    if (held.size === 0 && chordDone) resting = true;
  });

  const row = buildButtonRow('combo', clearCombo, function () {
    if (comboKeys.length > 0) setEntry({ type: 'combo', value: comboKeys.slice(), appName: '' });
    closeEditor();
  });
  area.replaceChildren(box, hint, row);
}

function clearCombo() {
  const hadFocus = $('rightPanel').contains(document.activeElement);
  comboKeys = [];
  setEntry(blankEntry());
  renderGrid();
  renderSub('combo');
  if (hadFocus) focusIn('.clear-btn');
}
