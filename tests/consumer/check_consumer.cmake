# SPDX-License-Identifier: MIT
# Builds tests/consumer (the source tree pulled in with add_subdirectory)
# and runs its two programs; then configures the source tree on its own
# without GoogleTest, which must work and say so in one message.
# Arguments: SOURCE_DIR, WORK_DIR, GENERATOR, C_COMPILER, CXX_COMPILER.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(run_output "${out}${err}" PARENT_SCOPE)
endfunction()

# Kept between runs: a second run rebuilds only what changed.
set(build "${WORK_DIR}/subproject")
# No build type: the library builds unoptimised, which is quickest.
run(${CMAKE_COMMAND} -S "${SOURCE_DIR}/tests/consumer" -B "${build}" -G "${GENERATOR}"
  "-DQEL_SOURCE_DIR=${SOURCE_DIR}" "-DCMAKE_C_COMPILER=${C_COMPILER}"
  "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}")
run(${CMAKE_COMMAND} --build "${build}" -j 2)
foreach(program c99_consumer cxx17_consumer)
  run("${build}/${program}")
  message(STATUS "${run_output}")
endforeach()
if(EXISTS "${build}/libqel/tests" OR EXISTS "${build}/libqel/plugin")
  message(FATAL_ERROR "the subproject build made tests or the plug-in core")
endif()

set(alone "${WORK_DIR}/without-gtest")
file(REMOVE_RECURSE "${alone}")
run(${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${alone}" -G "${GENERATOR}"
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DQEL_BUILD_TESTS=ON
  "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}")
string(REGEX MATCHALL "GoogleTest not found[^\n]*" notes "${run_output}")
list(LENGTH notes count)
if(NOT count EQUAL 1 OR EXISTS "${alone}/tests")
  message(FATAL_ERROR "configuring without GoogleTest: expected one message, no tests\n${run_output}")
endif()
message(STATUS "without GoogleTest: ${notes}")
