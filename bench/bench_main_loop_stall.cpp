// The longest stall of the window's main loop while the page's first listing of 10,000
// desktop entries is answered: answered on the main loop itself (as before) and through the
// page host's worker thread (as the shell does now). A 1 ms timer on the main loop records the
// longest gap between its ticks; the target is at most 50 ms.
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "catalog/app_discovery.h"
#include "catalog/icon_cache.h"
#include "commands/commands.h"
#include "common/clock.h"
#include "shell/page_host.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace velmora;
using SteadyClock = std::chrono::steady_clock;

constexpr int kEntries = 10000;

class NoIcons : public IconSource {
 public:
  std::optional<IconBitmap> icon_for(const std::string&) override { return std::nullopt; }
};

struct Stall {
  double longest_ms = 0;
  double answered_after_ms = 0;
  std::size_t answer_bytes = 0;
};

// Runs the main loop with a 1 ms ticker until `start` (given a function that ends the run)
// has delivered its answer.
Stall measure(const std::function<void(std::function<void(std::string)>)>& start) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  struct Ticker {
    SteadyClock::time_point last;
    double longest_ms = 0;
  } ticker{SteadyClock::now(), 0};
  const guint tick = g_timeout_add(
      1,
      [](gpointer data) -> gboolean {
        auto* t = static_cast<Ticker*>(data);
        const auto now = SteadyClock::now();
        t->longest_ms = std::max(t->longest_ms, std::chrono::duration<double, std::milli>(now - t->last).count());
        t->last = now;
        return G_SOURCE_CONTINUE;
      },
      &ticker);
  Stall stall;
  const auto t0 = SteadyClock::now();
  ticker.last = t0;
  start([&](std::string answer) {
    stall.answered_after_ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count();
    stall.answer_bytes = answer.size();
    // A few more ticks, so that a stall that ends with the answer is counted too.
    g_timeout_add(
        20,
        [](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop);
  });
  g_main_loop_run(loop);
  g_source_remove(tick);
  g_main_loop_unref(loop);
  stall.longest_ms = ticker.longest_ms;
  return stall;
}

}  // namespace

int main() {
  testing::TempDir dir;
  const fs::path applications = dir / "data" / "applications";
  fs::create_directories(applications);
  for (int i = 0; i < kEntries; ++i) {
    testing::write_file(applications / ("app-" + std::to_string(i) + ".desktop"),
                        "[Desktop Entry]\nType=Application\nName=Application " + std::to_string(i) +
                            "\nExec=true\nIcon=utilities-terminal\nCategories=Utility;\n");
  }
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (dir / "none").c_str(), 1);
  // Warm the file system's caches so that both ways read the same way.
  const std::size_t listed = scan_system_apps().size();

  NoIcons no_icons;
  IconCache icons(dir / "icon-cache", no_icons);
  auto status = std::make_shared<DeviceStatus>();
  auto first_listing_result = [&] {
    // A new cache each time: the listing is always a first one, with a scan.
    AppListCache apps(system_clock(), [] { return scan_system_apps(); });
    CommandContext context{status, apps, icons};
    return run_command("list_installed_apps", nlohmann::json::object(), context);
  };
  auto first_listing = [&] {
    const CommandResult result = first_listing_result();
    return result.ok() ? result.value().dump() : result.error();
  };

  const Stall before = measure([&](std::function<void(std::string)> deliver) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>([&, deliver] { deliver(first_listing()); }),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  });
  PageCommands listing;
  listing.answer = [&](std::string_view, const nlohmann::json&) { return first_listing_result(); };
  listing.wait = command_wait;
  PageHostBackend backend;
  backend.run_on_ui_thread = [](std::function<void()> task) {
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  };
  backend.run_script = [](const std::string&) {};
  PageHost host("velmora://app/", listing, backend);
  const Stall after = measure([&](std::function<void(std::string)> deliver) {
    host.take_message(R"({"command":"list_installed_apps"})", [deliver](const std::string& answer) { deliver(answer); });
  });

  // The machine's own noise: the same loop with nothing to answer, as long as the listing took.
  const Stall floor = measure([&](std::function<void(std::string)> deliver) {
    g_timeout_add(
        static_cast<guint>(after.answered_after_ms),
        [](gpointer data) -> gboolean {
          auto* d = static_cast<std::function<void(std::string)>*>(data);
          (*d)(std::string());
          delete d;
          return G_SOURCE_REMOVE;
        },
        new std::function<void(std::string)>(std::move(deliver)));
  });

  std::printf("first listing of %d desktop entries (%zu listed, %zu bytes answered)\n", kEntries, listed,
              after.answer_bytes);
  std::printf("  nothing to answer (floor):       longest main-loop gap %7.1f ms\n", floor.longest_ms);
  std::printf("  answered on the main loop:       longest main-loop gap %7.1f ms, answered after %7.1f ms\n",
              before.longest_ms, before.answered_after_ms);
  std::printf("  answered by the command thread:  longest main-loop gap %7.1f ms, answered after %7.1f ms\n",
              after.longest_ms, after.answered_after_ms);
  std::printf("longest gap now / before: %.3f, now / floor: %.1f; target: at most 50 ms (%s)\n",
              after.longest_ms / before.longest_ms, after.longest_ms / floor.longest_ms,
              after.longest_ms <= 50.0 ? "met" : "NOT met");
  return 0;
}
