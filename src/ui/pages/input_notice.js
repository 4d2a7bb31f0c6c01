'use strict';

// The notice under the header when the pad's typed input cannot reach every window (a Wayland
// desktop without a way in, or its permission refused). The backend may learn it late (the
// desktop's consent dialog waits for the user), so it is asked again now and then; nothing is
// shown while input works.

const INPUT_NOTICE_POLL_MS = 5000;

async function fetchInputNotice() {
  try {
    const notice = await invokeBackend('get_input_notice', {});
    return typeof notice === 'string' && notice !== '' ? notice : null;
  } catch (e) {
    return null;
  }
}

async function refreshInputNotice() {
  const box = document.getElementById('inputNotice');
  if (!box) return;
  const notice = await fetchInputNotice();
  // An unchanged text is left alone, so that a screen reader does not repeat it.
  if (notice === null) {
    box.hidden = true;
    if (box.textContent !== '') box.textContent = '';
  } else if (box.textContent !== notice || box.hidden) {
    box.textContent = notice;
    box.hidden = false;
  }
}

// Nobody reads the notice in a hidden window, and a poll there would wake the program all day:
// the notice is asked again when the window comes back.
let inputNoticeTimer = null;

function pollInputNoticeWhileVisible() {
  if (inputNoticeTimer !== null) clearInterval(inputNoticeTimer);
  inputNoticeTimer = null;
  if (document.hidden) return;
  refreshInputNotice();
  inputNoticeTimer = setInterval(refreshInputNotice, INPUT_NOTICE_POLL_MS);
}

document.addEventListener('visibilitychange', pollInputNoticeWhileVisible);
pollInputNoticeWhileVisible();
