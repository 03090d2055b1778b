// SPDX-License-Identifier: MIT
// The in-memory platform binding: message boxes are recorded, the dialog's
// controls live in memory and a script set by the caller plays the user.
#ifndef QEL_PLUGIN_PLATFORM_MEMORY_H
#define QEL_PLUGIN_PLATFORM_MEMORY_H

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "plugin/platform.h"

struct memory_box {
    void *owner;
    std::string text;
    std::string caption;
    platform_box_kind kind;
};

struct memory_control {
    bool checked = false;
    int low = 0, high = 0, position = 0; // trackbar
    std::vector<std::string> items;      // drop-down or list box
    std::vector<bool> selected;          // list box
    int current = -1;                    // drop-down selection
    int caret = -1;                      // list box caret
};

struct memory_dialog {
    int id = 0;
    void *owner = nullptr;
    std::map<int, memory_control> controls;
    bool ended = false;
    int result = 0;
    dialog_procedure proc = nullptr;
    void *user = nullptr;
    dialog_controls access{};

    // Delivers a message to the dialog's procedure, as the user would cause.
    bool send(dialog_message_kind kind, int id = 0);
};

// Boxes shown so far.
std::vector<memory_box> &memory_boxes();
// Called after the dialog is initialised; it should end the dialog. When no
// script is set, or the script leaves the dialog open, the dialog is closed.
void memory_set_dialog_script(std::function<void(memory_dialog &)> script);
// Number of times the load lock has been taken.
int memory_lock_count();

#endif
