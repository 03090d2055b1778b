// SPDX-License-Identifier: MIT
// Temporary files: the folder is TMPDIR (when it is an absolute path) or /tmp
// on POSIX systems and TEMP on Windows. The name is created exclusively, so a
// file or link planted by someone else is never opened, and the suffix is
// random, so the name cannot be guessed in advance.
#ifdef _WIN32
#define _CRT_RAND_S
#include <windows.h>
#include <sddl.h>
#include <fcntl.h>
#include <io.h>
#endif

#include "loading/tempfile.h"

#include <cstdlib>
#include <cstring>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

constexpr size_t NAME_LIMIT = 1023;

char *copy_name(const std::string &name) {
    char *copy = static_cast<char *>(malloc(name.size() + 1));
    if (copy) memcpy(copy, name.c_str(), name.size() + 1);
    return copy;
}

#ifndef _WIN32

std::string temporary_folder() {
    const char *dir = getenv("TMPDIR");
    // A relative folder would change meaning with the current directory.
    std::string folder = (dir && dir[0] == '/') ? dir : "/tmp";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

FILE *create_file(std::string &name) {
    name = temporary_folder() + "/qel_XXXXXX";
    if (name.size() > NAME_LIMIT) return nullptr;
    int fd = mkostemp(name.data(), O_CLOEXEC); // O_EXCL, mode 0600
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, "w+b");
    if (!f) {
        close(fd);
        unlink(name.c_str());
    }
    return f;
}

#else

std::string temporary_folder() {
    const char *dir = getenv("TEMP");
    if (dir && dir[0]) return dir;
    char buffer[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof buffer, buffer);
    if (n > 0 && n < sizeof buffer) return std::string(buffer, n);
    return "C:\\WINDOWS\\TEMP";
}

bool random_suffix(std::string &name) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int i = 0; i < 10; i++) {
        unsigned int r;
        if (rand_s(&r) != 0) return false;
        name += alphabet[r % 36];
    }
    return true;
}

FILE *create_file(std::string &name) {
    std::string folder = temporary_folder();
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    // Owner-only access, whatever the folder's inherited permissions are.
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, FALSE};
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;FA;;;OW)", SDDL_REVISION_1,
                                                             &sd, nullptr))
        sa.lpSecurityDescriptor = sd;
    FILE *f = nullptr;
    for (int attempt = 0; attempt < 100 && !f; attempt++) {
        name = folder + "\\qel_";
        if (!random_suffix(name) || name.size() > NAME_LIMIT) break;
        HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, &sa, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            break;
        }
        int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
        if (fd < 0) {
            CloseHandle(h);
            DeleteFileA(name.c_str());
            break;
        }
        f = _fdopen(fd, "w+b");
        if (!f) {
            _close(fd);
            DeleteFileA(name.c_str());
            break;
        }
    }
    if (sd) LocalFree(sd);
    return f;
}

#endif

} // namespace

FILE *create_temporary_file(char **name_slot) {
    *name_slot = nullptr;
    std::string name;
    FILE *f = create_file(name);
    if (!f) return nullptr;
    *name_slot = copy_name(name);
    if (!*name_slot) {
        fclose(f);
        remove(name.c_str());
        return nullptr;
    }
    return f;
}

void remove_temporary_file(char *name) {
    if (!name) return;
    remove(name);
    free(name);
}
