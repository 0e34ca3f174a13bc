target_link_libraries(${target} PRIVATE vostrand_mainwindowplugin)
