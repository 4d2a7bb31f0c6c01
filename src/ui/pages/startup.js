'use strict';

// Runs last, once every other script of the page is in place.

function fillLayerSelect() {
  const select = $('layerSelect');
  const options = [];
  for (let l = 0; l < LAYER_COUNT; l++) {
    const option = el('option', '', 'Layer ' + (l + 1));
    option.value = String(l);
    options.push(option);
  }
  select.replaceChildren.apply(select, options);
  select.value = String(activeLayer);
  select.addEventListener('change', onLayerSelected);
}

async function boot() {
  fillLayerSelect();
  listenBackend('hardware-layer-changed', onHardwareLayerChanged);
  $('layerNumber').textContent = '1';
  $('saveBtn').addEventListener('click', onSaveClick);
  $('keyGrid').addEventListener('keydown', onGridKeyDown);
  document.addEventListener('keydown', onPageKeyDown);

  layoutReady = loadLayout().then(function (layout) {
    keymaps = layout;
  });
  await layoutReady;
  renderGrid();
  pollStatus();
}

emptyStateNode = $('emptyState');
document.addEventListener('visibilitychange', onVisibilityChange);
// A start at login loads the page in a window that is already hidden, and no visibilitychange
// ever comes to say so: the poll starts at the pace of the page as it is.
pollAtPageVisibility();
boot();
