# vostrand_library(<target> LINKS <deps...> [OPTIONS <compile options...>])
# Builds every .cpp/.h of the calling folder into one static library. Sources are globbed so that adding a file
# needs no edit here.
function(vostrand_library target)
  cmake_parse_arguments(ARG "" "" "LINKS;OPTIONS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_LINKS})
  if(ARG_OPTIONS)
    target_compile_options(${target} PRIVATE ${ARG_OPTIONS})
  endif()
endfunction()
