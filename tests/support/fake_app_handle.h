/*
 * Windows added to a FakeAppHandle share its one log, so window operations, emitted events and
 * exits form a single ordered list of text lines. Monitor queries are only counted. Main loop
 * timers made through the handle belong to its FakeTimers, whose time starts at zero and whose due
 * tasks run on the thread that calls advance. The log, the timers and the window map each lock a
 * mutex of their own; a window's plain fields have no lock.
 */
#pragma once
// A shell stand-in that records what the backend asked of the windows, in order.
#include <atomic>
#include <chrono>
#include <functional>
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
  // Returns a copy, so a caller can go through it while other threads still add entries.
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
  // The flag changes before the outcome is known, so it flips even when "show" is listed as
  // failing.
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
  std::optional<Monitor> current_monitor() override {
    ++monitor_queries;
    return current;
  }
  std::optional<Monitor> primary_monitor() override {
    ++monitor_queries;
    return primary;
  }

  // Operation names (the first word) that fail with "failed".
  std::set<std::string> failing;
  bool visible = false;
  LogicalPosition position;
  std::optional<Monitor> current;
  std::optional<Monitor> primary;
  // Counts current and primary queries together.
  std::atomic<int> monitor_queries{0};

  // %g keeps six significant digits and drops trailing zeros: 800.0 gives "800" and 12.5 gives
  // "12.5".
  static std::string number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
  }

 private:
  static std::string size_text(const std::optional<LogicalSize>& s) {
    return s ? number(s->width) + "x" + number(s->height) : "none";
  }
  // Logs first and then decides the result, so a failing call still leaves its entry. Only the
  // word before the first space is looked up: "set_position 10,20" fails when failing holds
  // "set_position". Without a space the whole text is the name.
  Status record(const std::string& op) {
    log_->add(label_ + "." + op);
    if (failing.count(op.substr(0, op.find(' ')))) return fail("failed");
    return {};
  }
  std::string label_;
  std::shared_ptr<FakeShellLog> log_;
};

// The main loop's timers as the test drives them: time moves only through advance_timers.
class FakeTimers {
 public:
  struct Slot {
    bool armed = false;
    std::chrono::milliseconds due{0};
    std::function<void()> task;
  };
  std::unique_ptr<MainLoopTimer> make() {
    std::lock_guard lock(mutex_);
    slots_.push_back(std::make_shared<Slot>());
    return std::make_unique<Timer>(*this, slots_.back());
  }
  // Moves time on and runs every timer that falls due, in order of its due time.
  void advance(std::chrono::milliseconds d) {
    std::chrono::milliseconds target;
    {
      std::lock_guard lock(mutex_);
      target = now_ + d;
    }
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        std::shared_ptr<Slot> next;
        for (auto& slot : slots_) {
          // The strict comparison lets the timer made first win when two are due at the same time.
          if (slot->armed && slot->due <= target && (!next || slot->due < next->due)) next = slot;
        }
        if (!next) {
          now_ = target;
          return;
        }
        // Time stands at the due moment while the task runs, so a delay started inside it counts
        // from there and not from the target.
        now_ = next->due;
        // Disarmed before the task runs, so a start made by the task itself stays in force.
        next->armed = false;
        task = std::move(next->task);
      }
      // Runs without the lock because the task may start, make or destroy timers, which all take
      // the same mutex.
      task();
    }
  }
  // Includes timers already destroyed, as their slots stay in the list.
  std::size_t made() {
    std::lock_guard lock(mutex_);
    return slots_.size();
  }
  std::size_t armed() {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (auto& slot : slots_) n += slot->armed ? 1 : 0;
    return n;
  }

 private:
  class Timer : public MainLoopTimer {
   public:
    Timer(FakeTimers& owner, std::shared_ptr<Slot> slot) : owner_(owner), slot_(std::move(slot)) {}
    // Cancels a pending run. The lock belongs to the owner, so FakeTimers must outlive its timers.
    ~Timer() override {
      std::lock_guard lock(owner_.mutex_);
      slot_->armed = false;
    }
    // A timer holds one pending task: starting it again replaces both the task and the due time.
    void start(std::chrono::milliseconds delay, std::function<void()> task) override {
      std::lock_guard lock(owner_.mutex_);
      slot_->armed = true;
      slot_->due = owner_.now_ + delay;
      slot_->task = std::move(task);
    }

   private:
    FakeTimers& owner_;
    std::shared_ptr<Slot> slot_;
  };

  std::mutex mutex_;
  std::chrono::milliseconds now_{0};
  std::vector<std::shared_ptr<Slot>> slots_;
};

class FakeAppHandle : public AppHandle {
 public:
  FakeAppHandle() : log(std::make_shared<FakeShellLog>()) {}
  std::shared_ptr<FakeWindow> add_window(const std::string& label) {
    auto w = std::make_shared<FakeWindow>(label, log);
    std::lock_guard lock(mutex_);
    // A label used again replaces the earlier window in the map; whoever holds the old pointer
    // keeps that window alive.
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
    // The payload is logged as compact JSON, for example {"layer":3}.
    log->add("emit " + std::string(event) + " " + payload.dump());
    return {};
  }
  void exit(int status) override { log->add("exit " + std::to_string(status)); }
  std::unique_ptr<MainLoopTimer> make_main_loop_timer() override { return timers.make(); }

  std::shared_ptr<FakeShellLog> log;
  FakeTimers timers;

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<FakeWindow>> windows_;
};

}  // namespace velmora::testing
