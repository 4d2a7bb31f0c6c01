#include "platform/linux/keyboard_layout_strokes.h"

#include <algorithm>
#include <memory>

namespace velmora {
namespace {

struct StateDeleter {
  void operator()(xkb_state* s) const { xkb_state_unref(s); }
};
using State = std::unique_ptr<xkb_state, StateDeleter>;

State state_in_group(xkb_keymap* keymap, xkb_layout_index_t group) {
  State state(xkb_state_new(keymap));
  if (state) xkb_state_update_mask(state.get(), 0, 0, 0, 0, 0, group);
  return state;
}

template <typename Visit>
void for_each_key(xkb_keymap* keymap, Visit visit) {
  const xkb_keycode_t last = xkb_keymap_max_keycode(keymap);
  for (xkb_keycode_t key = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(keymap), 8); key <= last; ++key) {
    visit(key);
  }
}

bool has_at_level(xkb_keymap* keymap, xkb_keycode_t key, xkb_layout_index_t layout, xkb_level_index_t level,
                  xkb_keysym_t keysym) {
  const xkb_keysym_t* syms = nullptr;
  const int count = xkb_keymap_key_get_syms_by_level(keymap, key, layout, level, &syms);
  return std::find(syms, syms + std::max(count, 0), keysym) != syms + std::max(count, 0);
}

// The lowest level at which the key has the keysym in the layout it uses while `group` is
// active (a key with fewer groups wraps or clamps as its type says).
std::optional<xkb_level_index_t> level_in(xkb_keymap* keymap, xkb_state* state, xkb_keycode_t key,
                                          xkb_keysym_t keysym) {
  if (xkb_keymap_num_layouts_for_key(keymap, key) == 0) return std::nullopt;
  const xkb_layout_index_t layout = xkb_state_key_get_layout(state, key);
  if (layout == XKB_LAYOUT_INVALID) return std::nullopt;
  const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, key, layout);
  for (xkb_level_index_t level = 0; level < levels; ++level) {
    if (has_at_level(keymap, key, layout, level, keysym)) return level;
  }
  return std::nullopt;
}

// The keys that set Shift, the level-three and the level-five shift in this group: the first
// key whose plain level is that keysym.
std::vector<std::vector<xkb_keycode_t>> level_key_sets(xkb_keymap* keymap, xkb_state* state) {
  constexpr xkb_keysym_t kLevelKeysyms[][2] = {
      {XKB_KEY_Shift_L, XKB_KEY_Shift_R},
      {XKB_KEY_ISO_Level3_Shift, XKB_KEY_Mode_switch},
      {XKB_KEY_ISO_Level5_Shift, XKB_KEY_ISO_Level5_Shift},
  };
  std::vector<xkb_keycode_t> found(3, 0);
  for (std::size_t i = 0; i < 3; ++i) {
    for (xkb_keysym_t wanted : kLevelKeysyms[i]) {
      for_each_key(keymap, [&](xkb_keycode_t key) {
        if (found[i] == 0 && level_in(keymap, state, key, wanted) == 0u) found[i] = key;
      });
      if (found[i] != 0) break;
    }
  }
  // Every combination of the keys there are, fewest first.
  std::vector<std::vector<xkb_keycode_t>> sets;
  for (unsigned mask = 0; mask < 8; ++mask) {
    std::vector<xkb_keycode_t> set;
    bool complete = true;
    for (std::size_t i = 0; i < 3; ++i) {
      if ((mask & (1u << i)) == 0) continue;
      if (found[i] == 0) complete = false;
      set.push_back(found[i]);
    }
    if (complete) sets.push_back(std::move(set));
  }
  std::stable_sort(sets.begin(), sets.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
  return sets;
}

// What the key types with these keys held, as the compositor's own state will compute it.
xkb_keysym_t typed_with(xkb_keymap* keymap, xkb_layout_index_t group, const std::vector<xkb_keycode_t>& held,
                        xkb_keycode_t key) {
  State state = state_in_group(keymap, group);
  if (!state) return XKB_KEY_NoSymbol;
  for (xkb_keycode_t k : held) xkb_state_update_key(state.get(), k, XKB_KEY_DOWN);
  return xkb_state_key_get_one_sym(state.get(), key);
}

}  // namespace

std::optional<LayoutStroke> stroke_for_keysym(xkb_keymap* keymap, xkb_layout_index_t group, xkb_keysym_t keysym) {
  if (keymap == nullptr || keysym == XKB_KEY_NoSymbol) return std::nullopt;
  State base = state_in_group(keymap, group);
  if (!base) return std::nullopt;
  std::optional<std::vector<std::vector<xkb_keycode_t>>> sets;
  std::optional<LayoutStroke> best;
  for_each_key(keymap, [&](xkb_keycode_t key) {
    if (!level_in(keymap, base.get(), key, keysym)) return;
    if (!sets) sets = level_key_sets(keymap, base.get());
    for (const auto& held : *sets) {
      if (best && held.size() >= best->held.size()) break;
      if (std::find(held.begin(), held.end(), key) != held.end()) continue;
      if (typed_with(keymap, group, held, key) == keysym) {
        best = LayoutStroke{held, key};
        break;
      }
    }
  });
  return best;
}

std::optional<xkb_keycode_t> shortcut_key(xkb_keymap* keymap, xkb_layout_index_t group, xkb_keysym_t keysym) {
  if (keymap == nullptr || keysym == XKB_KEY_NoSymbol) return std::nullopt;
  auto in_group = [&](xkb_layout_index_t g) -> std::optional<xkb_keycode_t> {
    State state = state_in_group(keymap, g);
    if (!state) return std::nullopt;
    std::optional<xkb_keycode_t> found;
    xkb_level_index_t found_level = 0;
    for_each_key(keymap, [&](xkb_keycode_t key) {
      // Only keys that have this group of their own: a key that wraps into another group would
      // give that group's letter.
      if (g >= xkb_keymap_num_layouts_for_key(keymap, key)) return;
      if (auto level = level_in(keymap, state.get(), key, keysym); level && (!found || *level < found_level)) {
        found = key;
        found_level = *level;
      }
    });
    return found;
  };
  const xkb_layout_index_t groups = xkb_keymap_num_layouts(keymap);
  if (group < groups) {
    if (auto key = in_group(group)) return key;
  }
  for (xkb_layout_index_t g = 0; g < groups; ++g) {
    if (g == group) continue;
    if (auto key = in_group(g)) return key;
  }
  return std::nullopt;
}

}  // namespace velmora
