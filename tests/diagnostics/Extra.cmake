# A child process for the crash-capture tests: it installs crash capture and then really crashes.
add_executable(vostrand_crashchild ${CMAKE_CURRENT_SOURCE_DIR}/diagnostics/crashchild/CrashChild.cpp)
target_link_libraries(vostrand_crashchild PRIVATE vostrand_diagnostics)
add_dependencies(${target} vostrand_crashchild)
target_compile_definitions(${target} PRIVATE VOSTRAND_CRASHCHILD="$<TARGET_FILE:vostrand_crashchild>")
# The stored ZIP's entries are checked against zlib's CRC-32.
find_package(ZLIB REQUIRED)
target_link_libraries(${target} PRIVATE ZLIB::ZLIB)
