// Serial ports on Windows: SetupAPI for the listing, an overlapped COM handle with
// COMMTIMEOUTS for the connection, and an event that stops every wait.
#include <windows.h>
#include <cfgmgr32.h>
#include <dbt.h>
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "appdata/app_data.h"
#include "device/serial_ports_factory.h"
#include "platform/windows/serial_instance_id.h"
#include "platform/windows/wide_text.h"

namespace velmora {

namespace win {

std::optional<std::uint16_t> vendor_id_from_instance_id(std::wstring_view id) {
  for (size_t at = id.find(L"VID_"); at != std::wstring_view::npos; at = id.find(L"VID_", at + 1)) {
    const std::wstring_view digits = id.substr(at + 4, 4);
    if (digits.size() != 4) break;
    std::uint16_t value = 0;
    bool hex = true;
    for (wchar_t c : digits) {
      unsigned v = 0;
      if (c >= L'0' && c <= L'9') v = c - L'0';
      else if (c >= L'A' && c <= L'F') v = c - L'A' + 10;
      else if (c >= L'a' && c <= L'f') v = c - L'a' + 10;
      else hex = false;
      value = static_cast<std::uint16_t>(value * 16 + v);
    }
    // "VID_" must start a field of its own, and the four digits must end it.
    const bool field_start = at == 0 || id[at - 1] == L'\\' || id[at - 1] == L'&' || id[at - 1] == L'+';
    const size_t after = at + 8;
    const bool field_end = after == id.size() || id[after] == L'&' || id[after] == L'\\' || id[after] == L'+';
    if (hex && field_start && field_end) return value;
  }
  return std::nullopt;
}

}  // namespace win

namespace {

class SetupList {
 public:
  explicit SetupList(const GUID& klass) : set_(SetupDiGetClassDevsW(&klass, nullptr, nullptr, DIGCF_PRESENT)) {}
  ~SetupList() {
    if (set_ != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set_);
  }
  SetupList(const SetupList&) = delete;
  SetupList& operator=(const SetupList&) = delete;
  HDEVINFO get() const { return set_; }
  bool ok() const { return set_ != INVALID_HANDLE_VALUE; }

