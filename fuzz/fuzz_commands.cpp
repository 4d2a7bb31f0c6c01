// Arbitrary arguments through the decoding of every command. The bodies' effects (starting a
// program, writing the layout, making icons) are replaced at link time by recorders, so that
// the check is on what the decoding hands them: exactly the page's strings (a path with a NUL
// byte too: the icon cache and the launcher refuse it themselves), and an error text for
// everything refused.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "actions/app_launcher.h"
#include "catalog/app_discovery.h"
#include "catalog/icon_cache.h"
#include "commands/commands.h"
#include "layout/layout_file.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// What the last call handed to a body.
std::vector<std::string> g_handed;
int g_bodies = 0;

void hand(std::string value) {
  ++g_bodies;
  g_handed.push_back(std::move(value));
}

class NoClock : public velmora::Clock {
 public:
  time_point now() override { return {}; }
  void sleep_for(std::chrono::milliseconds) override {}
};

class NoIcons : public velmora::IconSource {
 public:
  std::optional<velmora::IconBitmap> icon_for(const std::string&) override { return std::nullopt; }
};

constexpr std::string_view kNames[] = {
    "get_device_status", "load_layout_from_pc", "save_layout_to_pc", "list_installed_apps",
    "get_app_icon",      "get_app_icons",       "launch_app",        "no_such_command",
};

}  // namespace

namespace velmora {

Status launch_application(const std::string& path) {
  hand(path);
  return {};
}

Status save_layout(std::string_view json_text) {
  hand(std::string(json_text));
  return {};
}

Result<std::string> load_layout() {
  hand({});
  return std::string("{}");
}

AppList AppListCache::list() {
  hand({});
  return std::make_shared<const std::vector<AppEntry>>();
}

std::optional<std::string> IconCache::icon_data_url(const std::string& path) {
  hand(path);
  return std::nullopt;
}

void write_icon_file(const std::filesystem::path&, std::string_view) {}

std::vector<AppIcon> IconCache::icons(const std::vector<std::string>& paths) {
  std::vector<AppIcon> out;
  for (const std::string& path : paths) {
    hand(path);
    out.push_back(AppIcon{path, std::nullopt});
  }
  return out;
}

}  // namespace velmora

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using nlohmann::json;
  // The first byte chooses the command; the rest is the arguments as JSON, or as one string
  // when it is not JSON.
  if (size < 1) return 0;
  const std::string_view name = kNames[data[0] % std::size(kNames)];
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  json args = json::parse(rest, nullptr, false);
  if (args.is_discarded()) args = json{{"path", rest}, {"appPath", rest}, {"jsonData", rest}};

  static NoClock clock;
  static NoIcons source;
  static velmora::AppListCache apps(clock, [] { return std::vector<velmora::AppEntry>{}; });
  static velmora::IconCache icons("/nonexistent-icon-cache", source);
  velmora::CommandContext context{std::make_shared<velmora::DeviceStatus>(), apps, icons};

  g_handed.clear();
  g_bodies = 0;
  const velmora::CommandResult reply = velmora::run_command(name, args, context);
  if (!reply.ok()) {
    check(!reply.error().empty());
    check(g_bodies == 0);  // refused before any effect
    return 0;
  }
  (void)reply.value().dump(-1, ' ', false, json::error_handler_t::replace);

  const auto member = [&](const char* key) -> const json* {
    if (!args.is_object() || !args.contains(key)) return nullptr;
    return &args[key];
  };
  if (name == "launch_app" || name == "get_app_icon") {
    const json* path = member(name == "launch_app" ? "appPath" : "path");
    check(path != nullptr && path->is_string());
    check(g_handed.size() == 1 && g_handed[0] == path->get<std::string>());
  } else if (name == "get_app_icons") {
    const json* paths = member("paths");
    check(paths != nullptr && paths->is_array());
    check(g_handed.size() == paths->size());
    for (std::size_t i = 0; i < g_handed.size(); ++i) {
      check(g_handed[i] == (*paths)[i].get<std::string>());
    }
  } else if (name == "save_layout_to_pc") {
    const json* text = member("jsonData");
    check(text != nullptr && text->is_string() && g_handed.size() == 1 &&
          g_handed[0] == text->get<std::string>());
  } else {
    check(name != "no_such_command");
  }
  return 0;
}
