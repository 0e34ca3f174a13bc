# The program the huge-page restart is tried on: it restarts itself as the launcher does.
add_executable(huge_page_heap_probe ${CMAKE_CURRENT_SOURCE_DIR}/Platform/probes/HugePageHeapProbe.cpp)
target_link_libraries(huge_page_heap_probe PRIVATE platform)
target_include_directories(huge_page_heap_probe PRIVATE ${CMAKE_SOURCE_DIR})
add_dependencies(${target} huge_page_heap_probe)
target_compile_definitions(${target} PRIVATE HUGE_PAGE_HEAP_PROBE="$<TARGET_FILE:huge_page_heap_probe>")
# The app's side of a detached launch in a process of its own, which a test ends as the app ends.
add_executable(detached_launch_probe ${CMAKE_CURRENT_SOURCE_DIR}/Platform/probes/DetachedLaunchProbe.cpp)
target_link_libraries(detached_launch_probe PRIVATE platform)
target_include_directories(detached_launch_probe PRIVATE ${CMAKE_SOURCE_DIR})
add_dependencies(${target} detached_launch_probe)
target_compile_definitions(${target} PRIVATE DETACHED_LAUNCH_PROBE="$<TARGET_FILE:detached_launch_probe>")
