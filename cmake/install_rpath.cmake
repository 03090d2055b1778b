# SPDX-License-Identifier: MIT
# The RPATH of installed programs: $ORIGIN/<bindir to libdir> (usually
# $ORIGIN/../lib), so that `qel` finds libqel in any prefix without
# LD_LIBRARY_PATH; none when the library directory is one the system linker
# searches anyway (/usr/lib/<multiarch> for the prefix /usr). Sets
# QEL_INSTALL_RPATH.
set(QEL_INSTALL_RPATH "")
set(qel_system_dirs ${CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES}
  ${CMAKE_C_IMPLICIT_LINK_DIRECTORIES} ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES})
list(FIND qel_system_dirs "${CMAKE_INSTALL_FULL_LIBDIR}" qel_system_index)
if(qel_system_index EQUAL -1)
  file(RELATIVE_PATH qel_bin_to_lib "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(QEL_INSTALL_RPATH "$ORIGIN/${qel_bin_to_lib}")
endif()
