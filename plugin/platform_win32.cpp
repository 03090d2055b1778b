// SPDX-License-Identifier: MIT
// Win32 platform binding of the real plug-in: message boxes, the load lock as
// a critical section of this process, dialog 101 from the DLL's resources
// with its controls reached through SendDlgItemMessage, and the DLL entry.
#include <windows.h>
#include <commctrl.h>

#include "plugin/platform.h"
#include "plugin/plugin_state.h"

namespace {

// Connects the platform services to Win32. DllMain stores the module handle and creates the
// critical section, which the dialog and the load lock then depend on. For a dialog,
// platform_run_dialog passes a win32_dialog through DialogBoxParamA to dialog_proc, which ties it
// to the window and turns window messages into calls of the portable procedure. That procedure
// reaches its controls through win32_access, whose entries send control messages to the window.
HINSTANCE dll_instance = nullptr;
// Usable only between process attach and detach, where DllMain initialises and deletes it.
CRITICAL_SECTION load_section;

// State of one open dialog, held on the stack of platform_run_dialog. hwnd is null until
// WM_INITDIALOG arrives, so access works only from then on.
struct win32_dialog {
    HWND hwnd = nullptr;
    dialog_procedure proc = nullptr;
    void *user = nullptr;
    dialog_controls access{};
};

HWND window(void *self) {
    return static_cast<win32_dialog *>(self)->hwnd;
}

LRESULT send(void *self, int id, UINT message, WPARAM w = 0, LPARAM l = 0) {
    return SendDlgItemMessageA(window(self), id, message, w, l);
}

// The entries must follow the member order of dialog_controls. self is filled in for each dialog's
// copy.
const dialog_controls win32_access = {
    nullptr,
    [](void *s, int id) { return IsDlgButtonChecked(window(s), id) == BST_CHECKED; },
    [](void *s, int id, bool on) {
        CheckDlgButton(window(s), id, on ? BST_CHECKED : BST_UNCHECKED);
    },
    [](void *s, int id, int low, int high) {
        // MAKELPARAM packs both limits into 16 bits each, so larger values would be cut.
        send(s, id, TBM_SETRANGE, TRUE, MAKELPARAM(low, high));
    },
    [](void *s, int id) { return static_cast<int>(send(s, id, TBM_GETPOS)); },
    [](void *s, int id, int position) { send(s, id, TBM_SETPOS, TRUE, position); },
    [](void *s, int id) { send(s, id, CB_RESETCONTENT); },
    [](void *s, int id, const char *text) {
        send(s, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    },
    [](void *s, int id) { return static_cast<int>(send(s, id, CB_GETCOUNT)); },
    [](void *s, int id, int index, char *buf, size_t size) {
        const LRESULT len = send(s, id, CB_GETLBTEXTLEN, static_cast<WPARAM>(index));
        // The length leaves out the terminator, so text of exactly size characters does not fit.
        // Text that is too long gives false and is not shortened.
        if (len == CB_ERR || size == 0 || static_cast<size_t>(len) >= size) return false;
        return send(s, id, CB_GETLBTEXT, static_cast<WPARAM>(index),
                    reinterpret_cast<LPARAM>(buf)) != CB_ERR;
    },
    [](void *s, int id) { return static_cast<int>(send(s, id, CB_GETCURSEL)); },
    [](void *s, int id, int index) { send(s, id, CB_SETCURSEL, static_cast<WPARAM>(index)); },
    [](void *s, int id, const char *text) {
        send(s, id, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    },
    [](void *s, int id) { return static_cast<int>(send(s, id, LB_GETCOUNT)); },
    [](void *s, int id, int index) {
        // LB_GETSEL returns a positive value for a selected entry, 0 for an unselected one and
        // LB_ERR, which is negative, for a bad index; the last two both read as false.
        return send(s, id, LB_GETSEL, static_cast<WPARAM>(index)) > 0;
    },
    [](void *s, int id, int index, bool on) {
        // LB_SETSEL takes the index in its last parameter, and -1 there applies to every entry, as
        // list_select promises.
        send(s, id, LB_SETSEL, on ? TRUE : FALSE, static_cast<LPARAM>(index));
    },
    [](void *s, int id, int index) { send(s, id, LB_SETCARETINDEX, static_cast<WPARAM>(index)); },
    [](void *s, int result) { EndDialog(window(s), result); },
};

INT_PTR CALLBACK dialog_proc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_INITDIALOG) {
        // Here l is the pointer given to DialogBoxParamA. It is kept in the window so that later
        // messages can find it.
        auto *d = reinterpret_cast<win32_dialog *>(l);
        SetWindowLongPtrA(hwnd, DWLP_USER, l);
        // Must come before the init call, because the procedure sets up its controls through this
        // handle.
        d->hwnd = hwnd;
        d->proc(d->access, DIALOG_INIT, 0, d->user);
        // TRUE lets the system give the focus to the default control.
        return TRUE;
    }
    auto *d = reinterpret_cast<win32_dialog *>(GetWindowLongPtrA(hwnd, DWLP_USER));
    // Messages such as WM_SETFONT arrive before WM_INITDIALOG, when no pointer is stored yet.
    if (!d) return FALSE;
    switch (message) {
    // The low word is the control id. The notification code in the high word is dropped, so each
    // kind of notification from a control looks the same to the procedure.
    case WM_COMMAND: return d->proc(d->access, DIALOG_COMMAND, LOWORD(w), d->user) ? TRUE : FALSE;
    case WM_CLOSE: return d->proc(d->access, DIALOG_CLOSE, 0, d->user) ? TRUE : FALSE;
    default: return FALSE;
    }
}

} // namespace

void platform_message_box(void *owner, const char *text, const char *caption,
                          platform_box_kind kind) {
    const UINT style = kind == BOX_WARNING ? (MB_OK | MB_ICONWARNING) : MB_OK;
    MessageBoxA(static_cast<HWND>(owner), text, caption, style);
}

void platform_load_lock() {
    // A critical section can be entered again by the thread that holds it, provided each entry is
    // matched by a leave.
    EnterCriticalSection(&load_section);
}

void platform_load_unlock() {
    LeaveCriticalSection(&load_section);
}

int platform_run_dialog(void *owner, int id, dialog_procedure proc, void *user) {
    // The trackbar class is registered by the common controls library.
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
    // Has to run before the dialog is created, or its trackbars would have no window class.
    InitCommonControlsEx(&icc);
    win32_dialog d;
    d.proc = proc;
    d.user = user;
    d.access = win32_access;
    d.access.self = &d;
    // Blocks until EndDialog is called, so the pointer to the local d stays valid for the dialog's
    // whole life. The result is -1 if the dialog cannot be created.
    return static_cast<int>(DialogBoxParamA(dll_instance, MAKEINTRESOURCEA(id),
                                            static_cast<HWND>(owner), dialog_proc,
                                            reinterpret_cast<LPARAM>(&d)));
}

const char *platform_build_date() {
    return QEL_BUILD_DATE;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        dll_instance = instance;
        // The switch below has no use for thread attach and detach notices, so they are turned
        // off.
        DisableThreadLibraryCalls(instance);
        InitializeCriticalSection(&load_section);
        break;
    case DLL_PROCESS_DETACH:
        // At process exit other threads are gone mid-call; only an unload
        // by FreeLibrary releases the module and the context.
        if (!reserved) plugin_shutdown();
        // Runs on both kinds of detach, after plugin_shutdown where that is called.
        DeleteCriticalSection(&load_section);
        break;
    default: break;
    }
    return TRUE;
}
