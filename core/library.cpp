// SPDX-License-Identifier: MIT
// Calls about the library itself: the version it was built as and one line
// of English for each result code. Both take no context and keep no state.
#include "qel.h"

int qel_get_version(void) {
    return QEL_VERSION_NUMBER;
}

const char *qel_error_string(int code) {
    // Results are the negated codes; the positive codes are taken too.
    switch (code < 0 ? -static_cast<long>(code) : code) {
    case 0: return "no error";
    case QEL_ERR_END: return "end of module reached";
    case QEL_ERR_INTERNAL: return "internal error: the player or the mixer could not start";
    case QEL_ERR_FORMAT: return "unknown or unsupported module format";
    case QEL_ERR_LOAD: return "damaged module: the loader or the checks after it failed";
    case QEL_ERR_DEPACK: return "could not unpack the compressed file";
    case QEL_ERR_SYSTEM: return "system error: the file cannot be read or memory ran out";
    case QEL_ERR_INVALID: return "invalid argument";
    case QEL_ERR_STATE: return "not possible in the current state";
    case QEL_ERR_EXTERNAL:
        return "the file needs an external program (unmo3 or unrar) that is missing or not "
               "allowed";
    default: return "unknown error code";
    }
}