 private:
  HDEVINFO set_;
};

std::wstring port_name_of(HDEVINFO set, SP_DEVINFO_DATA& device) {
  HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return {};
  wchar_t name[256] = {};
  DWORD type = 0;
  DWORD size = sizeof name - sizeof(wchar_t);
  std::wstring out;
  if (RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size) == ERROR_SUCCESS &&
      type == REG_SZ) {
    out.assign(name, wcsnlen(name, size / sizeof(wchar_t)));
  }
  RegCloseKey(key);
  return out;
}

std::wstring instance_id_of(DEVINST instance) {
  wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
  if (CM_Get_Device_IDW(instance, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return {};
  return id;
}

// The port's own identifier first; one interface of a composite device may carry the
// vendor only in its parent's.
std::optional<std::uint16_t> usb_vendor_of(DEVINST instance) {
  if (auto vid = win::vendor_id_from_instance_id(instance_id_of(instance))) return vid;
  DEVINST parent = 0;
  if (CM_Get_Parent(&parent, instance, 0) != CR_SUCCESS) return std::nullopt;
  return win::vendor_id_from_instance_id(instance_id_of(parent));
}

bool starts_with_lpt(const std::wstring& name) {
  return name.size() >= 3 && (name[0] == L'L' || name[0] == L'l') && (name[1] == L'P' || name[1] == L'p') &&
         (name[2] == L'T' || name[2] == L't');
}

// How long one read of a port opened without read time-out waits before the listener reads
// again. Windows ends such a read at the first byte (MAXDWORD / MAXDWORD / constant), so a
// long wait costs nothing there and only bounds a driver that would sit on a dead port. Wine
// ends it only at its constant, bytes or not (and its WaitCommEvent polls every millisecond),
// so under Wine the read stays short to keep lines prompt.
std::chrono::milliseconds unbounded_read_slice() {
  static const bool wine = [] {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine ? std::chrono::milliseconds{50} : std::chrono::milliseconds{1000};
}

// Reads and writes are overlapped, so that a wait for the pad can also wait for the stop event
// and be given up at once.
class WindowsSerialPort final : public SerialPort {
 public:
  WindowsSerialPort(HANDLE handle, std::chrono::milliseconds timeout, HANDLE stop)
      : handle_(handle), timeout_(timeout), stop_(stop), done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~WindowsSerialPort() override {
    CloseHandle(handle_);
    if (done_) CloseHandle(done_);
  }
  WindowsSerialPort(const WindowsSerialPort&) = delete;
  WindowsSerialPort& operator=(const WindowsSerialPort&) = delete;

  bool ready() const { return done_ != nullptr; }

  ReadResult read_some(char* buffer, std::size_t max) override {
    if (WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0) return ReadResult{ReadResult::Kind::kTimeout, 0, {}};
    const auto started = std::chrono::steady_clock::now();
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(max, 1u << 20));
    DWORD got = 0;
    bool stopped = false;
    if (const DWORD error = transfer(/*read=*/true, buffer, want, got, stopped)) return failure(error);
    if (stopped) return ReadResult{ReadResult::Kind::kTimeout, 0, {}};
    if (got > 0) return ReadResult{ReadResult::Kind::kData, got, {}};
    // Some drivers answer an unplugged device with empty reads at once instead of an error;
    // an early empty read is checked so that the caller does not spin on it.
    const auto bound = timeout_ == kNoReadTimeout ? unbounded_read_slice() : timeout_;
    if (std::chrono::steady_clock::now() - started < bound / 2) {
      DWORD errors = 0;
      if (!ClearCommError(handle_, &errors, nullptr)) return failure(GetLastError());
    }
    return ReadResult{ReadResult::Kind::kTimeout, 0, {}};
  }

  bool hung_up() override {
    DWORD errors = 0;
    // A removed device fails every call on its handle.
    return !ClearCommError(handle_, &errors, nullptr);
  }

  std::optional<std::string> write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      DWORD written = 0;
      bool stopped = false;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
      if (const DWORD error = transfer(/*read=*/false, const_cast<char*>(bytes.data()), chunk, written, stopped)) {
        return win::error_description(error);
      }
      if (stopped || written == 0) return win::error_description(ERROR_TIMEOUT);
      bytes.remove_prefix(written);
    }
    return std::nullopt;
  }

  std::optional<std::string> flush() override {
    if (!FlushFileBuffers(handle_)) return win::last_error_description();
    return std::nullopt;
  }

  std::optional<std::string> raise_dtr() override {
    if (!EscapeCommFunction(handle_, SETDTR)) return win::last_error_description();
    return std::nullopt;
  }

  std::optional<std::string> discard_buffers() override {
    if (!PurgeComm(handle_, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR)) {
      return win::last_error_description();
    }
    return std::nullopt;
  }

 private:
  static ReadResult failure(DWORD code) {
    return ReadResult{ReadResult::Kind::kFailure, 0, win::error_description(code)};
  }

  // One overlapped read or write, waited for together with the stop event; the port's
  // COMMTIMEOUTS end it as before. A stop cancels it and sets `stopped`. 0 or the error.
  DWORD transfer(bool read, char* data, DWORD size, DWORD& done, bool& stopped) {
    bool cancelled = false;
    OVERLAPPED io{};
    ResetEvent(done_);
    io.hEvent = done_;
    const BOOL finished = read ? ReadFile(handle_, data, size, nullptr, &io) : WriteFile(handle_, data, size, nullptr, &io);
    if (!finished) {
      const DWORD error = GetLastError();
      if (error != ERROR_IO_PENDING) return error;
      // Not every driver (nor Wine) ends an overlapped transfer at its COMMTIMEOUTS; the
      // port's own time-out, with a margin, bounds the wait here too.
      const auto bound = timeout_ == kNoReadTimeout ? unbounded_read_slice() : timeout_;
      const DWORD limit = static_cast<DWORD>(std::min<std::chrono::milliseconds::rep>(bound.count(), MAXDWORD / 2) + 100);
      const HANDLE waits[2] = {done_, stop_};
      const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, limit);
      if (woke != WAIT_OBJECT_0) {
        CancelIoEx(handle_, &io);
        stopped = woke == WAIT_OBJECT_0 + 1;
        cancelled = true;
      }
    }
    if (!GetOverlappedResult(handle_, &io, &done, TRUE)) {
      const DWORD error = GetLastError();
      if (cancelled && error == ERROR_OPERATION_ABORTED) return 0;
      return error;
    }
    return 0;
  }

