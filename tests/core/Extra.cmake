# QML tests of the core module's own files (preview window, context menu).
target_link_libraries(${target} PRIVATE vostrand_coreplugin vostrand_settingsplugin)
