// The shell's pages: the velmora:// scheme that serves the embedded pages, the navigation
// policy that keeps the web views on it, the web context they share, and the page bridge.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "appdata/app_data.h"
#include "platform/linux/shell_gtk.h"
#include "platform/linux/shell_gtk_command_worker.h"
#include "shell/bridge.h"
#include "ui/embedded_pages.h"

namespace velmora::gtk_shell {

void GtkShell::serve_page(WebKitURISchemeRequest* request, gpointer) {
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<std::string_view> bytes;
  std::string path;
  if (uri.substr(0, kOrigin.size()) == kOrigin) {
    path = std::string(uri.substr(kOrigin.size()));
    path = path.substr(0, path.find_first_of("?#"));
    if (path.empty()) path = "index.html";
    bytes = find_embedded_page(path);
    if (!bytes && path == "index.html") bytes = placeholder_index_page();
  }
  if (!bytes) {
    g_autoptr(GError) error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri.data());
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  // The bytes are static for the life of the program, so the stream can borrow them.
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_data(bytes->data(), bytes->size(), nullptr);
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, bytes->size());
  std::string type(mime_type_for(path));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // The response takes the headers over.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (type.rfind("text/", 0) == 0 || type == "application/json") {
    soup_message_headers_replace(headers, "Content-Type", (type + "; charset=utf-8").c_str());
  }
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

gboolean GtkShell::decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && std::string_view(uri).substr(0, kOrigin.size()) == kOrigin) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

namespace {

// The page's commands that read files and folders (a first listing of thousands of entries,
// icons that miss the cache, the layout) are answered from this thread, one at a time in the
// order they came, so the window's thread never waits on the disk and a save is never
// overtaken by a later load. Lives as long as the process, which ends without unwinding.
class PageCommandWorker {
 public:
  static PageCommandWorker& instance() {
    static PageCommandWorker* const worker = new PageCommandWorker;
    return *worker;
  }

  void post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (!started_) {
      std::thread([this] { run(); }).detach();
      started_ = true;
    }
    wake_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool started_ = false;
};

}  // namespace

void answer_off_main(std::function<std::string()> answer, std::function<void(std::string)> deliver) {
  PageCommandWorker::instance().post([answer = std::move(answer), deliver = std::move(deliver)]() mutable {
    std::string text = answer();
    post_to_main([text = std::move(text), deliver = std::move(deliver)] { deliver(text); });
  });
}

namespace {

void reply_with(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& answer) {
  g_autoptr(JSCValue) result = jsc_value_new_string(context, answer.c_str());
  webkit_script_message_reply_return_value(reply, result);
}

}  // namespace

gboolean GtkShell::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  std::string text;
  if (jsc_value_is_string(value)) {
    g_autofree char* raw = jsc_value_to_string(value);
    text = raw ? raw : "";
  }
  JSCContext* context = jsc_value_get_context(value);
  if (!page_message_may_block(text)) {
    reply_with(reply, context, answer_page_message(text, shell->page_route_));
    return TRUE;
  }
  // The page's promise stays open until the answer comes back to this thread.
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  answer_off_main([shell, text = std::move(text)] { return answer_page_message(text, shell->page_route_); },
                  [reply, context](std::string answer) {
                    reply_with(reply, context, answer);
                    webkit_script_message_reply_unref(reply);
                    g_object_unref(context);
                  });
  return TRUE;
}

Status GtkShell::create_web_context() {
  // Local storage must live in the same place from one start (and version) to the next.
  const auto data = app_data_dir() / "webdata";
  const auto cache = app_data_dir() / "webcache";
  g_autoptr(WebKitWebsiteDataManager) manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  if (!manager) return fail("cannot create the web data manager");
  context_.reset(webkit_web_context_new_with_website_data_manager(manager));
  if (!context_) return fail("cannot create the web context");
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context_.get(), kScheme, serve_page, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  content_.reset(webkit_user_content_manager_new());
  const std::string script(bridge_script());
  g_autoptr(WebKitUserScript) user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_.get(), user_script);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), kMessageChannel,
                                                                               nullptr)) {
    return fail("cannot register the page message channel");
  }
  g_signal_connect(content_.get(), "script-message-with-reply-received::velmora", G_CALLBACK(on_message), this);
  return {};
}

}  // namespace velmora::gtk_shell
