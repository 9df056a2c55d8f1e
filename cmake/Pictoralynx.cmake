# Helpers shared by the module CMakeLists.

# Adds every sub-folder of DIR that has a CMakeLists.txt (except io, added first).
function(px_add_module_dirs dir)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_SOURCE_DIR}/${dir} ${CMAKE_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(child STREQUAL "io")
      continue()
    endif()
    if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${dir}/${child} AND EXISTS ${CMAKE_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${CMAKE_SOURCE_DIR}/${dir}/${child} ${CMAKE_BINARY_DIR}/${dir}/${child})
    endif()
  endforeach()
endfunction()

# px_add_codec(NAME <name> REGISTER <function> SOURCES ... [LIBS ...])
# Builds the static library pxcodec_<name> and records <function> (declared
# `void <function>();` in namespace px) so RegisterBuiltinCodecs() calls it.
function(px_add_codec)
  cmake_parse_arguments(C "" "NAME;REGISTER" "SOURCES;LIBS" ${ARGN})
  add_library(pxcodec_${C_NAME} STATIC ${C_SOURCES})
  target_include_directories(pxcodec_${C_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(pxcodec_${C_NAME} PUBLIC pxio ${C_LIBS})
  if(C_REGISTER)
    set_property(GLOBAL APPEND PROPERTY PX_CODEC_TARGETS pxcodec_${C_NAME})
    set_property(GLOBAL APPEND PROPERTY PX_CODEC_REGISTERS ${C_REGISTER})
  endif()
endfunction()

# px_add_test(<name> SOURCES ... LIBS ... [LABELS ...])
function(px_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} pxtestsupport GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;PX_TESTDATA=${PX_TESTDATA_DIR}" LABELS "${T_LABELS}")
endfunction()
