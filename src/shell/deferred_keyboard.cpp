#include "shell/deferred_keyboard.h"

namespace velmora {

Keyboard& DeferredKeyboard::get() {
  std::call_once(once_, [this] {
    keyboard_ = make_();
    std::lock_guard lock(built_mutex_);
    built_ = keyboard_.get();
  });
  return *keyboard_;
}

void DeferredKeyboard::put_back() {
  Keyboard* built = nullptr;
  {
    std::lock_guard lock(built_mutex_);
    built = built_;
  }
  if (built != nullptr) built->release_all();
}

}  // namespace velmora
