# QML tests of the module's own files.
target_link_libraries(${target} PRIVATE vostrand_cleanupplugin vostrand_coreplugin vostrand_settingsplugin)
