# The program the huge-page restart is tried on: it restarts itself as the launcher does.
add_executable(huge_page_heap_probe ${CMAKE_CURRENT_SOURCE_DIR}/Platform/probes/HugePageHeapProbe.cpp)
target_link_libraries(huge_page_heap_probe PRIVATE platform)
target_include_directories(huge_page_heap_probe PRIVATE ${CMAKE_SOURCE_DIR})
add_dependencies(${target} huge_page_heap_probe)
target_compile_definitions(${target} PRIVATE HUGE_PAGE_HEAP_PROBE="$<TARGET_FILE:huge_page_heap_probe>")
