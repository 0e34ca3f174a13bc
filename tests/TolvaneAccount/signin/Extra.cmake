# QML tests of the module's own files.
target_link_libraries(${target} PRIVATE tolvane_signinplugin)
target_link_libraries(${target} PRIVATE Qt6::Svg)
