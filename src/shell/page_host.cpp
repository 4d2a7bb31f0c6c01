#include "shell/page_host.h"

#include <utility>
#include <variant>

#include "ui/embedded_pages.h"

namespace velmora {

PageHost::PageHost(std::string origin, PageCommands commands, PageHostBackend backend)
    : origin_(std::move(origin)), commands_(std::move(commands)), backend_(std::move(backend)) {}

PageHost::~PageHost() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

std::optional<ServedPage> PageHost::serve(std::string_view uri) const {
  if (!uri.starts_with(origin_)) return std::nullopt;
  std::string_view path = uri.substr(origin_.size());
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty()) path = "index.html";
  std::optional<std::string_view> bytes = find_embedded_page(path);
  if (!bytes && path == "index.html") bytes = placeholder_index_page();
  if (!bytes) return std::nullopt;
  ServedPage page;
  page.bytes = *bytes;
  page.mime_type = mime_type_for(path);
  page.content_type = std::string(page.mime_type);
  if (page.mime_type.starts_with("text/") || page.mime_type == "application/json") {
    page.content_type += "; charset=utf-8";
  }
  return page;
}

bool PageHost::is_navigation_allowed(std::string_view uri) const { return uri.starts_with(origin_); }

void PageHost::take_message(std::string_view message, Reply reply, const std::shared_ptr<const LoadedPage>& page) {
  auto parsed = parse_page_message(message);
  if (auto* malformed = std::get_if<std::string>(&parsed)) {
    reply(*malformed);
    return;
  }
  PageCall& call = std::get<PageCall>(parsed);
  const CommandWait wait = commands_.wait ? commands_.wait(call.command) : CommandWait::MayBlock;
  if (wait == CommandWait::FromMemory) {
    reply(answer_page_call(call, commands_.answer));
    return;
  }
  queue(Job{std::move(call), std::move(reply), page, page != nullptr});
}

void PageHost::emit(std::string_view event, const nlohmann::json& payload) {
  backend_.run_on_ui_thread([run = backend_.run_script, script = event_script(event, payload)] { run(script); });
}

void PageHost::queue(Job job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (!worker_.joinable()) worker_ = std::thread([this] { work(); });
  }
  wake_.notify_one();
}

void PageHost::work() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    std::string answer = answer_page_call(job.call, commands_.answer);
    // The reply (and whatever web view object it holds) is let go of on the UI thread only.
    backend_.run_on_ui_thread([answer = std::move(answer), reply = std::move(job.reply), page = std::move(job.page),
                               tied = job.tied_to_page] {
      if (tied && page.expired()) return;
      reply(answer);
    });
  }
}

}  // namespace velmora
