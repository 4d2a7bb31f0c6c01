// The WebKitGTK glue of the page host: the velmora:// scheme that serves the embedded pages,
// the navigation policy that keeps the web views on it, the message channel with its replies,
// and the web context the views share.
#include "appdata/app_data.h"
#include "platform/linux/shell_gtk.h"
#include "shell/bridge.h"

namespace velmora::gtk_shell {

void GtkShell::serve_page(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const std::optional<ServedPage> page = shell->pages().serve(uri);
  if (!page) {
    g_autoptr(GError) error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri);
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  // The bytes are static for the life of the program, so the stream can borrow them.
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_data(page->bytes.data(), page->bytes.size(), nullptr);
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, page->bytes.size());
  const std::string type(page->mime_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // The response takes the headers over.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Set only when the full header value says more than the bare type. With a type of "text/html"
  // and a content type of "text/html; charset=utf-8", for example, the longer one is sent; when
  // both are equal the call above is enough.
  if (page->content_type != type) soup_message_headers_replace(headers, "Content-Type", page->content_type.c_str());
  soup_message_headers_replace(headers, "Cache-Control", std::string(PageHost::kCacheControl).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

// Returning TRUE means the decision was settled here by use or ignore; FALSE leaves it to WebKit's
// default handling.
gboolean GtkShell::decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self) {
  // Requests for a new window are refused whatever their address, before the allow list is asked.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // What remains here is the response decision, which WebKit settles by itself.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A missing URI counts as not allowed.
  if (uri && static_cast<GtkShell*>(self)->pages().is_navigation_allowed(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

namespace {

// The page's promise stays open until the answer comes back to the main thread.
class OwedReply {
 public:
  // Takes its own references, because the signal only lends both objects while its handler runs.
  OwedReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~OwedReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  OwedReply(const OwedReply&) = delete;
  OwedReply& operator=(const OwedReply&) = delete;

  // The string is created in the context the message came from, so the page that asked can receive
  // it.
  void answer(const std::string& text) {
    g_autoptr(JSCValue) result = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, result);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

}  // namespace

// A message that is not a string goes on as empty text, so the page host still gets it together
// with a way to answer.
gboolean GtkShell::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  std::string text;
  if (jsc_value_is_string(value)) {
    g_autofree char* raw = jsc_value_to_string(value);
    text = raw ? raw : "";
  }
  // Shared, because std::function needs a callable it can copy and OwedReply cannot be copied. The
  // references are dropped with the last copy of the callback.
  auto owed = std::make_shared<OwedReply>(reply, jsc_value_get_context(value));
  shell->pages().take_message(text, [owed](const std::string& answer) { owed->answer(answer); });
  // TRUE tells WebKit that the reply is taken care of here, even if it comes after this handler
  // has returned.
  return TRUE;
}

// Fills context_ and content_, which run() needs ready before the main loop creates any window. On
// failure run() gives up the single instance and returns the error.
Status GtkShell::create_web_context() {
  // Local storage must live in the same place from one start (and version) to the next.
  const auto data = app_data_dir() / "webdata";
  const auto cache = app_data_dir() / "webcache";
  g_autoptr(WebKitWebsiteDataManager) manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  if (!manager) return fail("cannot create the web data manager");
  context_.reset(webkit_web_context_new_with_website_data_manager(manager));
  if (!context_) return fail("cannot create the web context");
  // This model keeps caching to a minimum; the pages already come from memory.
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The shell is passed as a bare pointer, so it must outlive the context.
  webkit_web_context_register_uri_scheme(context_.get(), kScheme, serve_page, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  // Without this WebKit would not count the scheme as secure, as it does https.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  content_.reset(webkit_user_content_manager_new());
  const std::string script(bridge_script());
  // Runs in the top frame only, before the page's own scripts, so these can rely on the bridge
  // from their first line. Frames inside a page do not get it.
  g_autoptr(WebKitUserScript) user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_.get(), user_script);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), kMessageChannel,
                                                                               nullptr)) {
    return fail("cannot register the page message channel");
  }
  // The part after "::" must stay equal to kMessageChannel, or messages would arrive without
  // reaching on_message.
  g_signal_connect(content_.get(), "script-message-with-reply-received::velmora", G_CALLBACK(on_message), this);
  return {};
}

}  // namespace velmora::gtk_shell
