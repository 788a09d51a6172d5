# Configures the project as on a machine without GoogleTest: the configure step must succeed, say
# that the tests are left out, and still set up mpadec.
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -G ${GENERATOR} -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
          -DMPA_BUILD_BENCH=OFF
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configure without GoogleTest failed:\n${out}\n${err}")
endif()
if(NOT out MATCHES "GoogleTest not found \\(libgtest-dev\\): the tests are not built")
  message(FATAL_ERROR "no message about the tests being left out:\n${out}")
endif()
file(STRINGS "${WORK_DIR}/build.ninja" mpadec_rules REGEX "tools/mpadec")
if(NOT mpadec_rules)
  message(FATAL_ERROR "mpadec is not part of the build")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
