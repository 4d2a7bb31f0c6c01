'use strict';

// The page's only ways out: the shell's commands and events, and its own local-storage copy
// of the layout.

// The shell object comes from the host. The WebKit host injects window.velmoraShell before any
// page script; the WebView2 host injects nothing but its own chrome.webview, whose web
// messages carry no reply, so here each request carries an id that its answer brings back.
// The host holds events back until the page says it is ready, which is once every script of
// the page has run and set its listeners.
(function installWebMessageShell() {
  if (window.velmoraShell) return;
  const webview = window.chrome && window.chrome.webview;
  if (!webview || typeof webview.postMessage !== 'function') return;
  const waiting = new Map();
  const listeners = new Map();
  let nextRequest = 1;
  let nextListener = 1;

  webview.addEventListener('message', function (event) {
    const data = event && event.data;
    if (!data || typeof data !== 'object' || !waiting.has(data.id)) return;
    const promise = waiting.get(data.id);
    waiting.delete(data.id);
    let answer;
    try {
      answer = JSON.parse(data.answer);
    } catch (e) {
      promise.reject('invalid answer from the shell');
      return;
    }
    if (answer && answer.ok) promise.resolve(answer.value);
    else promise.reject(String(answer ? answer.error : 'no answer from the shell'));
  });

  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      const id = nextRequest++;
      waiting.set(id, { resolve: resolve, reject: reject });
      try {
        webview.postMessage({ id: id, command: String(command), args: args === undefined ? {} : args });
      } catch (e) {
        waiting.delete(id);
        reject(String(e && e.message ? e.message : e));
      }
    });
  }

  function listen(event, handler) {
    const name = String(event);
    const id = nextListener++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return Promise.resolve(function () {
      const group = listeners.get(name);
      if (group) group.delete(id);
    });
  }

  // The host runs window.__velmoraShellDeliver(event, payload) for each event, as it does
  // for the WebKit host's bridge.
  function deliver(event, payload) {
    const group = listeners.get(event);
    if (!group) return;
    for (const handler of Array.from(group.values())) {
      try {
        handler({ event: event, payload: payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  Object.defineProperty(window, 'velmoraShell', { value: Object.freeze({ invoke: invoke, listen: listen }), enumerable: true });
  Object.defineProperty(window, '__velmoraShellDeliver', { value: deliver });
  function ready() {
    webview.postMessage({ ready: true });
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', ready);
  else ready();
})();

// A missing shell makes every call fail with a non-text error, so a save shows the
// generic message rather than an internal one.
function invokeBackend(command, args) {
  const shell = window.velmoraShell;
  if (!shell || typeof shell.invoke !== 'function') {
    return Promise.reject(new Error('The Velmora Sync shell is not available.'));
  }
  try {
    return Promise.resolve(shell.invoke(command, args || {}));
  } catch (error) {
    return Promise.reject(error);
  }
}

function listenBackend(event, handler) {
  const shell = window.velmoraShell;
  if (!shell || typeof shell.listen !== 'function') return;
  try {
    Promise.resolve(shell.listen(event, handler)).catch(function () {});
  } catch (e) {
    // Without events the page simply does not follow the hardware.
  }
}

function readStoredLayout() {
  try {
    return window.localStorage.getItem(STORAGE_KEY);
  } catch (e) {
    return null;
  }
}

function writeStoredLayout(layout) {
  try {
    window.localStorage.setItem(STORAGE_KEY, JSON.stringify(layout));
  } catch (e) {
    // A full or refused storage only loses the fallback copy.
  }
}

// The file first, then the local copy, then the blank layout; never an error.
async function loadLayout() {
  try {
    const text = await invokeBackend('load_layout_from_pc', {});
    if (typeof text !== 'string') throw new Error('layout answer is not a text');
    const layout = normalizeLoadedLayout(JSON.parse(text));
    writeStoredLayout(layout);
    return layout;
  } catch (e) {
    // Falls through to the local copy.
  }
  const stored = readStoredLayout();
  if (stored) {
    try {
      return normalizeLoadedLayout(JSON.parse(stored));
    } catch (e) {
      // Falls through to the blank layout.
    }
  }
  return createBlankLayout();
}

async function fetchDeviceConnected() {
  try {
    return (await invokeBackend('get_device_status', {})) === true;
  } catch (e) {
    return false;
  }
}

// Resolves with null on success and with the alert's message on failure.
async function saveLayoutFile(text) {
  try {
    await invokeBackend('save_layout_to_pc', { jsonData: text });
    return null;
  } catch (error) {
    console.error('[SAVE ERROR]', error);
    return typeof error === 'string' ? error : 'Could not save configuration.';
  }
}

// Answers the installed applications, or null when the list could not be fetched.
async function fetchInstalledApps() {
  try {
    const answer = await invokeBackend('list_installed_apps', {});
    if (!Array.isArray(answer)) return [];
    return answer.filter(function (app) {
      return isPlainObject(app) && typeof app.path === 'string';
    }).map(function (app) {
      return { name: typeof app.name === 'string' ? app.name : '', path: app.path };
    });
  } catch (e) {
    return null;
  }
}

function isIconDataUrl(icon) {
  // Only embedded images are shown; any other address would make the page fetch it.
  return typeof icon === 'string' && /^data:image\//i.test(icon);
}

// Answers the icons received for `paths` as [path, data URL] pairs; paths without an icon,
// or a failed call, give none.
async function fetchAppIcons(paths) {
  try {
    const answer = await invokeBackend('get_app_icons', { paths: paths });
    if (!Array.isArray(answer)) return [];
    return answer.filter(function (item) {
      return isPlainObject(item) && typeof item.path === 'string' && isIconDataUrl(item.icon);
    }).map(function (item) {
      return [item.path, item.icon];
    });
  } catch (e) {
    return [];
  }
}
