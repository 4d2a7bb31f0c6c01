#pragma once
// The WebView2 SDK's header as mingw-w64 can use it: the interfaces with their uuids, so that
// __uuidof and IID_PPV_ARGS work (the declarations are generated from the pinned header).
#include <windows.h>
#include <objbase.h>

#include <WebView2.h>

#include "webview2_uuids.h"
