// SPDX-License-Identifier: MIT
// The few operating-system services the plug-in uses: message boxes, the
// load lock, the modal settings dialog and the build date. One binding talks
// to Win32 (the real plug-in), one keeps everything in memory (native tests).
#ifndef QEL_PLUGIN_PLATFORM_H
#define QEL_PLUGIN_PLATFORM_H

#include "plugin/dialog_controls.h"

enum platform_box_kind {
    BOX_WARNING, // warning icon, OK
    BOX_INFO,    // OK button only
};

// Shows a message box; owner and caption may be null.
void platform_message_box(void *owner, const char *text, const char *caption,
                          platform_box_kind kind);

// The lock held around every load from a path; local to this process.
void platform_load_lock();
void platform_load_unlock();

struct load_lock_guard {
    load_lock_guard() { platform_load_lock(); }
    ~load_lock_guard() { platform_load_unlock(); }
    load_lock_guard(const load_lock_guard &) = delete;
    load_lock_guard &operator=(const load_lock_guard &) = delete;
};

// Runs dialog `id` of the plug-in's resources modally; proc receives its
// messages through a control-access table. Returns the dialog's result.
int platform_run_dialog(void *owner, int id, dialog_procedure proc, void *user);

// "Mon DD YYYY HH:MM:SS" of this build.
const char *platform_build_date();

#endif
