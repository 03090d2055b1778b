// SPDX-License-Identifier: MIT
// Temporary files that hold an unpacked module while it loads. Each is made
// exclusively, readable and writable by its owner only, in the platform's
// temporary folder, with an unpredictable "qel_" name.
#pragma once

#include <cstdio>

// Read/write binary stream on a new empty temporary file, or null. On success
// *name_slot holds the file's name (malloc'ed, owned by the caller, to be
// given to remove_temporary_file); on failure it is null and no file is left.
FILE *create_temporary_file(char **name_slot);

// Deletes the file and frees the name; a null name does nothing.
void remove_temporary_file(char *name);
