# A child process for the crash-capture tests: it installs crash capture and then really crashes.
add_executable(vostrand_crashchild ${CMAKE_CURRENT_SOURCE_DIR}/core/crashchild/CrashChild.cpp)
target_link_libraries(vostrand_crashchild PRIVATE vostrand_core)
add_dependencies(${target} vostrand_crashchild)
target_compile_definitions(${target} PRIVATE VOSTRAND_CRASHCHILD="$<TARGET_FILE:vostrand_crashchild>")
# QML tests of the core module's own files (preview window, context menu).
target_link_libraries(${target} PRIVATE vostrand_coreplugin)
