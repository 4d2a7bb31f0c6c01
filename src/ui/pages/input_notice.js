'use strict';

// The notice under the header when the pad's typed input cannot reach every window (a Wayland
// desktop without a way in, or its permission refused). The backend may learn it late (the
// desktop's consent dialog waits for the user), so it says so with an event whenever the
// notice changes; the page asks once, when it is first shown, for what was known before it
// listened. Nothing is shown while input works. A poll would wake the program all day for a
// text that changes about once a run.

const INPUT_NOTICE_EVENT = 'input-notice-changed';

function inputNoticeText(value) {
  return typeof value === 'string' && value !== '' ? value : null;
}

function showInputNotice(notice) {
  const box = document.getElementById('inputNotice');
  if (!box) return;
  // An unchanged text is left alone, so that a screen reader does not repeat it.
  if (notice === null) {
    box.hidden = true;
    if (box.textContent !== '') box.textContent = '';
  } else if (box.textContent !== notice || box.hidden) {
    box.textContent = notice;
    box.hidden = false;
  }
}

// Once an event has come, it is newer than any answer still on its way.
let inputNoticeHeard = false;

listenBackend(INPUT_NOTICE_EVENT, function (event) {
  inputNoticeHeard = true;
  showInputNotice(inputNoticeText(event && event.payload));
});

async function readInputNotice() {
  let notice = null;
  try {
    notice = inputNoticeText(await invokeBackend('get_input_notice', {}));
  } catch (e) {
    // Shows nothing, as while input works.
  }
  if (!inputNoticeHeard) showInputNotice(notice);
}

// A window that starts hidden in the tray asks nothing until the user opens it.
function readInputNoticeOnceShown() {
  if (document.hidden) return;
  document.removeEventListener('visibilitychange', readInputNoticeOnceShown);
  readInputNotice();
}

document.addEventListener('visibilitychange', readInputNoticeOnceShown);
readInputNoticeOnceShown();
