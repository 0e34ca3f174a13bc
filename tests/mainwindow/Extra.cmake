target_link_libraries(${target} PRIVATE vostrand_mainwindowplugin vostrand_coreplugin Qt6::Quick)
