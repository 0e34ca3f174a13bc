target_link_libraries(${target} PRIVATE vostrand_mainwindowplugin vostrand_maps_viewplugin vostrand_cleanupplugin)
add_dependencies(${target} vostrand)
target_compile_definitions(${target} PRIVATE VOSTRAND_BINARY="$<TARGET_FILE:vostrand>")
find_package(ZLIB REQUIRED)
target_link_libraries(${target} PRIVATE ZLIB::ZLIB)
# The reference service, for the test that starts the app twice against it.
add_dependencies(${target} vostrand-identity)
# It reads what the service stored from its database: the service lists mirrored events to no one.
find_package(Qt6 REQUIRED COMPONENTS Sql)
target_link_libraries(${target} PRIVATE Qt6::Sql)
target_compile_definitions(${target} PRIVATE VOSTRAND_IDENTITY_BINARY="$<TARGET_FILE:vostrand-identity>")
# A stand-in service executable for the app's starter.
target_compile_definitions(${target} PRIVATE FAKE_IDENTITY_SERVICE="${CMAKE_CURRENT_SOURCE_DIR}/shell/fake-identity-service")
# scripts/run configures once and builds only the app; scripts/build alone builds everything.
add_test(NAME RunScriptConfiguresOnce
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/shell/run-script-configures-once ${CMAKE_SOURCE_DIR})
# A Secret Service that never answers, for the start-up and quit over a stuck keyring.
target_compile_definitions(${target} PRIVATE SILENT_SECRET_SERVICE="${CMAKE_CURRENT_SOURCE_DIR}/shell/silent-secret-service")
