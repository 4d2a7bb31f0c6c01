#pragma once
// One running instance per user session: the first start owns a named mutex that only the
// current user may open, and a message-only window that receives a later start's arguments
// and working folder (WM_COPYDATA, as JSON); the later start hands over and ends.
#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velmora::win {

struct Handover {
  std::vector<std::string> args;
  std::string cwd;
};

std::string encode_handover(const Handover& handover);
std::optional<Handover> decode_handover(std::string_view text);

class SingleInstance {
 public:
  using OnHandover = std::function<void(const Handover&)>;
  struct HandedOver {};
  // Only with Mode::HandOverOnly: there was no running instance, and none was made.
  struct NoneRunning {};
  using Outcome = std::variant<std::unique_ptr<SingleInstance>, HandedOver, NoneRunning, std::string>;
  enum class Mode { BecomeOrHandOver, HandOverOnly };

  // Becomes the running instance for `identifier` (its message-only window calls
  // `on_handover` on this thread's message loop), or hands `mine` to the running one. An
  // error text when neither is possible.
  static Outcome acquire(const std::wstring& identifier, const Handover& mine, OnHandover on_handover,
                         Mode mode = Mode::BecomeOrHandOver);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  HWND window() const { return window_; }

 private:
  SingleInstance(HANDLE mutex, HWND window, std::unique_ptr<OnHandover> callback)
      : mutex_(mutex), window_(window), callback_(std::move(callback)) {}
  HANDLE mutex_;
  HWND window_;
  std::unique_ptr<OnHandover> callback_;
};

// This process's own command line (the program first, as main receives it) and current
// folder, as UTF-8.
Handover this_process_handover();

}  // namespace velmora::win
