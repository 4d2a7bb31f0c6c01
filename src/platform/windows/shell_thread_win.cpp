#include <windows.h>
#include <process.h>

#include <memory>

#include "shell/platform.h"

namespace velmora {
namespace {

unsigned __stdcall thread_main(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return 0;
}

}  // namespace

// _beginthreadex rather than CreateThread, so the C runtime's per-thread state is set up.
bool start_detached_thread(std::function<void()> body, std::size_t stack_bytes) {
  auto* owned = new std::function<void()>(std::move(body));
  const uintptr_t handle = _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), thread_main, owned,
                                          STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == 0) {
    delete owned;
    return false;
  }
  // Detached: nobody joins it, so its handle is not needed.
  CloseHandle(reinterpret_cast<HANDLE>(handle));
  return true;
}

}  // namespace velmora
