# The enumerations QML reads are checked through the module.
target_link_libraries(${target} PRIVATE vostrand_settingsplugin)
