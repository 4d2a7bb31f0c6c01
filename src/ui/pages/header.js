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

function setConnectionUi(state) {
  const pill = $('statusPill');
  const text = state === 'connected' ? 'Connected' : 'Disconnected';
  pill.dataset.state = state;
  // Rewriting an unchanged text would make a screen reader repeat it at every poll.
  if ($('statusText').textContent !== text) $('statusText').textContent = text;
  pill.setAttribute('aria-label', 'Macropad: ' + text);
}

async function pollStatus() {
  if (isSaving) return;
  const connected = await fetchDeviceConnected();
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
  const payload = buildSavePayload(keymaps);
  writeStoredLayout(keymaps);
  let outcome = 'Saved!';
  const failure = await saveLayoutFile(payload);
  if (failure !== null) {
    window.alert(failure);
    outcome = 'Save failed';
  }
  button.textContent = outcome;
  isSaving = false;
  button.disabled = false;
  setTimeout(function () {
    button.textContent = SAVE_LABEL;
  }, SAVE_LABEL_RESET_MS);
}
