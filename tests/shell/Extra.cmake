target_link_libraries(${target} PRIVATE vostrand_mainwindowplugin vostrand_maps_viewplugin)
add_dependencies(${target} vostrand)
target_compile_definitions(${target} PRIVATE VOSTRAND_BINARY="$<TARGET_FILE:vostrand>")
