// SPDX-License-Identifier: MIT
// A small host program for the plug-in, built for Windows (loads
// xmp-libqel.dll like XMPlay does) and natively (linked to the plug-in core).
// It plays a module to its end and writes the float samples to a file, so the
// two builds can be compared byte for byte; on Windows it also runs the
// settings dialog, presses its buttons from a timer and checks what OK stored.
//
//   plugin_host <dll or -> <module> <out.f32> [dialog]
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures/powerpacker_writer.h"
#include "fixtures/s3m_writer.h"
#include "fixtures/stm_writer.h"
#include "plugin/fake_host.h"

#ifdef _WIN32
#include <windows.h>
#include <commctrl.h>
#endif

namespace {

using get_interface_fn = const plugin_interface *(XMP_CALL *)(uint32_t, host_procedure);

int failures = 0;
get_interface_fn get_interface = nullptr;

void check(bool ok, const char *what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAIL", what);
    if (!ok) failures++;
}

int render(const plugin_interface &pi, const char *module, const char *out_path) {
    xmp_host_file file = path_file(module);
    check(pi.check_file(module, &file) != 0, "check_file accepts the module");
    if (pi.open(module, &file) != 2) {
        check(false, "open");
        return 1;
    }
    std::FILE *out = std::fopen(out_path, "wb");
    if (!out) {
        check(false, "output file");
        return 1;
    }
    std::vector<float> block(4096);
    uint64_t total = 0;
    const uint64_t cap = 44100ull * 2 * 60 * 30;
    for (;;) {
        const uint32_t n = pi.process(block.data(), static_cast<uint32_t>(block.size()));
        std::fwrite(block.data(), sizeof(float), n, out);
        total += n;
        if (n < block.size() || total > cap) break;
    }
    std::fclose(out);
    pi.close();
    std::printf("samples: %llu\n", static_cast<unsigned long long>(total));
    check(total > 0 && total <= cap, "played to the end");
    return 0;
}

// XMPlay hands the plug-in memory files (archive members, streams): a packed
// module among them is unpacked from memory and plays.
void play_packed_from_memory(const plugin_interface &pi, const char *module) {
    std::vector<uint8_t> bytes;
    if (std::FILE *f = std::fopen(module, "rb")) {
        uint8_t buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    xmp_host_file packed = memory_file(pp_fixture::compress(bytes));
    check(!bytes.empty() && pi.check_file("song.pp", &packed) != 0,
          "a PowerPacker module in a memory file is accepted");
    xmp_host_file again = memory_file(pp_fixture::compress(bytes));
    if (pi.open("song.pp", &again) != 2) {
        check(false, "a PowerPacker module in a memory file opens");
        return;
    }
    std::vector<float> block(4096);
    check(pi.process(block.data(), static_cast<uint32_t>(block.size())) > 0,
          "the unpacked module plays");
    pi.close();
}

#ifdef _WIN32
// Asks for the interface again, as the host does on start: the settings are
// read back from the store.
void get_interface_again() {
    get_interface(4, fake_host_procedure());
}

struct dialog_seen {
    bool found = false;
    int pan = -1;
    int rates = -1;
    int formats = -1;
    int selected = -1;
    int attempts = 0;
    int s3m_row = -1;
};
dialog_seen seen;

// Plays the user: reads the initial state, changes a few controls, presses OK.
void CALLBACK press_buttons(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND dlg = FindWindowA(nullptr, "libQEL Plugin Configuration");
    if (!dlg) {
        if (++seen.attempts > 100) {
            std::printf("FAIL: the dialog never appeared\n");
            std::fflush(stdout);
            ExitProcess(3);
        }
        return;
    }
    KillTimer(nullptr, timer);
    seen.found = true;
    seen.pan = static_cast<int>(SendDlgItemMessageA(dlg, 1007, TBM_GETPOS, 0, 0));
    seen.rates = static_cast<int>(SendDlgItemMessageA(dlg, 1000, CB_GETCOUNT, 0, 0));
    seen.formats = static_cast<int>(SendDlgItemMessageA(dlg, 1009, LB_GETCOUNT, 0, 0));
    seen.selected = static_cast<int>(SendDlgItemMessageA(dlg, 1009, LB_GETSELCOUNT, 0, 0));
    SendDlgItemMessageA(dlg, 1000, CB_SETCURSEL, 1, 0);
    SendDlgItemMessageA(dlg, 1007, TBM_SETPOS, TRUE, 3);
    CheckDlgButton(dlg, 1005, BST_CHECKED);
    // Deselect all, select all again, then deselect Scream Tracker 3 alone.
    SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(1011, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dlg, 1011)));
    SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(1010, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dlg, 1010)));
    seen.s3m_row =
        static_cast<int>(SendDlgItemMessageA(dlg, 1009, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                             reinterpret_cast<LPARAM>("Scream Tracker 3")));
    if (seen.s3m_row >= 0) SendDlgItemMessageA(dlg, 1009, LB_SETSEL, FALSE, seen.s3m_row);
    SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dlg, IDOK)));
}

