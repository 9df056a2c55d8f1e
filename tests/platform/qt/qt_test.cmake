# px_add_qt_test(<name> SOURCES ... LIBS ...): a Qt Test program run by ctest on the
# offscreen platform, with the language packs beside it.
function(px_add_qt_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  find_package(Qt6 REQUIRED COMPONENTS Test Widgets)
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests AUTOMOC ON)
  target_link_libraries(${name} PRIVATE ${T_LIBS} Qt6::Test Qt6::Widgets)
  target_compile_definitions(${name} PRIVATE PX_TESTDATA_DIR="${PX_TESTDATA_DIR}" PX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                             PX_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  # The windows read and write the desktop's thumbnail cache: never the user's own.
  set_tests_properties(${name} PROPERTIES ENVIRONMENT
                       "QT_QPA_PLATFORM=offscreen;PX_TESTDATA=${PX_TESTDATA_DIR};XDG_CACHE_HOME=${CMAKE_BINARY_DIR}/tests/cache"
                       TIMEOUT 300)
  if(EXISTS ${CMAKE_SOURCE_DIR}/Languages)
    file(COPY ${CMAKE_SOURCE_DIR}/Languages DESTINATION ${CMAKE_BINARY_DIR}/tests)
  endif()
endfunction()
