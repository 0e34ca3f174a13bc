# The enumerations QML reads are checked through the module.
target_link_libraries(${target} PRIVATE vostrand_settingsplugin)
# A second process on a settings file: it reads it, or changes it and ends by a signal or a quit the way the
# application ends (QuitOnTermination is the application's own).
add_executable(vostrand_settingschild ${CMAKE_CURRENT_SOURCE_DIR}/settings/child/SettingsChild.cpp
               ${CMAKE_SOURCE_DIR}/Vostrand/shell/QuitOnTermination.cpp ${CMAKE_SOURCE_DIR}/Vostrand/shell/QuitOnTermination.h)
target_link_libraries(vostrand_settingschild PRIVATE vostrand_settings)
set_target_properties(vostrand_settingschild PROPERTIES AUTOMOC ON)
add_dependencies(${target} vostrand_settingschild)
target_compile_definitions(${target} PRIVATE VOSTRAND_SETTINGSCHILD="$<TARGET_FILE:vostrand_settingschild>")
