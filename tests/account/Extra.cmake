# QML tests of the module's own files, the sign-in screens they host and the core types they bind.
target_link_libraries(${target} PRIVATE vostrand_accountplugin tolvane_signinplugin vostrand_coreplugin vostrand_settingsplugin)
