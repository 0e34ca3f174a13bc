target_link_libraries(${target} PRIVATE vostrand_mainwindowplugin vostrand_coreplugin vostrand_maps_viewplugin Qt6::Quick)