// One stored number: the catalogue number of the one deselected format.
bool one_number(const std::string &text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

void run_dialog(const plugin_interface &pi, const char *module) {
    host().writes.clear();
    SetTimer(nullptr, 0, 100, press_buttons);
    pi.configure(nullptr);
    check(seen.found, "dialog 101 shown");
    check(seen.pan == 5, "trackbar shows 55 as position 5");
    check(seen.rates == 3, "three rates offered");
    check(seen.formats > 0 && seen.selected == seen.formats, "every format selected");
    fake_host &h = host();
    check(h.ints["LIBQEL/mixing_freq"] == 22050, "OK stores the chosen rate");
    check(h.ints["LIBQEL/loop"] == 1, "OK stores the loop box");
    check(h.ints["LIBQEL/pan_amplitude"] == 30, "OK stores trackbar position x 10");
    check(h.ints["LIBQEL/amplify"] == 0 && h.ints["LIBQEL/filter"] == 1, "OK keeps the rest");
    check(seen.s3m_row >= 0, "Scream Tracker 3 listed");
    check(one_number(h.texts["LIBQEL/formats_ignored"]), "OK stores the one deselected format");
    // The stored number refuses that format and no other, the modules of
    // the formats beside it in the list included.
    get_interface_again();
    xmp_host_file s3m = memory_file(s3m_fixture::write(s3m_fixture::module{}));
    check(pi.check_file("song.s3m", &s3m) == 0, "the deselected format is refused");
    // Scream Tracker 2 stands beside Scream Tracker 3 in the list.
    stm_fixture::module st2;
    st2.patterns.resize(1);
    st2.orders = {0};
    xmp_host_file neighbour = memory_file(stm_fixture::write(st2));
    check(pi.check_file("song.stm", &neighbour) != 0, "its neighbour in the list is still played");
    xmp_host_file other = path_file(module);
    check(pi.check_file(module, &other) != 0, "another format is still played");
    const std::vector<std::string> order = {"mixing_freq",   "amplify",        "loop",
                                            "force_mono",    "interpolation",  "filter",
                                            "pan_amplitude", "formats_ignored"};
    check(h.writes == order, "OK writes the keys in order");
}
#endif

} // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: plugin_host <dll or -> <module> <out.f32> [dialog]\n");
        return 2;
    }
#ifdef _WIN32
    HMODULE dll = LoadLibraryA(argv[1]);
    if (!dll) {
        std::printf("FAIL: LoadLibrary %s (%lu)\n", argv[1], GetLastError());
        return 1;
    }
    get_interface = reinterpret_cast<get_interface_fn>(
        reinterpret_cast<void *>(GetProcAddress(dll, "XMPIN_GetInterface")));
    check(GetProcAddress(dll, "qel_create_context") == nullptr, "no qel_* export");
#else
    get_interface = XMPIN_GetInterface;
#endif
    if (!get_interface) {
        check(false, "XMPIN_GetInterface exported");
        return 1;
    }
    host().ints["LIBQEL/pan_amplitude"] = 55;
    const plugin_interface *pi = get_interface(4, fake_host_procedure());
    if (!pi) {
        check(false, "interface returned");
        return 1;
    }
    check(std::strcmp(pi->name, "Kelvora Library (rev.20) (libQEL 4.3.12)") == 0, "plug-in name");
    // Render with the default separation so that both builds play the same.
    host().ints["LIBQEL/pan_amplitude"] = 50;
    get_interface(4, fake_host_procedure());
    render(*pi, argv[2], argv[3]);
    // Packed once more, a container would stay packed: plain modules only.
    const std::string name = argv[2];
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".mod") == 0)
        play_packed_from_memory(*pi, argv[2]);
#ifdef _WIN32
    if (argc > 4 && std::strcmp(argv[4], "dialog") == 0) {
        host().ints["LIBQEL/pan_amplitude"] = 55;
        get_interface(4, fake_host_procedure());
        run_dialog(*pi, argv[2]);
    }
#endif
    std::printf("%s\n", failures ? "FAILED" : "PASSED");
    return failures ? 1 : 0;
}
