target_link_libraries(${target} PRIVATE vostrand_mainwindowplugin vostrand_maps_viewplugin)
find_package(ZLIB REQUIRED)
target_link_libraries(${target} PRIVATE ZLIB::ZLIB)
