# QML tests of the core module's own files (preview window, context menu).
target_link_libraries(${target} PRIVATE vostrand_coreplugin vostrand_settingsplugin)

# The app's side of an opening in a process of its own, which a test ends as the app ends; and a stand-in browser.
add_executable(url_opener_probe ${CMAKE_CURRENT_SOURCE_DIR}/core/probes/UrlOpenerProbe.cpp)
target_link_libraries(url_opener_probe PRIVATE vostrand_core)
target_include_directories(url_opener_probe PRIVATE ${CMAKE_SOURCE_DIR})
add_dependencies(${target} url_opener_probe)
target_compile_definitions(${target} PRIVATE URL_OPENER_PROBE="$<TARGET_FILE:url_opener_probe>"
                           FOREGROUND_BROWSER="${CMAKE_CURRENT_SOURCE_DIR}/support/foreground-browser")
