#pragma once
// The rules every web view host of the pages follows, whatever web view shows them: which
// addresses are the program's own pages and what they are served as, where a page may
// navigate, how a page's message is answered and on which thread, and how an event reaches
// the pages.
//
// A backend (WebKitGTK, WebView2, ...) gives the host two functions, PageHostBackend, and
// adds only its own glue around four calls:
//   - a request for an address of the origin: serve(uri), then the bytes with their
//     content type and PageHost::kCacheControl, or the web view's own "not found";
//   - a navigation: is_navigation_allowed(uri); every other navigation and every new window
//     is refused;
//   - a message from a page, on the UI thread: take_message(text, reply[, page]); `reply`
//     gets the answer text on the UI thread, exactly once, unless the page went away first.
//     A web view without a reply per message (WebView2's postMessage) correlates by an id of
//     its own: it keeps the id in `reply` and sends it back beside the answer;
//   - an event for the pages: emit(event, payload), which runs the delivering script in every
//     page through run_script.
// The pages find the bridge (bridge_script() in bridge.h) before any of their own scripts.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/app_shell.h"
#include "shell/bridge.h"

namespace velmora {

// What a backend provides.
struct PageHostBackend {
  // Runs the task on the UI thread: at once when called there, else at the loop's next turn.
  // Callable from any thread, for the life of the host.
  std::function<void(std::function<void()>)> run_on_ui_thread;
  // Runs the script in every page the backend shows. Called on the UI thread.
  std::function<void(const std::string& script)> run_script;
};

// One served file of the pages. The bytes live as long as the program.
struct ServedPage {
  std::string_view bytes;
  std::string_view mime_type;
  // The Content-Type header: the type, with the character set of the text types.
  std::string content_type;
};

// A loaded page as a backend that can tell its documents apart sees it: it keeps one of
// these per document and lets it go when the document goes (navigated away, view closed).
struct LoadedPage {};

class PageHost {
 public:
  using Reply = std::function<void(const std::string& answer)>;

  // The pages are never cached, so that a new build of the program shows its own pages.
  static constexpr std::string_view kCacheControl = "no-store";

  // `origin` is the address the pages live under, ending in "/"; it decides where the web
  // view keeps local storage, so a backend must never change it.
  PageHost(std::string origin, PageCommands commands, PageHostBackend backend);
  // Lets the answer under way finish; answers still queued are dropped.
  ~PageHost();
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;

  const std::string& origin() const { return origin_; }
  // The address of a page of the program, for loading it into a web view.
  std::string page_uri(std::string_view page) const { return origin_ + std::string(page); }

  // The file for an address of the origin ("" means index.html; a query or fragment is not
  // part of the path), or nothing: another origin, or a path with no file.
  std::optional<ServedPage> serve(std::string_view uri) const;
  bool is_navigation_allowed(std::string_view uri) const;

  // Takes one message from a page, on the UI thread. The message is read once. A malformed
  // one, and a command answered from memory, are answered before this returns; a command
  // that may block is answered on the host's one worker thread, in the order the messages
  // came, so that a save is never overtaken by a later load. With `page`, the reply is
  // dropped when that page has gone by the time the answer is ready.
  void take_message(std::string_view message, Reply reply, const std::shared_ptr<const LoadedPage>& page = nullptr);

  // Delivers the event to the listeners of that name in every page. Callable from any thread.
  void emit(std::string_view event, const nlohmann::json& payload);

 private:
  struct Job {
    PageCall call;
    Reply reply;
    std::weak_ptr<const LoadedPage> page;
    bool tied_to_page = false;
  };

  void queue(Job job);
  void work();

  const std::string origin_;
  const PageCommands commands_;
  const PageHostBackend backend_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  // Started with the first command that may block: most runs never need it.
  std::thread worker_;
};

}  // namespace velmora
