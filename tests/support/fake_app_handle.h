#pragma once
// A shell stand-in that records what the backend asked of the windows, in order.
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "windowing/app_handle.h"

namespace velmora::testing {

class FakeShellLog {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

class FakeWindow : public Window {
 public:
  FakeWindow(std::string label, std::shared_ptr<FakeShellLog> log) : label_(std::move(label)), log_(std::move(log)) {}
  std::string label() const override { return label_; }
  Status unminimize() override { return record("unminimize"); }
  Status show() override { visible = true; return record("show"); }
  Status hide() override { visible = false; return record("hide"); }
  Status set_focus() override { return record("set_focus"); }
  Status set_resizable(bool r) override { return record(std::string("set_resizable ") + (r ? "true" : "false")); }
  Status set_maximizable(bool m) override { return record(std::string("set_maximizable ") + (m ? "true" : "false")); }
  Status set_min_size(std::optional<LogicalSize> s) override { return record("set_min_size " + size_text(s)); }
  Status set_max_size(std::optional<LogicalSize> s) override { return record("set_max_size " + size_text(s)); }
  Status set_position(LogicalPosition p) override {
    position = p;
    return record("set_position " + number(p.x) + "," + number(p.y));
  }
  Status set_always_on_top(bool t) override { return record(std::string("set_always_on_top ") + (t ? "true" : "false")); }
  std::optional<Monitor> current_monitor() override { return current; }
  std::optional<Monitor> primary_monitor() override { return primary; }

  // Operation names (the first word) that fail with "failed".
  std::set<std::string> failing;
  bool visible = false;
  LogicalPosition position;
  std::optional<Monitor> current;
  std::optional<Monitor> primary;

  static std::string number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
  }

 private:
  static std::string size_text(const std::optional<LogicalSize>& s) {
    return s ? number(s->width) + "x" + number(s->height) : "none";
  }
  Status record(const std::string& op) {
    log_->add(label_ + "." + op);
    if (failing.count(op.substr(0, op.find(' ')))) return fail("failed");
    return {};
  }
  std::string label_;
  std::shared_ptr<FakeShellLog> log_;
};

class FakeAppHandle : public AppHandle {
 public:
  FakeAppHandle() : log(std::make_shared<FakeShellLog>()) {}
  std::shared_ptr<FakeWindow> add_window(const std::string& label) {
    auto w = std::make_shared<FakeWindow>(label, log);
    std::lock_guard lock(mutex_);
    windows_[label] = w;
    return w;
  }
  void remove_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    windows_.erase(label);
  }
  std::shared_ptr<Window> get_window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }
  Status emit(std::string_view event, const nlohmann::json& payload) override {
    log->add("emit " + std::string(event) + " " + payload.dump());
    return {};
  }
  void exit(int status) override { log->add("exit " + std::to_string(status)); }

  std::shared_ptr<FakeShellLog> log;

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<FakeWindow>> windows_;
};

}  // namespace velmora::testing
