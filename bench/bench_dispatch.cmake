# The dispatch is compiled from its own source so the benchmark needs neither the serial
# backend nor the pages.
target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src/device/event_dispatch.cpp)
set(links vs_layout vs_actions)
