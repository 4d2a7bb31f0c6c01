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
  // The panel's title; the style sets its words in capitals, which some screen readers
  // would spell out letter by letter, so the name is given in normal case.
  head.setAttribute('role', 'heading');
  head.setAttribute('aria-level', '2');
  head.setAttribute('aria-label', 'Configuring key ' + (selectedKey + 1));
  head.appendChild(el('div', 'editor-heading', 'Configuring'));
  head.appendChild(el('div', 'editor-key', 'Key ' + (selectedKey + 1)));
  editor.appendChild(head);

  const typeSection = el('div', 'type-section');
  const typeLabelNode = el('div', 'field-label', 'Action type');
  typeLabelNode.id = 'actionTypeLabel';
  typeLabelNode.setAttribute('aria-hidden', 'true');
  typeSection.appendChild(typeLabelNode);
  const typeRow = el('div', 'type-buttons');
  typeRow.setAttribute('role', 'group');
  typeRow.setAttribute('aria-label', 'Action type');
  ['app', 'print', 'combo'].forEach(function (type) {
    const button = el('button', 'type-btn type-' + type, typeLabel(type));
    button.type = 'button';
    button.dataset.type = type;
    button.setAttribute('aria-label', typeLabel(type));
    button.setAttribute('aria-pressed', selectedType === type ? 'true' : 'false');
    if (selectedType === type) button.classList.add('chosen');
    button.addEventListener('click', function () {
      if (selectedType === 'app' && type !== 'app') appSearchQuery = '';
      selectedType = type;
      comboKeys = [];
      renderRight();
      // The next stop is the chosen type's own field; the app area moves there itself once
      // its list has loaded.
      if (type === 'print') focusIn('#printInput');
      else if (type === 'combo') {
        comboFocusByChoice = true;
        focusIn('#comboCapture');
        comboFocusByChoice = false;
      }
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
  clear.setAttribute('aria-label', 'Clear');
  clear.addEventListener('click', onClear);
  const confirm = el('button', 'confirm-btn confirm-' + type, 'Confirm');
  confirm.type = 'button';
  confirm.setAttribute('aria-label', 'Confirm');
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
  input.setAttribute('aria-label', 'Text to type');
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

// Within a recording every distinct key pressed counts, in the order of first press; a
// release ends nothing. Tab and Escape are recorded too, except as the keyboard's way out: a
// bare Tab or Escape while no key is held and something is recorded leaves the box (Tab) or
// closes the editor (Escape).
// A box reached by Tab or Shift+Tab is only being passed through: no recording starts, Tab
// and Shift+Tab go on, and Enter or Space starts a new recording (as they do on coming back to
// a box that holds a combination). Any other key there is recorded, added to what is shown.
function isBareExit(event, held, recorded) {
  if (event.key !== 'Tab' && event.key !== 'Escape') return false;
  if (event.ctrlKey || event.altKey || event.metaKey || event.shiftKey) return false;
  return held.size === 0 && recorded;
}

function hasOnlyShift(event) {
  return event.shiftKey && !event.ctrlKey && !event.altKey && !event.metaKey;
}

function hasNoModifier(event) {
  return !event.shiftKey && !event.ctrlKey && !event.altKey && !event.metaKey;
}

// Set by the Combo type button just before it moves the focus into the box: that arrival is
// the user's choice of a combination, not a Tab passing through.
let comboFocusByChoice = false;

function buildComboArea(area) {
  const entry = selectedEntry();
  const box = el('div', 'text-input combo-capture');
  box.id = 'comboCapture';
  box.tabIndex = 0;
  box.setAttribute('role', 'textbox');
  box.setAttribute('aria-label', 'Key combination');
  box.setAttribute('aria-describedby', 'comboHint');
  const hint = el('div', 'visually-hidden',
    'Press Enter or Space to record a combination, then press its keys; every key pressed counts. ' +
    'With no key held, Tab moves on and Escape closes the editor.');
  hint.id = 'comboHint';
  // Keys down now, by code: only to tell a bare Tab or Escape from one inside a chord.
  const held = new Set();
  // Set while the focus has arrived without a recording: Enter or Space start one.
  let arrived = false;
  // Passing through by keyboard: Tab and Shift+Tab go on even with nothing recorded.
  let passing = false;
  // A Shift pressed while passing through: part of a Shift+Tab on the way out, or, if another
  // key or its own release follows, the first key of what is recorded.
  let pendingShift = null;
  let pointerDown = false;
  const startRecording = function () {
    comboKeys = [];
    held.clear();
    arrived = false;
    passing = false;
    pendingShift = null;
    showCombo(box, 'Recording…');
  };
  const record = function (key, code) {
    arrived = false;
    passing = false;
    held.add(code);
    const name = comboKeyName(key);
    if (comboKeys.indexOf(name) === -1) {
      comboKeys.push(name);
      announce(comboKeys.map(spokenKeyName).join(' + '));
    }
    showCombo(box);
  };
  const flushShift = function () {
    if (pendingShift === null) return;
    const shift = pendingShift;
    pendingShift = null;
    record(shift.key, shift.code);
  };
  if (entry && entry.type === 'combo' && Array.isArray(entry.value)) {
    comboKeys = entry.value.slice();
    showCombo(box);
  } else {
    showCombo(box, 'Click and press keys…');
  }
  box.addEventListener('mousedown', function () {
    // The click starts the recording; the focus it brings is no arrival.
    pointerDown = true;
  });
  box.addEventListener('click', function () {
    pointerDown = false;
    startRecording();
    box.focus();
  });
  box.addEventListener('focus', function () {
    held.clear();
    pendingShift = null;
    const byChoice = comboFocusByChoice;
    comboFocusByChoice = false;
    if (pointerDown) {
      arrived = false;
      passing = false;
    } else if (byChoice) {
      arrived = comboKeys.length > 0;
      passing = false;
    } else {
      arrived = true;
      passing = true;
    }
  });
  box.addEventListener('blur', function () {
    held.clear();
    pendingShift = null;
    pointerDown = false;
  });
  box.addEventListener('keydown', function (event) {
    if (event.isComposing) return;
    const code = event.code || event.key;
    if (passing && held.size === 0 && event.key === 'Tab' && (hasNoModifier(event) || hasOnlyShift(event))) {
      // On the way through: the Shift of a Shift+Tab is not recorded, and the focus moves.
      pendingShift = null;
      return;
    }
    if (isBareExit(event, held, comboKeys.length > 0) ||
        (passing && held.size === 0 && event.key === 'Escape' && hasNoModifier(event))) {
      // Tab goes on to move the focus; Escape reaches the page, which closes the editor.
      arrived = false;
      passing = false;
      return;
    }
    event.preventDefault();
    event.stopPropagation();
    if (arrived && held.size === 0 && (event.key === 'Enter' || event.key === ' ') && hasNoModifier(event)) {
      startRecording();
      return;
    }
    if (passing && held.size === 0 && event.key === 'Shift' && pendingShift === null) {
      pendingShift = { key: event.key, code: code };
      return;
    }
    flushShift();
    record(event.key, code);
  });
  box.addEventListener('keyup', function (event) {
    const code = event.code || event.key;
    if (pendingShift !== null && pendingShift.code === code) flushShift();
    held.delete(code);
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