  HANDLE handle_;
  std::chrono::milliseconds timeout_;
  HANDLE stop_;
  HANDLE done_;
};

bool configure(HANDLE handle, std::chrono::milliseconds timeout) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(handle, &dcb)) return false;
  dcb.BaudRate = 115200;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  if (!SetCommState(handle, &dcb)) return false;
  // MAXDWORD / MAXDWORD / constant: a read returns as soon as one byte is there, and after
  // the constant when none comes. A port read without time-out gets the slice above; the stop
  // event ends the read at once either way. Writes of such a port keep Wine's short bound:
  // a write to a live pad never takes long.
  const bool unbounded = timeout == kNoReadTimeout;
  const auto clamp = [](std::chrono::milliseconds t) {
    return static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(t.count(), 1, MAXDWORD - 1));
  };
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = clamp(unbounded ? unbounded_read_slice() : timeout);
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = clamp(unbounded ? std::chrono::milliseconds{50} : timeout);
  if (!SetCommTimeouts(handle, &timeouts)) return false;
  return PurgeComm(handle, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR) != 0;
}

// The device interface class of serial ports (GUID_DEVINTERFACE_COMPORT), which USB serial
// drivers register for every port they create.
constexpr GUID kComPortInterface = {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

// Device-change notifications for new serial ports, delivered to a message-only window of
// the thread that pauses (the listener's); the pause waits for its messages too.
class ArrivalWatch {
 public:
  ArrivalWatch() {
    WNDCLASSEXW klass{};
    klass.cbSize = sizeof klass;
    klass.lpfnWndProc = &ArrivalWatch::window_proc;
    klass.hInstance = GetModuleHandleW(nullptr);
    klass.lpszClassName = kClassName;
    RegisterClassExW(&klass);  // a second watch finds the class already there
    window_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, klass.hInstance, nullptr);
    if (!window_) return;
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kComPortInterface;
    notification_ = RegisterDeviceNotificationW(window_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  }
  ~ArrivalWatch() {
    if (notification_) UnregisterDeviceNotification(notification_);
    if (window_) DestroyWindow(window_);
  }
  ArrivalWatch(const ArrivalWatch&) = delete;
  ArrivalWatch& operator=(const ArrivalWatch&) = delete;

  bool active() const { return notification_ != nullptr; }

  // Handles the window's waiting messages; true when a port arrived since the last call.
  bool take_arrivals() {
    MSG message;
    while (PeekMessageW(&message, window_, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    const bool arrived = arrived_;
    arrived_ = false;
    return arrived;
  }

 private:
  static constexpr const wchar_t* kClassName = L"VelmoraSyncPortArrivals";

  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM what, LPARAM details) {
    if (message == WM_DEVICECHANGE && what == DBT_DEVICEARRIVAL) {
      if (auto* self = reinterpret_cast<ArrivalWatch*>(GetWindowLongPtrW(window, GWLP_USERDATA))) self->arrived_ = true;
      return TRUE;
    }
    return DefWindowProcW(window, message, what, details);
  }

  HWND window_ = nullptr;
  HDEVNOTIFY notification_ = nullptr;
  bool arrived_ = false;
};

class WindowsSerialPorts final : public SerialPorts {
 public:
  WindowsSerialPorts() : stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~WindowsSerialPorts() override {
    if (stop_) CloseHandle(stop_);
  }
  WindowsSerialPorts(const WindowsSerialPorts&) = delete;
  WindowsSerialPorts& operator=(const WindowsSerialPorts&) = delete;

  void stop_waits() override {
    if (stop_) SetEvent(stop_);
  }

  PauseEnd pause(std::chrono::milliseconds duration, bool until_arrival) override {
    const DWORD ms = static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(duration.count(), 0, MAXDWORD - 1));
    if (!stop_) {
      Sleep(ms);
      return PauseEnd::kElapsed;
    }
    // Made by the first pause, so the window belongs to the pausing thread.
    if (until_arrival && !arrivals_) arrivals_ = std::make_unique<ArrivalWatch>();
    if (!until_arrival || !arrivals_->active()) {
      return WaitForSingleObject(stop_, ms) == WAIT_OBJECT_0 ? PauseEnd::kStopped : PauseEnd::kElapsed;
    }
    const ULONGLONG deadline = GetTickCount64() + ms;
    for (;;) {
      const ULONGLONG now = GetTickCount64();
      if (now >= deadline) return PauseEnd::kElapsed;
      const DWORD woke = MsgWaitForMultipleObjects(1, &stop_, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
      if (woke == WAIT_OBJECT_0) return PauseEnd::kStopped;
      if (woke == WAIT_OBJECT_0 + 1) {
        if (arrivals_->take_arrivals()) return PauseEnd::kArrival;
        continue;
      }
      if (woke == WAIT_TIMEOUT) return PauseEnd::kElapsed;
      return WaitForSingleObject(stop_, ms) == WAIT_OBJECT_0 ? PauseEnd::kStopped : PauseEnd::kElapsed;
    }
  }

  std::optional<std::vector<PortInfo>> list() override {
    // Arrivals from before this listing are in it already.
    if (arrivals_) (void)arrivals_->take_arrivals();
    std::vector<PortInfo> ports;
    for (const GUID& klass : {GUID_DEVCLASS_PORTS, GUID_DEVCLASS_MODEM}) {
      SetupList set(klass);
      if (!set.ok()) return std::nullopt;
      SP_DEVINFO_DATA device{};
      device.cbSize = sizeof device;
      for (DWORD i = 0; SetupDiEnumDeviceInfo(set.get(), i, &device); ++i) {
        const std::wstring name = port_name_of(set.get(), device);
        if (name.empty() || starts_with_lpt(name)) continue;
        const std::string utf8 = win::narrow(name);
        if (utf8.empty()) continue;
        ports.push_back(PortInfo{utf8, usb_vendor_of(device.DevInst)});
      }
    }
    return ports;
  }

  OpenResult open(const std::string& name, std::chrono::milliseconds read_timeout) override {
    const std::wstring wide = win::widen(name);
    // Only a bare device name: never a path that leads elsewhere.
    if (wide.empty() || wide.find_first_of(L"\\/:") != std::wstring::npos) {
      return OpenResult{nullptr, os_error_message(ERROR_FILE_NOT_FOUND)};
    }
    const std::wstring device = L"\\\\.\\" + wide;
    // No sharing: the port belongs to this program alone while it is open.
    HANDLE handle = CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return OpenResult{nullptr, os_error_message(static_cast<int>(GetLastError()))};
    auto port = std::make_unique<WindowsSerialPort>(handle, read_timeout, stop_);
    if (!port->ready() || !stop_ || !configure(handle, read_timeout)) {
      return OpenResult{nullptr, os_error_message(static_cast<int>(GetLastError()))};
    }
    return OpenResult{std::move(port), {}};
  }

 private:
  HANDLE stop_;  // manual-reset: once set, every wait of these ports ends at once
  std::unique_ptr<ArrivalWatch> arrivals_;
};

}  // namespace

// The roots are those of the Linux listing; Windows asks SetupAPI instead.
std::unique_ptr<SerialPorts> make_serial_ports(std::filesystem::path, std::filesystem::path) {
  return std::make_unique<WindowsSerialPorts>();
}

}  // namespace velmora
