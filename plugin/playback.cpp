// SPDX-License-Identifier: MIT
// Opening, playing, seeking and switching subsongs in the plug-in's own
// context. Ticks come from the library as floats (full scale 1.0, never
// clipped) and are copied out as they are; seeks are exact to the millisecond.
#include <algorithm>
#include <cstring>

#include "plugin/platform.h"
#include "plugin/plugin_state.h"

namespace {

// Dividing by the double 1000.0 keeps the fraction: 1500 becomes 1.5, where an integer division
// would give 1.
float seconds(int milliseconds) {
    return static_cast<float>(milliseconds / 1000.0);
}

// Goes through the host's input table, so p.input must be set before a module is opened or a
// subsong is chosen.
void report_length(const plugin_state &p, int milliseconds) {
    p.input->set_length(seconds(milliseconds), 1);
}

// plugin_open calls this once the player has started and before any tick is rendered, so the first
// tick already follows the settings.
void apply_settings(plugin_state &p) {
    const qel_context ctx = p.plugin_context;
    const plugin_settings &s = p.settings;
    qel_set_player(ctx, QEL_PARAM_INTERPOLATION,
                   s.interpolation ? QEL_INTERP_SPLINE : QEL_INTERP_NEAREST);
    // The DSP value is a set of flags, so it is read, changed in the low-pass bit alone and
    // written back; writing a bare value would clear the other flags.
    int dsp = qel_get_player(ctx, QEL_PARAM_DSP);
    dsp = s.filter ? (dsp | QEL_DSP_LOWPASS) : (dsp & ~QEL_DSP_LOWPASS);
    qel_set_player(ctx, QEL_PARAM_DSP, dsp);
    qel_set_player(ctx, QEL_PARAM_SEPARATION, s.pan_amplitude);
    qel_set_player(ctx, QEL_PARAM_AMPLIFY, s.amplify);
}

// The next process call starts on a freshly rendered tick.
void drop_tick(plugin_state &p) {
    // With both values at zero, the test in process (read position 0 >= 0 samples) holds and
    // forces a new tick. loop_count is left alone on purpose: set_position still needs it to tell
    // that the module has ended.
    p.tick_read_pos = 0;
    p.frame_info.buffer_size = 0;
}

bool playing(const plugin_state &p) {
    return qel_get_player(p.plugin_context, QEL_PARAM_STATE) == QEL_STATE_PLAYING;
}

} // namespace

// Returns 2 on success and 0 on failure. The order matters: the module is loaded, then its info is
// read and checked, then the player starts, and only then are player settings applied and the
// length reported.
int XMP_CALL plugin_open(const char *name, xmp_host_file *file) {
    plugin_state &p = plugin();
    if (!p.plugin_context) return 0;
    const int format = QEL_FORMAT_FLOAT | (p.settings.force_mono ? QEL_FORMAT_MONO : 0);
    if (load_host_file(p.plugin_context, name, file) < 0) return 0;
    qel_get_module_info(p.plugin_context, &p.module_info);
    qel_get_frame_info(p.plugin_context, &p.frame_info);
    // A module with an empty order list is refused in the same way as a player that will not
    // start. Both paths release the module and clear module_info, so get_subsongs then counts
    // none.
    if (!p.module_info.mod || p.module_info.mod->length == 0 ||
        qel_start_player(p.plugin_context, p.settings.mixing_freq, format) < 0) {
        qel_release_module(p.plugin_context);
        p.module_info = {};
        return 0;
    }
    apply_settings(p);
    report_length(p, p.module_info.num_sequences > 0 ? p.module_info.sequences[0].duration : 0);

    qel_test_info info{};
    // Cleared first, so that when the test below fails the text is empty and not the type of the
    // module opened before.
    p.format_text[0] = '\0';
    if (test_host_file(name, file, info) == 0)
        copy_text(p.format_text, sizeof p.format_text, info.type);
    p.file_type_text = extension_tag(name);
    p.current_subsong = 0;
    p.single_subsong = 0;
    drop_tick(p);
    return 2;
}

// The player ends before its module is released. Clearing the two records drops their pointers
// into the released module and its tick buffer.
void XMP_CALL plugin_close() {
    plugin_state &p = plugin();
    if (!p.plugin_context) return;
    qel_end_player(p.plugin_context);
    qel_release_module(p.plugin_context);
    p.module_info = {};
    p.frame_info = {};
}

void XMP_CALL set_format(xmp_format_record *format) {
    const plugin_settings &s = plugin().settings;
    if (!format) return;
    format->rate = static_cast<uint32_t>(s.mixing_freq);
    format->channels = s.force_mono ? 1 : 2;
    format->bytes_per_sample = 2;
}

