# The executable tests start the real binary.
add_dependencies(${target} vostrand-identity)
target_compile_definitions(${target} PRIVATE VOSTRAND_IDENTITY_BINARY="$<TARGET_FILE:vostrand-identity>")
add_test(NAME ReferenceService.scripts_run
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/ReferenceService/run-script-test.sh ${CMAKE_SOURCE_DIR}
                 $<TARGET_FILE:vostrand-identity>)
set_tests_properties(ReferenceService.scripts_run PROPERTIES SKIP_RETURN_CODE 77)
