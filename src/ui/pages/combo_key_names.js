'use strict';

// Key values as the web content reports them, and the combination key names they are stored
// as. The left and right variants of a modifier report the same value, so both become the
// left name. Every stored name must be one the backend's key table knows; a unit test of the
// backend reads this table row by row, so keep one row per line in this shape.
const COMBO_KEY_NAMES = {
  Control: 'LEFT_CONTROL',
  Shift: 'LEFT_SHIFT',
  Alt: 'LEFT_ALT',
  Meta: 'LEFT_GUI',
  ' ': 'SPACE',
  ArrowUp: 'UP_ARROW',
  ArrowDown: 'DOWN_ARROW',
  ArrowLeft: 'LEFT_ARROW',
  ArrowRight: 'RIGHT_ARROW',
  Escape: 'ESCAPE',
  Enter: 'ENTER',
  Backspace: 'BACKSPACE',
  Tab: 'TAB',
  Delete: 'DELETE',
  Home: 'HOME',
  End: 'END',
  PageUp: 'PAGEUP',
  PageDown: 'PAGEDOWN',
};

function comboKeyName(key) {
  if (Object.prototype.hasOwnProperty.call(COMBO_KEY_NAMES, key)) return COMBO_KEY_NAMES[key];
  return String(key).toUpperCase();
}

if (typeof module !== 'undefined') {
  module.exports = { COMBO_KEY_NAMES, comboKeyName };
}
