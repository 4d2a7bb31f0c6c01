/*
 * Runs a function on a detached POSIX thread with a chosen stack size, returning false if the
 * attributes or the thread cannot be set up.
 */
#include <pthread.h>

#include <exception>
#include <memory>

#include "shell/platform.h"

namespace velmora {

namespace {

void* thread_main(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

}  // namespace

bool start_detached_thread(std::function<void()> body, std::size_t stack_bytes) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool ok = pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
            pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0;
  if (ok) {
    // The new thread takes ownership and frees this in thread_main; if creation fails, it is
    // deleted here.
    auto* owned = new std::function<void()>(std::move(body));
    pthread_t thread;
    ok = pthread_create(&thread, &attr, thread_main, owned) == 0;
    if (!ok) delete owned;
  }
  pthread_attr_destroy(&attr);
  return ok;
}

}  // namespace velmora
