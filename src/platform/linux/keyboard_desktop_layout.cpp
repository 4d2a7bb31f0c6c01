#include "platform/linux/keyboard_desktop_layout.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace velmora {
namespace {

constexpr const char* kInputSourcesSchema = "org.gnome.desktop.input-sources";
constexpr int kKdeCallTimeoutMs = 250;

bool desktop_is(const char* name) {
  const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
  if (desktops == nullptr) return false;
  std::string list = std::string(":") + desktops + ":";
  return list.find(std::string(":") + name + ":") != std::string::npos;
}

bool has_owner(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

std::vector<InputSource> read_sources(GSettings* settings, const char* key) {
  std::vector<InputSource> out;
  GVariant* value = g_settings_get_value(settings, key);
  if (value == nullptr) return out;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE("a(ss)"))) {
    GVariantIter iter;
    g_variant_iter_init(&iter, value);
    const gchar* type = nullptr;
    const gchar* id = nullptr;
    while (g_variant_iter_next(&iter, "(&s&s)", &type, &id)) out.push_back({type, id});
  }
  g_variant_unref(value);
  return out;
}

// GNOME Shell applies the input sources and keeps the most recently used one first in the
// settings; the settings are read through dconf's shared memory, so each read is current.
class GnomeShellLayout final : public DesktopLayout {
 public:
  explicit GnomeShellLayout(GSettings* settings) : settings_(settings) {}
  ~GnomeShellLayout() override { g_object_unref(settings_); }
  GnomeShellLayout(const GnomeShellLayout&) = delete;
  GnomeShellLayout& operator=(const GnomeShellLayout&) = delete;

  std::optional<std::uint32_t> active_group(std::uint32_t groups) override {
    return gnome_active_group(read_sources(settings_, "sources"), read_sources(settings_, "mru-sources"), groups);
  }

 private:
  GSettings* settings_;
};

// KDE's keyboard service answers the index of the active layout in its LayoutList, which is
// the order of the compositor's groups. It is asked once and then followed by its signal, so
// that a stroke costs no round trip to it. The signal arrives on the session's own thread,
// whose main context was the thread's default when this was made; strokes read the index from
// the device thread.
class KdeLayout final : public DesktopLayout {
 public:
  explicit KdeLayout(GDBusConnection* bus) : bus_(bus) {
    subscription_ = g_dbus_connection_signal_subscribe(bus_, "org.kde.keyboard", "org.kde.KeyboardLayouts",
                                                       "layoutChanged", "/Layouts", nullptr,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, &KdeLayout::on_changed, this,
                                                       nullptr);
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.kde.keyboard", "/Layouts", "org.kde.KeyboardLayouts",
                                                  "getLayout", nullptr, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                                                  kKdeCallTimeoutMs, nullptr, nullptr);
    if (reply != nullptr) {
      std::uint32_t index = 0;
      g_variant_get(reply, "(u)", &index);
      g_variant_unref(reply);
      index_.store(static_cast<std::int64_t>(index));
    }
  }
  ~KdeLayout() override { g_dbus_connection_signal_unsubscribe(bus_, subscription_); }
  KdeLayout(const KdeLayout&) = delete;
  KdeLayout& operator=(const KdeLayout&) = delete;

  std::optional<std::uint32_t> active_group(std::uint32_t groups) override {
    const std::int64_t index = index_.load();
    if (index < 0 || index >= groups) return std::nullopt;
    return static_cast<std::uint32_t>(index);
  }

 private:
  static void on_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer self) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(u)"))) return;
    std::uint32_t index = 0;
    g_variant_get(parameters, "(u)", &index);
    static_cast<KdeLayout*>(self)->index_.store(static_cast<std::int64_t>(index));
  }

  GDBusConnection* bus_;
  guint subscription_ = 0;
  std::atomic<std::int64_t> index_{-1};
};

}  // namespace

std::optional<std::uint32_t> gnome_active_group(const std::vector<InputSource>& sources,
                                                const std::vector<InputSource>& most_recent, std::uint32_t groups) {
  constexpr std::size_t kLayoutsPerKeymap = 4;
  std::vector<std::string> layouts;
  for (const InputSource& s : sources) {
    if (s.type == "xkb" && std::find(layouts.begin(), layouts.end(), s.id) == layouts.end()) layouts.push_back(s.id);
  }
  if (layouts.empty() || groups == 0) return std::nullopt;
  // The most recently used keyboard layout that is still a source; the first source before any
  // switch.
  std::string active = layouts.front();
  for (const InputSource& s : most_recent) {
    if (s.type == "xkb" && std::find(layouts.begin(), layouts.end(), s.id) != layouts.end()) {
      active = s.id;
      break;
    }
  }
  const std::size_t index = static_cast<std::size_t>(std::find(layouts.begin(), layouts.end(), active) - layouts.begin());
  const std::uint32_t group = static_cast<std::uint32_t>(index % kLayoutsPerKeymap);
  return group < groups ? std::optional<std::uint32_t>(group) : std::nullopt;
}

std::unique_ptr<DesktopLayout> DesktopLayout::for_session(GDBusConnection* bus) {
  if (bus == nullptr) return nullptr;
  if (desktop_is("KDE") && has_owner(bus, "org.kde.keyboard")) return std::make_unique<KdeLayout>(bus);
  // mutter alone applies no input sources: there the settings would not be the keymap's.
  if (desktop_is("GNOME") && has_owner(bus, "org.gnome.Shell")) {
    GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        schemas != nullptr ? g_settings_schema_source_lookup(schemas, kInputSourcesSchema, TRUE) : nullptr;
    if (schema == nullptr) return nullptr;
    g_settings_schema_unref(schema);
    return std::make_unique<GnomeShellLayout>(g_settings_new(kInputSourcesSchema));
  }
  return nullptr;
}

}  // namespace velmora
