// SPDX-License-Identifier: MIT
// In-memory platform binding for the native build and its tests.
#include "plugin/platform_memory.h"

#include <cstring>
#include <mutex>

namespace {

// Stands in for the operating system by keeping message boxes, dialog controls and the load lock
// in process memory. platform_run_dialog builds a memory_dialog, sends it the init message, lets
// the script act as the user and closes the dialog if it is still open. The dialog procedure
// reaches the controls through the same function table type as on Win32, with self pointing to the
// dialog.
std::mutex load_mutex;
// Counts how often the lock was taken in total; unlocking does not lower it.
int lock_count = 0;
std::function<void(memory_dialog &)> dialog_script;

memory_dialog &dlg(void *self) {
    return *static_cast<memory_dialog *>(self);
}

// The map creates a control on first use, so an id never set up reads as unchecked, empty and
// without a selection.
memory_control &ctl(void *self, int id) {
    return dlg(self).controls[id];
}

bool valid(const memory_control &c, int index) {
    return index >= 0 && static_cast<size_t>(index) < c.items.size();
}

// The entries must follow the member order of dialog_controls. self stays null here and is set in
// each dialog's own copy.
const dialog_controls memory_access = {
    nullptr,
    [](void *s, int id) { return ctl(s, id).checked; },
    [](void *s, int id, bool on) { ctl(s, id).checked = on; },
    [](void *s, int id, int low, int high) {
        memory_control &c = ctl(s, id);
        c.low = low;
        c.high = high;
    },
    [](void *s, int id) { return ctl(s, id).position; },
    [](void *s, int id, int position) {
        memory_control &c = ctl(s, id);
        // Clamps to the stored range, which starts as 0 to 0, so the range has to be set before
        // the position.
        c.position = position < c.low ? c.low : position > c.high ? c.high : position;
    },
    [](void *s, int id) {
        memory_control &c = ctl(s, id);
        c.items.clear();
        c.current = -1;
    },
    [](void *s, int id, const char *text) { ctl(s, id).items.emplace_back(text); },
    [](void *s, int id) { return static_cast<int>(ctl(s, id).items.size()); },
    [](void *s, int id, int index, char *buf, size_t size) {
        const memory_control &c = ctl(s, id);
        if (!valid(c, index) || size == 0) return false;
        const std::string &t = c.items[static_cast<size_t>(index)];
        // Longer text is cut to fit: with size 5, "Default" becomes "Defa".
        const size_t n = t.size() < size - 1 ? t.size() : size - 1;
        std::memcpy(buf, t.data(), n);
        buf[n] = '\0';
        return true;
    },
    [](void *s, int id) { return ctl(s, id).current; },
    [](void *s, int id, int index) {
        memory_control &c = ctl(s, id);
        // An index outside the list clears the selection.
        c.current = valid(c, index) ? index : -1;
    },
    [](void *s, int id, const char *text) {
        memory_control &c = ctl(s, id);
        c.items.emplace_back(text);
        // selected grows together with items, since valid() checks an index against items alone
        // before selected is read.
        c.selected.push_back(false);
    },
    [](void *s, int id) { return static_cast<int>(ctl(s, id).items.size()); },
    [](void *s, int id, int index) {
        const memory_control &c = ctl(s, id);
        return valid(c, index) && c.selected[static_cast<size_t>(index)];
    },
    [](void *s, int id, int index, bool on) {
        memory_control &c = ctl(s, id);
        if (index < 0)
            c.selected.assign(c.items.size(), on);
        else if (valid(c, index))
            c.selected[static_cast<size_t>(index)] = on;
    },
    [](void *s, int id, int index) { ctl(s, id).caret = index; },
    [](void *s, int result) {
        // Only records the end; the script keeps running until it returns by itself.
        dlg(s).ended = true;
        dlg(s).result = result;
    },
};

} // namespace

// After the end no message reaches the procedure and the result is false.
bool memory_dialog::send(dialog_message_kind kind, int control) {
    return !ended && proc(access, kind, control, user);
}

std::vector<memory_box> &memory_boxes() {
    static std::vector<memory_box> boxes;
    return boxes;
}

void memory_set_dialog_script(std::function<void(memory_dialog &)> script) {
    dialog_script = std::move(script);
}

int memory_lock_count() {
    return lock_count;
}

// Records the box instead of showing it. Null strings become empty ones, as std::string cannot be
// built from null.
void platform_message_box(void *owner, const char *text, const char *caption,
                          platform_box_kind kind) {
    memory_boxes().push_back({owner, text ? text : "", caption ? caption : "", kind});
}

void platform_load_lock() {
    load_mutex.lock();
    // Raised while the mutex is held, so two lock calls cannot update it at once.
    lock_count++;
}

void platform_load_unlock() {
    load_mutex.unlock();
}

int platform_run_dialog(void *owner, int id, dialog_procedure proc, void *user) {
    memory_dialog d;
    d.id = id;
    d.owner = owner;
    d.proc = proc;
    d.user = user;
    d.access = memory_access;
    // self must point to this very object, so it is set after the table is copied.
    d.access.self = &d;
    d.send(DIALOG_INIT);
    if (dialog_script) dialog_script(d);
    // Skipped when the init message or the script has ended the dialog. The result stays 0 if
    // nothing ends it.
    if (!d.ended) d.send(DIALOG_CLOSE);
    return d.result;
}

const char *platform_build_date() {
    return QEL_BUILD_DATE;
}
