# The update dialog's window imports Vostrand.Core.
target_link_libraries(${target} PRIVATE vostrand_coreplugin vostrand_settingsplugin Qt6::Quick)
