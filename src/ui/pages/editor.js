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

// ---- print area --------------------------------------------------------------------------

function buildPrintArea(area) {
  const entry = selectedEntry();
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
  const entry = selectedEntry();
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
