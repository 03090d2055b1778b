// SPDX-License-Identifier: MIT
// Control access for dialog procedures, so that the settings dialog is
// written once and runs against Win32 controls or against controls held in
// memory. Ids are the dialog's control ids.
#ifndef QEL_PLUGIN_DIALOG_CONTROLS_H
#define QEL_PLUGIN_DIALOG_CONTROLS_H

#include <cstddef>

struct dialog_controls {
    void *self;
    bool (*get_check)(void *self, int id);
    void (*set_check)(void *self, int id, bool on);
    void (*trackbar_range)(void *self, int id, int low, int high);
    int (*trackbar_get)(void *self, int id);
    void (*trackbar_set)(void *self, int id, int position);
    // Drop-down lists.
    void (*combo_clear)(void *self, int id);
    void (*combo_add)(void *self, int id, const char *text);
    int (*combo_count)(void *self, int id);
    // Copies entry `index` into buf (always terminated); false when absent.
    bool (*combo_text)(void *self, int id, int index, char *buf, size_t size);
    int (*combo_get)(void *self, int id); // selected index, -1 none
    void (*combo_set)(void *self, int id, int index);
    // Multiple-selection list boxes.
    void (*list_add)(void *self, int id, const char *text);
    int (*list_count)(void *self, int id);
    bool (*list_selected)(void *self, int id, int index);
    void (*list_select)(void *self, int id, int index, bool on); // index -1: every entry
    void (*list_caret)(void *self, int id, int index);
    // Closes the dialog with result.
    void (*end)(void *self, int result);
};

enum dialog_message_kind {
    DIALOG_INIT,
    DIALOG_COMMAND, // a button or control id
    DIALOG_CLOSE,   // closed from the system menu
};

// Returns true when the message was handled.
using dialog_procedure = bool (*)(const dialog_controls &controls, dialog_message_kind kind, int id,
                                  void *user);

#endif
