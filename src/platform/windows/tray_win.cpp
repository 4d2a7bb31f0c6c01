#include "platform/windows/tray_win.h"

#include <shellapi.h>

#include "platform/windows/wide_text.h"

namespace velmora::win {
namespace {

constexpr UINT kIconId = 1;
constexpr wchar_t kTrayClass[] = L"VelmoraSync.Tray";

}  // namespace

HICON icon_from_rgba(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != std::size_t{image.width} * image.height * 4) {
    return nullptr;
  }
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(image.width);
  header.bV5Height = -static_cast<LONG>(image.height);
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (colour == nullptr) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    out[i] = image.pixels[i + 2];
    out[i + 1] = image.pixels[i + 1];
    out[i + 2] = image.pixels[i];
    out[i + 3] = image.pixels[i + 3];
  }
  // With an alpha channel the mask is ignored, but an icon needs one.
  HBITMAP mask = CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = colour;
  info.hbmMask = mask;
  HICON icon = mask != nullptr ? CreateIconIndirect(&info) : nullptr;
  DeleteObject(colour);
  if (mask != nullptr) DeleteObject(mask);
  return icon;
}

std::variant<std::unique_ptr<TrayIcon>, std::string> TrayIcon::create(TrayIconOptions tray,
                                                                      std::shared_ptr<AppHandle> app) {
  std::unique_ptr<TrayIcon> self(new TrayIcon());
  self->options_ = std::move(tray);
  self->app_ = std::move(app);
  self->icon_ = icon_from_rgba(self->options_.icon);
  if (self->icon_ == nullptr) return std::string("the tray icon image could not be made");

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kTrayClass;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return "the tray window could not be created: " + last_error_description();
  }
  // A hidden top-level window rather than a message-only one: the menu needs a window that
  // can come to the foreground, and only top-level windows hear "TaskbarCreated".
  self->window_ = CreateWindowExW(0, kTrayClass, L"Velmora Sync", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  wc.hInstance, nullptr);
  if (self->window_ == nullptr) return "the tray window could not be created: " + last_error_description();
  SetWindowLongPtrW(self->window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self.get()));
  self->taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  self->shown_ = self->add();
  return self;
}

TrayIcon::~TrayIcon() {
  remove();
  if (window_ != nullptr) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
  if (icon_ != nullptr) DestroyIcon(icon_);
}

bool TrayIcon::add() {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = kIconId;
  data.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE | NIF_SHOWTIP;
  data.uCallbackMessage = kCallbackMessage;
  data.hIcon = icon_;
  const std::wstring tip = widen(options_.tooltip);
  wcsncpy(data.szTip, tip.c_str(), std::size(data.szTip) - 1);
  if (!Shell_NotifyIconW(NIM_ADD, &data)) return false;
  // Version 4: the event arrives in LOWORD(lParam) and the menu key press as WM_CONTEXTMENU.
  data.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &data);
  return true;
}

void TrayIcon::remove() {
  if (!shown_) return;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = kIconId;
  Shell_NotifyIconW(NIM_DELETE, &data);
  shown_ = false;
}

void TrayIcon::choose_menu_command(UINT command) {
  if (command == 0 || command > options_.menu.size()) return;
  if (options_.on_menu && app_) options_.on_menu(*app_, options_.menu[command - 1].id);
}

void TrayIcon::show_menu() {
  // The menu's own loop dispatches this window's messages: a press that arrives meanwhile
  // must not open a second menu inside the first.
  if (menu_open_) return;
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return;
  for (std::size_t i = 0; i < options_.menu.size(); ++i) {
    const MenuItem& item = options_.menu[i];
    AppendMenuW(menu, MF_STRING | (item.enabled ? 0 : MF_GRAYED), i + 1, widen(item.text).c_str());
  }
  POINT at{};
  GetCursorPos(&at);
  // Without this the menu would not close when the user clicks elsewhere.
  SetForegroundWindow(window_);
  menu_open_ = true;
  const UINT command = static_cast<UINT>(
      TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0, window_, nullptr));
  menu_open_ = false;
  menu_closed_at_ = GetTickCount64();
  PostMessageW(window_, WM_NULL, 0, 0);
  DestroyMenu(menu);
  choose_menu_command(command);
}

void TrayIcon::on_notify(LPARAM lparam) {
  const UINT event = LOWORD(lparam);
  auto icon_event = [&](TrayEventKind kind, MouseButton button, MouseButtonState state) {
    if (options_.on_icon && app_) options_.on_icon(*app_, TrayIconEvent{kind, button, state});
  };
  // The menu opens on the press of a button, as a menu does; the left button's release is
  // the icon handler's (it shows the window).
  switch (event) {
    case WM_LBUTTONDOWN:
      right_press_opened_menu_ = false;
      icon_event(TrayEventKind::Click, MouseButton::Left, MouseButtonState::Down);
      if (options_.menu_on_left_click) show_menu();
      break;
    case WM_LBUTTONUP:
      icon_event(TrayEventKind::Click, MouseButton::Left, MouseButtonState::Up);
      break;
    case WM_LBUTTONDBLCLK:
      icon_event(TrayEventKind::DoubleClick, MouseButton::Left, MouseButtonState::Up);
      break;
    case WM_RBUTTONDOWN:
      icon_event(TrayEventKind::Click, MouseButton::Right, MouseButtonState::Down);
      show_menu();
      right_press_opened_menu_ = true;
      break;
    case WM_RBUTTONUP:
      icon_event(TrayEventKind::Click, MouseButton::Right, MouseButtonState::Up);
      break;
    case WM_CONTEXTMENU:
      // The notification area follows a right button's release with WM_CONTEXTMENU; when
      // the press already opened the menu, that release is the end of the same click. A
      // context menu asked for from the keyboard (the menu key on the icon) still opens it.
      if (right_press_opened_menu_ && GetTickCount64() - menu_closed_at_ <= GetDoubleClickTime()) {
        right_press_opened_menu_ = false;
        break;
      }
      right_press_opened_menu_ = false;
      show_menu();
      break;
    case WM_MOUSEMOVE:
      icon_event(TrayEventKind::Move, MouseButton::Left, MouseButtonState::Up);
      break;
    default:
      break;
  }
}

LRESULT CALLBACK TrayIcon::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<TrayIcon*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self != nullptr) {
    if (message == kCallbackMessage) {
      self->on_notify(lparam);
      return 0;
    }
    // Explorer (re)started: its new notification area knows nothing of the icon yet.
    if (message == self->taskbar_created_ && self->taskbar_created_ != 0) {
      self->shown_ = self->add();
      if (auto& listener = tray_host_listener()) listener(true);
      return 0;
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace velmora::win