// A negative request picks a subsong: the low 16 bits are its index and bit 30 goes into
// single_subsong. For example 0xC0000002 selects subsong 2 with single_subsong non-zero. Any other
// request is a time in milliseconds. The result is the new position in seconds, or -1.0 when there
// is none.
double XMP_CALL set_position(int32_t request) {
    plugin_state &p = plugin();
    const qel_module_info_record &mi = p.module_info;
    if (request < 0) {
        p.current_subsong = static_cast<int>(static_cast<uint32_t>(request) & 0xffff);
        if (p.current_subsong >= mi.num_sequences) return -1.0;
        const qel_sequence &seq = mi.sequences[p.current_subsong];
        qel_set_position(p.plugin_context, seq.entry_order);
        if (playing(p)) qel_restart_module(p.plugin_context);
        report_length(p, seq.duration);
        p.single_subsong = request & 0x40000000;
        drop_tick(p);
        return 0.0;
    }
    // process stops with loop_count above zero when the module has wrapped round. A request for
    // time 0 in that state asks whether to play again, and the loop setting decides.
    if (request == 0 && p.frame_info.loop_count > 0) {
        if (!p.settings.loop) return -1.0;
        if (playing(p)) qel_restart_module(p.plugin_context);
        drop_tick(p);
        return 0.0;
    }
    // The seek leaves the tick that holds the time in the frame info; reading
    // goes on from the frame it names.
    const int first = qel_seek_time_precise(p.plugin_context, request);
    // Done before the result is checked, so after a failed seek process renders a new tick and
    // does not play the rest of the old one.
    drop_tick(p);
    if (first < 0) return -1.0;
    qel_get_frame_info(p.plugin_context, &p.frame_info);
    // The seek gives a frame index while tick_read_pos counts floats, so stereo doubles it: frame
    // 100 starts at float 200.
    p.tick_read_pos = first * (p.settings.force_mono ? 1 : 2);
    return static_cast<uint32_t>(request) / 1000.0;
}

double XMP_CALL get_granularity() {
    return 0.001;
}

// count is a number of floats, not frames. What is left of a tick waits in tick_read_pos for the
// next call: with ticks of 1764 floats and a count of 1000, the second call copies the remaining
// 764 and then 236 from a new tick.
uint32_t XMP_CALL process(float *out, uint32_t count) {
    plugin_state &p = plugin();
    uint32_t written = 0;
    int empty_ticks = 0; // a run of empty ticks ends the call rather than spinning
    if (count == 0 || !out || !p.plugin_context) return 0;
    while (written < count) {
        // buffer_size is in bytes, and a float sample takes 4.
        int tick_samples = p.frame_info.buffer_size / 4;
        if (p.tick_read_pos >= tick_samples) {
            if (qel_play_frame(p.plugin_context) < 0) return written;
            qel_get_frame_info(p.plugin_context, &p.frame_info);
            p.tick_read_pos = 0;
            // loop_count stays positive after this return, which is the state set_position looks
            // for when it is asked for time 0.
            if (p.frame_info.loop_count > 0) {
                // The module is back at its start: this tick is not played.
                p.frame_info.buffer_size = 0;
                return written;
            }
            tick_samples = p.frame_info.buffer_size / 4;
            if (tick_samples <= 0 || !p.frame_info.buffer) {
                p.frame_info.buffer_size = 0;
                // The 1001st empty tick in a row gives up; one tick with samples resets the count.
                if (++empty_ticks > 1000) return written;
                continue;
            }
            empty_ticks = 0;
        }
        // At least 1 here, since the branch above either leaves an unread sample or does not get
        // this far. Each pass therefore makes progress.
        const uint32_t left = static_cast<uint32_t>(tick_samples - p.tick_read_pos);
        const uint32_t n = std::min(count - written, left);
        const float *src = static_cast<const float *>(p.frame_info.buffer) + p.tick_read_pos;
        std::memcpy(out, src, n * sizeof(float));
        out += n;
        written += n;
        p.tick_read_pos += static_cast<int>(n);
    }
    return written;
}

// The durations are summed in milliseconds and turned into seconds at the end. total may be null
// when only the count is wanted.
uint32_t XMP_CALL get_subsongs(float *total) {
    const qel_module_info_record &mi = plugin().module_info;
    float sum = 0.0f;
    for (int i = 0; i < mi.num_sequences; i++) sum += static_cast<float>(mi.sequences[i].duration);
    if (total) *total = static_cast<float>(sum / 1000.0);
    return mi.num_sequences > 0 ? static_cast<uint32_t>(mi.num_sequences) : 0;
}
