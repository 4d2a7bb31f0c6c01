#pragma once
// A completion or event handler of the WebView2 SDK made from a callable: the SDK's handler
// interfaces are IUnknown plus one Invoke, and Debian's WRL has no Callback<> to make them.
#include <atomic>
#include <utility>

#include <wrl/client.h>

#include "platform/windows/webview_sdk_win.h"

namespace velmora::win {

template <class Interface, class Function, class... Args>
class Handler final : public Interface {
 public:
  explicit Handler(Function function) : function_(std::move(function)) {}
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == __uuidof(Interface) || iid == __uuidof(IUnknown)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

 private:
  ~Handler() = default;
  Function function_;
  std::atomic<ULONG> references_{1};
};

namespace handler_detail {

template <class Interface, class Function, class Member>
struct Pick;
template <class Interface, class Function, class... Args>
struct Pick<Interface, Function, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> {
  using type = Handler<Interface, Function, Args...>;
};

}  // namespace handler_detail

// A new handler of `Interface` whose Invoke calls `function` with Invoke's own arguments.
template <class Interface, class Function>
Microsoft::WRL::ComPtr<Interface> make_handler(Function function) {
  using Made = typename handler_detail::Pick<Interface, Function, decltype(&Interface::Invoke)>::type;
  Microsoft::WRL::ComPtr<Interface> handler;
  handler.Attach(new Made(std::move(function)));
  return handler;
}

}  // namespace velmora::win
