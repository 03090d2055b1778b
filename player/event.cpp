// SPDX-License-Identifier: MIT
// read_event: hands one event to the rule set of the module's tracker family,
// or to the sound-effect rule for the channels after the module's.
#include "mixer/mixer.h"
#include "player/channel_access.h"
#include "player/event_readers.h"
#include "player/event_steps.h"
#include "player/player.h"

// Plays an event on a sound-effect channel without looking at its effects. The instrument may be
// one of the smix set or one of the module's own, and the two find their sub-instrument in
// different ways.
int read_event_smix(engine_context &ctx, const note_event &ev, int channel) {
    channel_state &ch = ctx.player.channel_states[channel];
    ch.row_effects = 0;
    // An event without an instrument leaves the sound running and just clears the row flags, which
    // is also what the empty events from read_empty_event come to.
    if (!ev.instrument) return 0;
    ch.note_state &= ~NOTE_RELEASED;
    ch.fade_level = 65536;
    ch.persistent_effects = 0;
    ch.sample_offset = 0;
    ch.instrument = ev.instrument - 1;
    ch.row_effects = ROW_NEW_INSTRUMENT | ROW_NEW_NOTE;
    bool smix = is_smix_instrument(ctx, ch.instrument);
    const instrument *ins = any_instrument(ctx, ch.instrument);
    if (smix) ch.fade_rate = ins->fadeout;
    // A key-off keeps the key and the voice, and sets the release flag that was cleared a few
    // lines above.
    if (ev.note == NOTE_KEY_OFF) {
        ch.note_state |= NOTE_RELEASED;
        return 0;
    }
    // Notes 1 to 121 become keys 0 to 120; other values start nothing, though the fade and
    // instrument settings above stay changed.
    if (ev.note < 1 || ev.note > 121) return 0;
    ch.key = ev.note - 1;
    ch.note_state &= ~NOTE_ENDED;
    const sub_instrument *s = nullptr;
    int note_value = -1;
    if (smix) {
        if (ins->num_subs > 0 && ins->subs) {
            // A smix instrument plays its first sub-instrument for all keys, with no keyboard map:
            // note 61 with transpose -12 gives key 60 and note value 48.
            s = &ins->subs[0];
            note_value = ch.key + s->transpose;
        }
    } else {
        s = lookup_sub_instrument(ctx, ch.instrument, ch.key);
        if (s) note_value = note_value_of(ctx, ch.instrument, ch.key, *s);
    }
    if (!s) return 0;
    start_note(ctx, ch, channel, ch.instrument, *s, note_value,
               smix ? ctx.module.mod.num_samples : 0, false);
    apply_sub_instrument(ctx, ch, s, note_value);
    set_note_period(ctx, ch, s, note_value, false);
    restart_envelopes(ctx, ch);
    // The volume byte is stored plus one, so 65 means 64. An absent volume gives 0 here, not the
    // sub-instrument's default.
    ch.volume = ev.volume ? ev.volume - 1 : 0;
    finish_note(ctx, ch, channel, note_value);
    return 0;
}

void read_empty_event(engine_context &ctx, int channel) {
    player_state &p = ctx.player;
    if (!p.channel_states || channel < 0 || channel >= p.track_channels) return;
    // Sound-effect channels take the full path with an empty event; read_event then does the
    // sample-end step itself.
    if (is_smix_channel(ctx, channel)) {
        read_event(ctx, note_event{}, channel);
        return;
    }
    channel_state &ch = p.channel_states[channel];
    // The end of the sample turns into the end of the note only when the next event is read, so
    // this has to come before any rule that tests NOTE_ENDED.
    if (ch.note_state & NOTE_SAMPLE_ENDED) ch.note_state |= NOTE_ENDED;
    const int style = ctx.module.read_event_style;
    // The same limit as in read_event_ft2: from tick p.speed on, the row flags and settings stay
    // as they are.
    if (style == READ_EVENT_FT2 && p.tick >= p.speed) return;
    ch.row_effects = 0;
    // The sub-instrument step without a note: the row's own settings end.
    ch.note_delay = 0;
    ch.tremor_on = ch.tremor_off = 0;
    ch.arpeggio_steps[0] = 0;
    ch.arpeggio_index = 0;
    ch.arpeggio_length = 1;
    if (style == READ_EVENT_IT) {
        // The instrument in place is taken again, with its fade-out.
        if (instrument_valid(ctx, ch.instrument))
            ch.fade_rate = ctx.module.mod.instruments[ch.instrument].fadeout;
        // The low 16 bits go and the higher part stays for later offsets, as in read_event_it:
        // 0x12345 becomes 0x10000.
        ch.sample_offset &= ~0xFFFF;
        return;
    }
    if (style == READ_EVENT_FT2) ch.sample_offset = 0;
    // The empty effect slots: only the portamento key is taken.
    ch.porta_key = ch.key;
}

void read_event(engine_context &ctx, const note_event &event, int channel) {
    player_state &p = ctx.player;
    // Only track channels read events; virtual channels carry moved notes.
    if (!p.channel_states || channel < 0 || channel >= p.track_channels) return;
    channel_state &ch = p.channel_states[channel];
    // Noted before any rule set runs and without a validity check. The FT2 and IT readers test
    // this number when a note comes without an instrument.
    if (event.instrument) ch.last_instrument = event.instrument;
    if (ch.note_state & NOTE_SAMPLE_ENDED) ch.note_state |= NOTE_ENDED;
    if (is_smix_channel(ctx, channel)) {
        read_event_smix(ctx, event, channel);
        return;
    }
    switch (ctx.module.read_event_style) {
    case READ_EVENT_FT2: read_event_ft2(ctx, event, channel); break;
    case READ_EVENT_IT: read_event_it(ctx, event, channel); break;
    case READ_EVENT_ST3:
    case READ_EVENT_MED:
        read_event_protracker(ctx, event, channel, ctx.module.read_event_style);
        break;
    // A style not listed above is read by the ProTracker rules.
    default: read_event_protracker(ctx, event, channel, READ_EVENT_PROTRACKER); break;
    }
}
