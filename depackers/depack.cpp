// Placeholder until the depacker registry is built: no file is recognised.
#include "depackers/depack.h"

int depack_file(data_handle **, const char *, char **temp_name) {
    *temp_name = nullptr;
    return 0;
}
