# vs_library(<name> SOURCES ... LINKS ...): a static library of the sources, or an interface
# library carrying only the links when there are none yet.
function(vs_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_link_libraries(${name} PUBLIC ${ARG_LINKS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_LINKS})
  endif()
endfunction()

# vs_portable_library(<name> [LINKS ...]): a library of every .cpp in the calling folder.
function(vs_portable_library name)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  vs_library(${name} SOURCES ${sources} LINKS ${ARG_LINKS})
endfunction()

# vs_platform_library(<name> PREFIXES ... LINKS ...): a platform backend library of every .cpp
# in the calling folder whose name starts with one of the prefixes, so that each portable
# subsystem links only the OS code it needs, under the same name on every platform.
function(vs_platform_library name)
  cmake_parse_arguments(ARG "" "" "PREFIXES;LINKS" ${ARGN})
  set(sources)
  foreach(prefix ${ARG_PREFIXES})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${prefix}*.cpp)
    list(APPEND sources ${found})
  endforeach()
  vs_library(${name} SOURCES ${sources} LINKS ${ARG_LINKS})
endfunction()
