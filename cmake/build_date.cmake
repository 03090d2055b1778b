# SPDX-License-Identifier: MIT
# The build date that the plug-in's about box shows, fixed when CMake
# configures the tree, so that two builds of one commit give the same bytes:
# SOURCE_DATE_EPOCH when the environment sets it (as package builds do), else
# the date of the last commit, else the time of configuring. Sets
# QEL_BUILD_DATE, e.g. "2026-12-25 21:22:55 UTC".
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(qel_epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  set(qel_epoch "")
  find_package(Git QUIET)
  if(GIT_EXECUTABLE)
    execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" RESULT_VARIABLE qel_git_rc
      OUTPUT_VARIABLE qel_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT qel_git_rc EQUAL 0)
      set(qel_epoch "")
    endif()
  endif()
endif()

if(qel_epoch MATCHES "^[0-9]+$")
  # string(TIMESTAMP) formats SOURCE_DATE_EPOCH when it is set: lend it the
  # chosen value for one call.
  set(qel_saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
  set(qel_had_epoch OFF)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(qel_had_epoch ON)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${qel_epoch}")
  string(TIMESTAMP QEL_BUILD_DATE "%Y-%m-%d %H:%M:%S UTC" UTC)
  if(qel_had_epoch)
    set(ENV{SOURCE_DATE_EPOCH} "${qel_saved_epoch}")
  else()
    unset(ENV{SOURCE_DATE_EPOCH})
  endif()
else()
  string(TIMESTAMP QEL_BUILD_DATE "%Y-%m-%d %H:%M:%S UTC" UTC)
endif()
