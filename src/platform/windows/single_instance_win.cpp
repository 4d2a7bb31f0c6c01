/*
 * Decides at start-up whether this process becomes the running instance or passes its arguments
 * and folder to one that already runs. acquire tries to create a named mutex. If the name is new,
 * it makes a message-only window and ties the callback to it; if the name exists, send_handover
 * finds that window and sends the JSON text. In the running process, instance_proc decodes the
 * text and calls the callback, so the creating thread must pump messages.
 */
#include "platform/windows/single_instance_win.h"

#include <sddl.h>
#include <shellapi.h>

#include <nlohmann/json.hpp>

#include "platform/windows/wide_text.h"

namespace velmora::win {
namespace {

constexpr ULONG_PTR kHandoverTag = 0x564D5331;  // "VMS1"
// Used twice: up to 5 seconds looking for the window, then up to 5 more for the send itself.
constexpr DWORD kHandoverWaitMs = 5000;

// The creating and the searching process must build the same name, or the search finds nothing.
std::wstring window_class(const std::wstring& identifier) { return L"VelmoraSync.Instance." + identifier; }

// "Local\" keeps the object inside this logon session; the descriptor admits the current
// user alone (no inherited entries), so nobody else can open, hold or squat-then-share it.
std::optional<std::wstring> current_user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  std::vector<BYTE> buffer(256);
  DWORD size = 0;
  // 256 bytes is a first try; if that is too small, the call reports the size needed and is
  // repeated once.
  bool ok = GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size);
  if (!ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    buffer.resize(size);
    ok = GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size);
  }
  CloseHandle(token);
  if (!ok) return std::nullopt;
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return std::nullopt;
  std::wstring sid = text;
  LocalFree(text);
  return sid;
}

LRESULT CALLBACK instance_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    // Null until acquire stores the callback, and again once the destructor clears it.
    auto* callback = reinterpret_cast<SingleInstance::OnHandover*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Other programs can send WM_COPYDATA too, so the tag must match and the payload may be at
    // most 1 MiB (1,048,576 bytes).
    if (data != nullptr && data->dwData == kHandoverTag && callback != nullptr && data->cbData <= (1u << 20)) {
      if (auto handover = decode_handover(std::string_view(static_cast<const char*>(data->lpData), data->cbData))) {
        (*callback)(*handover);
      }
    }
    return TRUE;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

bool send_handover(const std::wstring& identifier, const Handover& mine) {
  const std::string payload = encode_handover(mine);
  // The running instance may still be creating its window: wait for it a little.
  for (DWORD waited = 0; waited <= kHandoverWaitMs; waited += 50) {
    HWND target = FindWindowExW(HWND_MESSAGE, nullptr, window_class(identifier).c_str(), nullptr);
    if (target != nullptr) {
      COPYDATASTRUCT data{kHandoverTag, static_cast<DWORD>(payload.size()), const_cast<char*>(payload.data())};
      DWORD_PTR answer = 0;
      // Blocks until the receiver has handled the message, its callback included, so payload
      // outlives its use. A hung receiver ends the wait early.
      return SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                                 kHandoverWaitMs, &answer) != 0;
    }
    Sleep(50);
  }
  return false;
}

}  // namespace

std::string encode_handover(const Handover& handover) {
  // With the replace handler, invalid UTF-8 becomes a replacement character instead of making dump
  // throw.
  return nlohmann::json{{"args", handover.args}, {"cwd", handover.cwd}}.dump(-1, ' ', false,
                                                                           nlohmann::json::error_handler_t::replace);
}

std::optional<Handover> decode_handover(std::string_view text) {
  // Exceptions are off: malformed text gives a discarded value, which fails the is_object test
  // below.
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object() || !j.contains("args") || !j.contains("cwd") || !j["args"].is_array() || !j["cwd"].is_string()) {
    return std::nullopt;
  }
  Handover out;
  for (const auto& arg : j["args"]) {
    // One argument that is not a string rejects the whole hand-over.
    if (!arg.is_string()) return std::nullopt;
    out.args.push_back(arg.get<std::string>());
  }
  out.cwd = j["cwd"].get<std::string>();
  return out;
}

Handover this_process_handover() {
  Handover mine;
  int count = 0;
  if (wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) mine.args.push_back(narrow(argv[i]));
    LocalFree(argv);
  }
  // Called with 0, this returns the length including the terminator; the second call leaves it
  // out. For C:\Work, size is 8 and n is 7. If the folder has become longer in between, n is not
  // below size and cwd ends up empty.
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size > 0) {
    std::wstring cwd(size, L'\0');
    const DWORD n = GetCurrentDirectoryW(size, cwd.data());
    cwd.resize(n < size ? n : 0);
    mine.cwd = narrow(cwd);
  }
  return mine;
}

SingleInstance::Outcome SingleInstance::acquire(const std::wstring& identifier, const Handover& mine,
                                                OnHandover on_handover, Mode mode) {
  const std::optional<std::wstring> sid = current_user_sid();
  if (!sid) return "the current user could not be determined: " + last_error_description();
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const std::wstring sddl = L"D:P(A;;GA;;;" + *sid + L")";
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return "the single-instance object could not be secured: " + last_error_description();
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  // The name's existence is the claim, so the mutex is never locked; the handle just has to stay
  // open.
  HANDLE mutex = CreateMutexW(&attributes, FALSE, (L"Local\\" + identifier).c_str());
  // Read at once, before LocalFree or another call can change it.
  const DWORD created = GetLastError();
  LocalFree(descriptor);
  if (mutex == nullptr) return "the single-instance object could not be created: " + error_description(created);
  if (created == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    if (send_handover(identifier, mine)) return HandedOver{};
    return std::string("the running instance did not answer the hand-over");
  }
  if (mode == Mode::HandOverOnly) {
    // Closing the only handle frees the name again, so a later start can still become the
    // instance.
    CloseHandle(mutex);
    return NoneRunning{};
  }

  const std::wstring klass = window_class(identifier);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = instance_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = klass.c_str();
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    const std::string error = last_error_description();
    CloseHandle(mutex);
    return "the single-instance window could not be created: " + error;
  }
  HWND window = CreateWindowExW(0, klass.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  if (window == nullptr) {
    const std::string error = last_error_description();
    CloseHandle(mutex);
    return "the single-instance window could not be created: " + error;
  }
  // On the heap, so the address kept in the window stays valid when ownership moves into the
  // object.
  auto callback = std::make_unique<OnHandover>(std::move(on_handover));
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(callback.get()));
  return std::unique_ptr<SingleInstance>(new SingleInstance(mutex, window, std::move(callback)));
}

// The pointer is cleared first, so messages during DestroyWindow find no callback. Must run on the
// thread that made the window, as DestroyWindow requires.
SingleInstance::~SingleInstance() {
  SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  DestroyWindow(window_);
  CloseHandle(mutex_);
}

}  // namespace velmora::win
