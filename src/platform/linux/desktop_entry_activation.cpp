#include "platform/linux/desktop_entry_activation.h"

#include <gio/gio.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace velmora {
namespace {

struct Attempt {
  std::mutex mutex;
  std::condition_variable changed;
  bool finished = false;
  // Set by the worker just before it sends the call: from then on the call counts as made.
  bool committed = false;
  // Set by the waiter when it stops waiting: the worker must then send nothing.
  bool dropped = false;
  DBusActivation result;
  GCancellable* cancel = g_cancellable_new();
  ~Attempt() { g_object_unref(cancel); }
};

// Dropped attempts whose worker has not ended yet. While there is one, the bus is taken for
// frozen and later launches go to the fallback at once, so that a bus that ignores even the
// cancellation never gathers a thread per key press.
std::atomic<int> stuck_workers{0};

std::string object_path_of(const std::string& id) {
  // "/org/example/App" for "org.example.App"; a dash is not allowed in an object path.
  std::string path = "/" + id;
  for (char& c : path) {
    if (c == '.') c = '/';
    if (c == '-') c = '_';
  }
  return path;
}

void finish(Attempt& attempt, DBusActivation::Outcome outcome, std::string error = {}) {
  std::lock_guard lock(attempt.mutex);
  if (!attempt.finished) {
    attempt.result = {outcome, std::move(error)};
    attempt.finished = true;
  }
  attempt.changed.notify_all();
}

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// Whether the bus can deliver to the name now or by starting its service.
std::optional<bool> name_available(GDBusConnection* bus, const std::string& id, GCancellable* cancel, int timeout_ms) {
  GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", id.c_str()),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, timeout_ms, cancel, nullptr);
  if (!owned) return std::nullopt;
  gboolean has_owner = FALSE;
  g_variant_get(owned, "(b)", &has_owner);
  g_variant_unref(owned);
  if (has_owner) return true;
  GVariant* names = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                                G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, timeout_ms, cancel,
                                                nullptr);
  if (!names) return std::nullopt;
  GVariantIter* iter = nullptr;
  g_variant_get(names, "(as)", &iter);
  bool found = false;
  const gchar* name = nullptr;
  while (!found && g_variant_iter_next(iter, "&s", &name)) found = id == name;
  g_variant_iter_free(iter);
  g_variant_unref(names);
  return found;
}

void run_attempt(const std::shared_ptr<Attempt>& attempt, const std::string& id, int timeout_ms) {
  GError* error = nullptr;
  char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, attempt->cancel, &error);
  g_clear_error(&error);
  if (!address) return finish(*attempt, DBusActivation::kNoBus);
  // A private connection: the process's shared one would be left half made by a frozen bus,
  // and every later user of it would wait too.
  std::unique_ptr<GDBusConnection, Unref> bus(g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, attempt->cancel, &error));
  g_free(address);
  if (!bus) {
    // Nothing listening is no bus; a listener that never finished the greeting is a frozen one.
    const bool refused = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND) ||
                         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED);
    g_clear_error(&error);
    return finish(*attempt, refused ? DBusActivation::kNoBus : DBusActivation::kNoAnswer);
  }
  const std::optional<bool> available = name_available(bus.get(), id, attempt->cancel, timeout_ms);
  if (!available) return finish(*attempt, DBusActivation::kNoAnswer);
  if (!*available) {
    // The bus's own words for a name it cannot start.
    return finish(*attempt, DBusActivation::kNoService, "The name " + id + " was not provided by any .service files");
  }
  {
    std::lock_guard lock(attempt->mutex);
    if (attempt->dropped) return;
    attempt->committed = true;
  }
  GVariantBuilder platform_data;
  g_variant_builder_init(&platform_data, G_VARIANT_TYPE("a{sv}"));
  // Like any launcher, this does not wait for the application to answer.
  g_dbus_connection_call(bus.get(), id.c_str(), object_path_of(id).c_str(), "org.freedesktop.Application", "Activate",
                         g_variant_new("(a{sv})", &platform_data), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         nullptr, nullptr);
  // The connection goes with this thread; the call must be on the wire first.
  g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
  g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  finish(*attempt, DBusActivation::kSent);
}

}  // namespace

DBusActivation activate_over_dbus(const std::string& id, std::chrono::milliseconds wait) {
  const DBusActivation frozen{DBusActivation::kNoAnswer, "the session bus did not answer within " +
                                                             std::to_string(wait.count()) + " ms"};
  if (stuck_workers.load() > 0) return frozen;
  auto attempt = std::make_shared<Attempt>();
  const int timeout_ms = static_cast<int>(wait.count());
  try {
    std::thread([attempt, id, timeout_ms] {
      run_attempt(attempt, id, timeout_ms);
      std::lock_guard lock(attempt->mutex);
      if (attempt->dropped) stuck_workers.fetch_sub(1);
    }).detach();
  } catch (const std::system_error&) {
    return frozen;
  }
  std::unique_lock lock(attempt->mutex);
  attempt->changed.wait_for(lock, wait, [&] { return attempt->finished; });
  if (attempt->finished) return attempt->result;
  if (attempt->committed) return {DBusActivation::kSent, {}};
  attempt->dropped = true;
  stuck_workers.fetch_add(1);
  lock.unlock();
  // Ends the worker's wait on the bus (a greeting or a call), so that it does not linger.
  g_cancellable_cancel(attempt->cancel);
  return frozen;
}

}  // namespace velmora
