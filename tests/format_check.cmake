# SPDX-License-Identifier: MIT
# Fails when a C or C++ source of the repository differs from what
# clang-format makes of it.
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
  ${SOURCE_DIR}/include/*.h ${SOURCE_DIR}/core/*.[ch]* ${SOURCE_DIR}/loading/*.[ch]*
  ${SOURCE_DIR}/loaders/*.[ch]* ${SOURCE_DIR}/depackers/*.[ch]* ${SOURCE_DIR}/converters/*.[ch]*
  ${SOURCE_DIR}/player/*.[ch]* ${SOURCE_DIR}/mixer/*.[ch]* ${SOURCE_DIR}/plugin/*.[ch]*
  ${SOURCE_DIR}/cli/*.[ch]* ${SOURCE_DIR}/tests/*.[ch]* ${SOURCE_DIR}/bench/*.[ch]*
  ${SOURCE_DIR}/fuzz/*.[ch]* ${SOURCE_DIR}/tools/*.[ch]* ${SOURCE_DIR}/examples/*.[ch]*)
list(FILTER sources INCLUDE REGEX "\\.(c|cpp|h)$")
execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${sources}
  WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE rc ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "sources not in clang-format style:\n${out}")
endif()
