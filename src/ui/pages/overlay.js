"use strict";

const OSD_VISIBLE_MS = 750;
const OSD_FADE_MS = 180;

let visibleTimer = null;
let fadeTimer = null;

function showLayer(n) {
  document.getElementById("osd-label").textContent = "Layer " + n;
  // The window is named after its page's title: it says what the overlay shows.
  document.title = "Layer " + n;
  clearTimeout(visibleTimer);
  clearTimeout(fadeTimer);
  document.body.classList.add("visible");
  visibleTimer = setTimeout(() => {
    document.body.classList.remove("visible");
    // Resting again once the fade has run its course.
    fadeTimer = setTimeout(() => {
      fadeTimer = null;
    }, OSD_FADE_MS);
    visibleTimer = null;
  }, OSD_VISIBLE_MS);
}

function onLayerChanged(event) {
  const n = Number(event && event.payload);
  if (!Number.isFinite(n) || n < 1) return;
  showLayer(Math.round(n));
}

const shell = window.velmoraShell;
if (shell && typeof shell.listen === "function") {
  shell.listen("layer-changed", onLayerChanged);
}
