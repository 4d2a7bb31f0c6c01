'use strict';

// The header's live parts: the status pill with its polling, and the save button.

const STATUS_POLL_VISIBLE_MS = 2000;
const STATUS_POLL_HIDDEN_MS = 8000;
const SAVE_LABEL_RESET_MS = 2000;
const SAVE_LABEL = 'Save Configuration';

let isSaving = false;
let statusTimer = null;
// Settles when the layout has loaded; a save waits for it.
let layoutReady = null;

// The state a poll last showed; none until the first answer.
let shownConnection = null;

function setConnectionUi(state) {
  let pill = $('statusPill');
  const text = state === 'connected' ? 'Connected' : 'Disconnected';
  // Nothing is touched while nothing changes: a rewrite at every poll would be read out again.
  if (pill.dataset.state !== state) {
    // WebKitGTK does not pass a changed name on to AT-SPI, so a screen reader would keep the
    // old one: the pill is replaced by a copy with the new name. The copy is styled in the old
    // state first, so that its colours still change with their transition.
    const fresh = pill.cloneNode(true);
    fresh.setAttribute('aria-label', 'Macropad: ' + text);
    pill.replaceWith(fresh);
    void fresh.offsetWidth;
    pill = fresh;
    pill.dataset.state = state;
  }
  if ($('statusText').textContent !== text) $('statusText').textContent = text;
  // The pad coming and going is news; the first answer after loading only confirms what the
  // pill already says.
  if (shownConnection !== null && shownConnection !== state) {
    announce(state === 'connected' ? 'Macropad connected' : 'Macropad disconnected');
  }
  shownConnection = state;
}

// The save button's name follows its text, in normal case: the style shows it in capitals.
function setSaveLabel(button, text) {
  button.textContent = text;
  button.setAttribute('aria-label', text);
}

async function pollStatus() {
  if (isSaving) return;
  const state = (await fetchDeviceConnected()) ? 'connected' : 'disconnected';
  // An unchanged answer touches nothing: a hidden window polls all day, and every look into
  // the document leaves garbage that wakes the web process's collector and memory scavenger.
  if (state === shownConnection) return;
  setConnectionUi(state);
}

function startStatusPolling(intervalMs) {
  if (statusTimer !== null) clearInterval(statusTimer);
  statusTimer = setInterval(pollStatus, intervalMs);
}

// The poll's pace and the hidden mark for the page as it is now.
function pollAtPageVisibility() {
  document.documentElement.classList.toggle('page-hidden', document.hidden);
  startStatusPolling(document.hidden ? STATUS_POLL_HIDDEN_MS : STATUS_POLL_VISIBLE_MS);
}

// Shown again, the status is asked at once rather than at the next tick.
function onVisibilityChange() {
  if (!document.hidden) pollStatus();
  pollAtPageVisibility();
}

async function onSaveClick() {
  const button = $('saveBtn');
  if (isSaving) return;
  isSaving = true;
  // Marked busy rather than disabled: a disabled button drops the keyboard focus, and the
  // user would be left nowhere. A press meanwhile is refused above.
  button.setAttribute('aria-disabled', 'true');
  button.setAttribute('aria-busy', 'true');
  setSaveLabel(button, 'Saving…');
  // A click before the layout has loaded must not write a blank layout over the file.
  try {
    await layoutReady;
  } catch (e) {
    // loadLayout never fails; the blank layout is its last source.
  }
  const payload = buildSavePayload(keymaps);
  writeStoredLayout(keymaps);
  let outcome = 'Saved!';
  const failure = await saveLayoutFile(payload);
  if (failure !== null) {
    window.alert(failure);
    outcome = 'Save failed';
  }
  setSaveLabel(button, outcome);
  isSaving = false;
  button.removeAttribute('aria-busy');
  button.removeAttribute('aria-disabled');
  // The changed label is not passed on to a screen reader, so the outcome is said as well.
  announce(outcome);
  setTimeout(function () {
    setSaveLabel(button, SAVE_LABEL);
  }, SAVE_LABEL_RESET_MS);
}
