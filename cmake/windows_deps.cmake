# Dependencies of the Windows build that are header-only on the build machine.
set(VELMORA_HOST_INCLUDE /usr/include CACHE PATH "Where the build machine keeps nlohmann/json.hpp")
set(vs_cross_include ${CMAKE_BINARY_DIR}/cross-include)
file(MAKE_DIRECTORY ${vs_cross_include})
file(CREATE_LINK ${VELMORA_HOST_INCLUDE}/nlohmann ${vs_cross_include}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${vs_cross_include}
  INTERFACE_INCLUDE_DIRECTORIES ${vs_cross_include})

# GoogleTest is compiled from Debian's sources (package googletest) with the cross-compiler.
set(VELMORA_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
include(${CMAKE_CURRENT_LIST_DIR}/webview2.cmake)
