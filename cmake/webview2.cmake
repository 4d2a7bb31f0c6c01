# The WebView2 SDK as restored by scripts/build-windows (NuGet, pinned in webview2_sdk.csproj).
# The header is checked against its known digest, so a changed package cannot slip in; the
# loader DLL is copied beside the program, which loads it at run time (its static library
# links only with MSVC).
set(VELMORA_WEBVIEW2_VERSION 1.0.2903.40)
set(VELMORA_WEBVIEW2_HEADER_SHA256 8d298691104964129bd6bd8fc3119608607d794135752dc02217f72f7bddedb1)
set(VELMORA_WEBVIEW2_SDK ${CMAKE_BINARY_DIR}/webview2-sdk/microsoft.web.webview2/${VELMORA_WEBVIEW2_VERSION}
    CACHE PATH "The restored Microsoft.Web.WebView2 package")

set(vs_wv2_header ${VELMORA_WEBVIEW2_SDK}/build/native/include/WebView2.h)
if(NOT EXISTS ${vs_wv2_header})
  message(FATAL_ERROR "The WebView2 SDK is missing at ${VELMORA_WEBVIEW2_SDK}: scripts/build-windows restores it")
endif()
file(SHA256 ${vs_wv2_header} vs_wv2_digest)
if(NOT vs_wv2_digest STREQUAL VELMORA_WEBVIEW2_HEADER_SHA256)
  message(FATAL_ERROR "WebView2.h has the SHA-256 ${vs_wv2_digest}, not the pinned ${VELMORA_WEBVIEW2_HEADER_SHA256}")
endif()

set(vs_wv2_gen ${CMAKE_BINARY_DIR}/webview2-gen)
file(MAKE_DIRECTORY ${vs_wv2_gen})
# The header includes "EventToken.h"; mingw-w64 ships it in lower case.
file(WRITE ${vs_wv2_gen}/EventToken.h.in "#pragma once\n#include <eventtoken.h>\n")
configure_file(${vs_wv2_gen}/EventToken.h.in ${vs_wv2_gen}/EventToken.h COPYONLY)

# mingw's MIDL_INTERFACE carries no uuid: __uuidof needs a declaration per interface, made
# from the header's own strings.
add_custom_command(OUTPUT ${vs_wv2_gen}/webview2_uuids.h
  COMMAND ${CMAKE_COMMAND} -DHEADER=${vs_wv2_header} -DOUT=${vs_wv2_gen}/webview2_uuids.h
          -P ${CMAKE_CURRENT_LIST_DIR}/webview2_uuids.cmake
  DEPENDS ${vs_wv2_header} ${CMAKE_CURRENT_LIST_DIR}/webview2_uuids.cmake
  COMMENT "Declaring the WebView2 interface ids")
add_custom_target(vs_webview2_uuids DEPENDS ${vs_wv2_gen}/webview2_uuids.h)

add_library(vs_webview2_sdk INTERFACE)
target_include_directories(vs_webview2_sdk SYSTEM INTERFACE ${vs_wv2_gen} ${VELMORA_WEBVIEW2_SDK}/build/native/include)
add_dependencies(vs_webview2_sdk vs_webview2_uuids)

# Shipped beside the program, with the package's licence and notices.
configure_file(${VELMORA_WEBVIEW2_SDK}/build/native/x64/WebView2Loader.dll ${CMAKE_BINARY_DIR}/WebView2Loader.dll COPYONLY)
configure_file(${VELMORA_WEBVIEW2_SDK}/LICENSE.txt ${CMAKE_BINARY_DIR}/WebView2-LICENSE.txt COPYONLY)
configure_file(${VELMORA_WEBVIEW2_SDK}/NOTICE.txt ${CMAKE_BINARY_DIR}/WebView2-NOTICE.txt COPYONLY)
