/*
 * Ties every libxkbcommon context, keymap and state to a unique_ptr whose deleter drops one
 * reference, so a handle must be given a reference it owns and nobody else releases.
 */
#pragma once
// Owners of libxkbcommon's objects in tests.
#include <xkbcommon/xkbcommon.h>

#include <memory>

namespace velmora::testing {

struct ContextDeleter {
  void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
struct KeymapDeleter {
  void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};
struct StateDeleter {
  void operator()(xkb_state* s) const { xkb_state_unref(s); }
};
using XkbContext = std::unique_ptr<xkb_context, ContextDeleter>;
using XkbKeymap = std::unique_ptr<xkb_keymap, KeymapDeleter>;
using XkbState = std::unique_ptr<xkb_state, StateDeleter>;

}  // namespace velmora::testing
