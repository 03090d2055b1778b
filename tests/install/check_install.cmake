# SPDX-License-Identifier: MIT
# Installs the build into PREFIX, then checks what an outside project sees:
# the installed files, the exported symbols, a C99 program built with the
# pkg-config flags, and the same program built through find_package(qel);
# with CHECK_CLI, that the installed qel runs from PREFIX with a clean
# environment, through its RPATH (INSTALL_RPATH, empty for a system libdir).
# Arguments: BUILD_DIR, SOURCE_DIR, PREFIX, C_COMPILER, EXTRA_FLAGS (list),
# CHECK_CLI, INSTALL_RPATH, VERSION, LIBDIR, DOCDIR, MANDIR.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${PREFIX}")
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}")

file(GLOB_RECURSE pc_files "${PREFIX}/*/qel.pc")
file(GLOB_RECURSE libraries "${PREFIX}/*/libqel.so.4")
if(NOT EXISTS "${PREFIX}/include/qel.h" OR NOT pc_files OR NOT libraries)
  message(FATAL_ERROR "install lacks qel.h, qel.pc or libqel.so.4")
endif()
foreach(doc LICENSE README.md CHANGELOG.md examples/play_memory.c examples/demo.mod)
  if(NOT EXISTS "${PREFIX}/${DOCDIR}/${doc}")
    message(FATAL_ERROR "install lacks ${DOCDIR}/${doc}")
  endif()
endforeach()
list(GET pc_files 0 pc_file)
list(GET libraries 0 library)
get_filename_component(pc_dir "${pc_file}" DIRECTORY)
get_filename_component(lib_dir "${library}" DIRECTORY)

run(readelf -d "${library}")
if(NOT run_output MATCHES "SONAME\\)[^\n]*\\[libqel\\.so\\.4\\]")
  message(FATAL_ERROR "SONAME is not libqel.so.4:\n${run_output}")
endif()
run(nm -D --defined-only "${library}")
string(REGEX MATCHALL "[^\n]+" symbols "${run_output}")
foreach(line IN LISTS symbols)
  if(NOT line MATCHES " (qel_[A-Za-z0-9_]+|XMPIN_GetInterface)(@.*)?$")
    message(FATAL_ERROR "exported symbol outside qel_: ${line}")
  endif()
endforeach()

run(${CMAKE_COMMAND} -E env "PKG_CONFIG_PATH=${pc_dir}" pkg-config --static --libs qel)
if(NOT run_output MATCHES "-lqel .*-lstdc\\+\\+ -lm")
  message(FATAL_ERROR "static link flags lack the C++ and maths libraries: ${run_output}")
endif()
run(${CMAKE_COMMAND} -E env "PKG_CONFIG_PATH=${pc_dir}" pkg-config --cflags --libs qel)
separate_arguments(pc_flags UNIX_COMMAND "${run_output}")
set(program "${PREFIX}/consumer")
run(${C_COMPILER} -std=c99 -Wall -Wextra -pedantic -Werror ${EXTRA_FLAGS} "${SOURCE_DIR}/consumer.c"
    ${pc_flags} ${EXTRA_FLAGS} -o "${program}")
run(${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${lib_dir}" "${program}")
message(STATUS "pkg-config build: ${run_output}")

set(project_dir "${PREFIX}/find_package_build")
string(JOIN " " flags_text ${EXTRA_FLAGS})
run(${CMAKE_COMMAND} -S "${SOURCE_DIR}/find_package" -B "${project_dir}"
    "-DCMAKE_PREFIX_PATH=${PREFIX}" "-DCMAKE_C_COMPILER=${C_COMPILER}"
    "-DQEL_EXTRA_FLAGS=${flags_text}")
run(${CMAKE_COMMAND} --build "${project_dir}")
run(${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${lib_dir}" "${project_dir}/consumer")
message(STATUS "find_package build: ${run_output}")

if(CHECK_CLI)
  set(qel "${PREFIX}/bin/qel")
  if(NOT EXISTS "${qel}" OR NOT EXISTS "${PREFIX}/${MANDIR}/man1/qel.1")
    message(FATAL_ERROR "install lacks bin/qel or ${MANDIR}/man1/qel.1")
  endif()
  run(readelf -d "${qel}")
  string(REGEX MATCH "\\((RPATH|RUNPATH)\\)[^\n]*\\[([^]\n]*)\\]" rpath_line "${run_output}")
  set(rpath "${CMAKE_MATCH_2}")
  if(NOT rpath STREQUAL INSTALL_RPATH)
    message(FATAL_ERROR "installed qel has RPATH '${rpath}', expected '${INSTALL_RPATH}'")
  endif()
  if(INSTALL_RPATH)
    # Nothing from this environment: no LD_LIBRARY_PATH, no PATH.
    run(env -i "${qel}" --version)
    if(NOT run_output MATCHES "^qel ${VERSION}\n")
      message(FATAL_ERROR "installed qel --version printed: ${run_output}")
    endif()
    message(STATUS "installed qel, clean environment: ${run_output}")
  endif()
endif()
