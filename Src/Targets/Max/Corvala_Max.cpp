/*
 * Ties the score follower's core to its Max object: inlets and outlets, messages to named
 * receivers, score files and the companion editor. The creation arguments give a layout; an
 * outlet's name there picks both the host outlet that is made and the hook that writes to it.
 * Hooks read the current event from the environment and write through the vala_outlet functions,
 * which drop the write once the object is going away. Inlet values go to the aligner's table, and
 * a change of a watched file waits for a settle clock before the score is read again. `host`
 * points back to the Max struct and is null once the core is being torn down.
 */
#include "Targets/Max/Corvala_Max.h"

#include "Base/Error.h"
#include "Base/ProcessLaunch.h"
#include "Exp/Libraries/LibraryWriters.h"
#include "Listening/CorvAlign.h"
#include "Listening/ListeningInterface.h"
#include "Listening/MidiObservation.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "RunTime/Osc/OscEditorLink.h"
#include "RunTime/Osc/OscManager.h"
#include "Tree/Event.h"
#include "Tree/Score.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

corvala::corvala() = default;

// The order matters: whatever may still call into this object is stopped first, and `host` is
// cleared last because the steps before it may still report through the box.
corvala::~corvala() {
    // The analysis thread calls this class's calibration hook: it must be gone before
    // this part of the object is.
    stop_audio();
    // So do the OSC threads, which deliver through this class's outlets.
    shutdown_osc();
    // These are the watchers this class holds in its own list; the one of the score file hangs on
    // the Max struct.
    drop_included_watchers();
    // Writers still busy report through this object's box: they end first.
    wait_library_writers(report_id());
    // From here on reports about this core go to the console unaddressed.
    host = nullptr;
}

// The Max object that reports about `core` should be addressed to. Null when there is no core,
// when it does not report through an object, when it is not of this class, or once its `host` is
// cleared.
t_object* external_object_from_pointer(corvala_core* core) {
    if (!core || !core->reports_through_object()) return nullptr;
    auto* c = dynamic_cast<corvala*>(core);
    return c && c->host ? &c->host->header.z_ob : nullptr;
}

// The cast only satisfies the lookup's parameter type; nothing is changed through it.
t_object* corvala::report_host_object() const {
    return external_object_from_pointer(const_cast<corvala*>(this));
}

// ---------------------------------------------------------------- creation

void corvala::corvala_manage_instantiation_arguments(t_corvala* x, int argc, t_atom* argv) {
    // Set before the rest, since the posts further down find the Max object through it.
    host = x;
    layout = read_creation_arguments(argc, argv);
    inlet_help = layout.inlet_help;
    outlet_help = layout.outlet_help;
    outlet_map = layout.outlets;
    set_trace_outlet(layout.trace_outlet);
    // Inlets whose name starts with AUDIO are not declared as inputs here; make_inlets_and_outlets
    // hands them to the signal graph by name.
    for (const auto& [name, inlet] : layout.inlet_names)
        if (name.rfind("AUDIO", 0) != 0) declare_input(name, inlet);
    main_observation = layout.main_kind;
    if (verbose() > 0) {
        for (const auto& [i, text] : inlet_help)
            post_on_reporting_objectf("INLET %d: %s", i, text.c_str());
        for (const auto& [i, text] : outlet_help)
            post_on_reporting_objectf("OUTLET %d: %s", i, text.c_str());
    }
    corvala_verbosity(0);
    nofharm_set(10);
    tempo_smoothness(0.9);
    analysis_hop = 512;
    analysis_window = 4096;
    // The hop may not be shorter than the host's block: with blocks of 1024 it becomes 1024, with
    // blocks of 256 it stays 512.
    if (Blocksize() > 512) analysis_hop = static_cast<long>(Blocksize());
    corvala_init();
}

namespace {

using hook_t = corvala_callback::outlet_routine_t;

// The member function that serves an outlet of this name. A name without an entry, such as
// LOADBANG or one starting with AUDIO, gets the default hook, so the answer is a pointer that can
// be called.
hook_t hook_of(const std::string& kind) {
    static const std::map<std::string, hook_t> hooks = {
        {"MAIN", &corvala_callback::corvala_action_out_main},
        {"TEMPO", &corvala_callback::corvala_action_out_tempo},
        {"LABEL", &corvala_callback::corvala_action_out_label},
        {"NOTENUM", &corvala_callback::corvala_action_out_notenum},
        {"BEATNUM", &corvala_callback::corvala_action_out_beatnum},
        {"CORVIOI", &corvala_callback::corvala_action_out_corvioi},
        {"SCORETEMPO", &corvala_callback::corvala_action_out_scoretempo},
        {"CERTAINTY", &corvala_callback::corvala_action_out_certainty},
        {"ENDBANG", &corvala_callback::corvala_action_out_endbang},
        {"VELOCITY", &corvala_callback::corvala_action_out_velocity},
        {"TDIST", &corvala_callback::corvala_action_out_tdist},
        {"MIDIOUT", &corvala_callback::corvala_action_out_midiout},
        {"TRACE", &corvala_callback::corvala_action_out_trace},
    };
    auto it = hooks.find(kind);
    return it == hooks.end() ? &corvala_callback::corvala_action_out_default : it->second;
}

// Makes the Max outlet for a name. Null has two meanings, which `made` tells apart: a signal
// outlet exists but gives no pointer to write to (`made` true), while an unknown name made nothing
// (`made` false).
void* make_outlet(t_corvala* x, const std::string& kind, bool* made) {
    *made = true;
    // The numbers merely group names that share a constructor in the switch below; a new outlet
    // name needs an entry here and, to write anything of its own, one in hook_of.
    static const std::map<std::string, int> kinds = {
        {"NOTENUM", 1},  {"BEATNUM", 1}, {"CORVIOI", 1}, {"SCORETEMPO", 1}, {"CERTAINTY", 1},
        {"VELOCITY", 1}, {"TEMPO", 1},   {"ENDBANG", 2}, {"LOADBANG", 2},   {"TDIST", 3},
        {"MIDIOUT", 4},  {"MAIN", 5},    {"TRACE", 5},   {"LABEL", 6},
    };
    if (kind.rfind("AUDIO", 0) == 0) {
        outlet_new(x, "signal");
        return nullptr;
    }
    auto it = kinds.find(kind);
    if (it == kinds.end()) {
        *made = false;
        return nullptr;
    }
    switch (it->second) {
    case 1:
        return floatout(x);
    case 2:
        return bangout(x);
    case 3:
        return intout(x);
    case 4:
        return listout(x);
    case 5:
        // Without a type the outlet takes any message, which MAIN and TRACE need: they send under
        // selectors such as `cue`, `calibration`, `ACTION` or `EVENT`.
        return outlet_new(x, nullptr);
    default:
        return outlet_new(x, "symbol");
    }
}

} // namespace

// Builds the box's inlets and outlets from the layout read earlier, so
// corvala_manage_instantiation_arguments must have run. False when an inlet or outlet number has
// no name; the outlets are looked at after the inlets, so a gap there is found with the inlets
// already made.
bool corvala::make_inlets_and_outlets(t_corvala* x) {
    std::vector<std::string> inlets;
    int missing = -1;
    if (!names_by_index(layout.inlet_names, inlets, missing)) {
        CORVALA_ERROR("INLET %d has no name !", missing);
        CORVALA_INTERNAL_ERROR();
        return false;
    }
    z_dsp_setup(&x->header, signal_inlet_count(layout));
    // The signal graph binds its inlet and outlet variables to these by name.
    signal_inlets = layout.audio_inputs;
    signal_outlets = layout.audio_outputs;
    // Max creates inlets and outlets from right to left, hence the count down: the test reads `i`
    // before the decrement, so three names visit 2, 1, 0.
    for (int i = static_cast<int>(inlets.size()); i-- > 0;) {
        const std::string& kind = inlets[i];
        // KL and AUDIO inlets get no proxy. The others do, and a proxy stores its number in
        // `inlet_number` when a message arrives, which is how the handlers learn the inlet.
        if (kind == "KL" || kind.rfind("AUDIO", 0) == 0) continue;
        if (!x->proxies->count(i)) (*x->proxies)[i] = proxy_new(x, i, &x->inlet_number);
        // The poll clock exists only for an object with a MIDI inlet; the midi_poll functions test
        // for it.
        if (kind == "MIDI" && !x->midi_clock) x->midi_clock = clock_new(x, corvala_midiclocktask);
    }
    std::vector<std::string> outlets;
    if (!names_by_index(layout.outlets, outlets, missing)) {
        CORVALA_ERROR("OUTLET number %d has no name !", missing);
        CORVALA_INTERNAL_ERROR();
        return false;
    }
    // Filled for the full count first, so that an outlet skipped in the loop below still has a
    // routine at its index.
    outlet_routines.assign(outlets.size(), &corvala_callback::corvala_action_out_default);
    for (int i = static_cast<int>(outlets.size()); i-- > 0;) {
        bool made = false;
        void* o = make_outlet(x, outlets[i], &made);
        if (!made) {
            CORVALA_ERROR("No outlet pattern to create '%s'. Ignored!", outlets[i].c_str());
            // The number stays taken and the other outlets keep theirs. With no entry in
            // `outlets`, writes to this one are dropped.
            continue;
        }
        (*x->outlets)[i] = o;
        // The index here, the one in `outlets` and the number the hook receives are the same, so a
        // hook can pass its argument straight to a vala_outlet function.
        outlet_routines[i] = hook_of(outlets[i]);
    }
    return true;
}

// ---------------------------------------------------------------- outlet writers

namespace {

// These bodies run later from the host's low-priority queue, in the signature that defer_low
// calls. That is why a number travels as an atom and is unpacked again here.
long do_outlet_bang(t_object* o, t_symbol*, long, t_atom*) {
    outlet_bang(o);
    return 0;
}
long do_outlet_int(t_object* o, t_symbol*, long ac, t_atom* av) {
    if (ac > 0) outlet_int(o, atom_getlong(av));
    return 0;
}
long do_outlet_float(t_object* o, t_symbol*, long ac, t_atom* av) {
    if (ac > 0) outlet_float(o, atom_getfloat(av));
    return 0;
}
long do_outlet_anything(t_object* o, t_symbol* s, long ac, t_atom* av) {
    // Max's outlet calls count their atoms in a short, whereas the deferred signature carries a
    // long.
    outlet_anything(o, s, static_cast<short>(ac), av);
    return 0;
}
long do_outlet_list(t_object* o, t_symbol* s, long ac, t_atom* av) {
    outlet_list(o, s, static_cast<short>(ac), av);
    return 0;
}

} // namespace

// Every write goes through here: nothing once the object is going away or for an outlet
// the object does not have (signal outlets have no host outlet to write).
#define CORVALA_OUTLET_OR_RETURN(o, outlet)                                                        \
    if (dying() || !host || !host->outlets) return 0;                                              \
    auto found_ = host->outlets->find(outlet);                                                     \
    if (found_ == host->outlets->end() || !found_->second) return 0;                               \
    void* o = found_->second

// Writes a bang, at once or, during a fast-forward, through the low-priority queue. A 1 from the
// queue means queued, not delivered; a 0 means that the object is dying, that the outlet is
// missing or a signal one, or that the host refused. The other vala_outlet functions answer alike.
long corvala::vala_outlet_bang(int outlet) {
    CORVALA_OUTLET_OR_RETURN(o, outlet);
    if (is_fastforward()) {
        defer_low(o, do_outlet_bang, gensym("bang"), 0, nullptr);
        return 1;
    }
    return outlet_bang(o) ? 1 : 0;
}

long corvala::vala_outlet_int(int outlet, t_atom_long n) {
    CORVALA_OUTLET_OR_RETURN(o, outlet);
    // During a fast-forward the queued writes leave later than this call, so code that follows
    // must not count on their effects having happened.
    if (is_fastforward()) {
        t_atom a = host_atom::make_long(n);
        defer_low(o, do_outlet_int, gensym("int"), 1, &a);
        return 1;
    }
    return outlet_int(o, n) ? 1 : 0;
}

long corvala::vala_outlet_float(int outlet, double f) {
    CORVALA_OUTLET_OR_RETURN(o, outlet);
    if (is_fastforward()) {
        t_atom a = host_atom::make_float(f);
        defer_low(o, do_outlet_float, gensym("float"), 1, &a);
        return 1;
    }
    return outlet_float(o, f) ? 1 : 0;
}

long corvala::vala_outlet_anything(int outlet, t_symbol* s, short ac, t_atom* av) {
    CORVALA_OUTLET_OR_RETURN(o, outlet);
    if (is_fastforward()) {
        defer_low(o, do_outlet_anything, s, ac, av);
        return 1;
    }
    return outlet_anything(o, s, ac, av) ? 1 : 0;
}

// `s` is passed on as given: midisend and midiflush leave it null, corvala_action_out_message
// names `list`.
long corvala::vala_outlet_list(int outlet, t_symbol* s, short ac, t_atom* av) {
    CORVALA_OUTLET_OR_RETURN(o, outlet);
    if (is_fastforward()) {
        defer_low(o, do_outlet_list, s, ac, av);
        return 1;
    }
    return outlet_list(o, s, ac, av) ? 1 : 0;
}

#undef CORVALA_OUTLET_OR_RETURN

// ---------------------------------------------------------------- outlet hooks

// The environment's position is the event being reported; while the outlet routines run
// the transport's last event is still the one before it.
const Event* corvala::current_event() const {
    if (GlobalEnvironment* env = global_environment())
        if (const Event* e = env->Position()) return e;
    return Position();
}

// Without a detection (player mode, or before the follower detected twice) the event
// reached before is taken, so notes sent while playing still end.
const Event* corvala::detected_event() const {
    if (GlobalEnvironment* env = global_environment())
        if (const Event* d = env->lastDetectedEvent()) return d;
    return lastEvent();
}

// The pitches of the part now reached inside a compound event: the sub-event the environment is
// at, else the first one, else an empty list.
std::vector<float> corvala::sub_event_pitches(const Event* e) const {
    const Event* sub = nullptr;
    if (GlobalEnvironment* env = global_environment()) sub = env->current_sub_event;
    if (!sub) {
        const std::vector<Event*>* subs = e->get_sub_events();
        if (subs && !subs->empty()) sub = subs->front();
    }
    return sub ? sub->pitch_list() : std::vector<float>{};
}

// How well the observed pitch fits, as the aligner has it; 0 without an aligner. Callers scale it
// by 127 to make a velocity, so 0.5 gives 63.5, or 63 where it is cut to an integer.
float corvala::pitch_observation() const {
    const AbstractCorvAlign* a = aligner();
    return a ? a->get_pitchobs() : 0.0f;
}

// Sends the number of the event reached. Index 0 is let through by name because the score's own
// test need not count the start as an event.
void corvala::corvala_action_out_main(int outlet) {
    const Event* e = current_event();
    Score* s = get_score();
    if (!e || !s) return;
    if (s->isEvent(e->index()) || e->index() == 0) vala_outlet_int(outlet, e->notenum());
}

void corvala::corvala_action_out_tempo(int outlet) {
    const Event* e = current_event();
    Score* s = get_score();
    GlobalEnvironment* env = global_environment();
    if (!e || !s || !env) return;
    // The same gate as for MAIN, so the tempo is sent for the positions at which an event number
    // is.
    if (s->isEvent(e->index()) || e->index() == 0) vala_outlet_float(outlet, env->get_tempo_bpm());
}

// Sends the label of the event reached, after those of the labelled events passed over on the way:
// from event 3 to event 6, the labels of 4 and 5 go first, then that of 6.
void corvala::corvala_action_out_label(int outlet) {
    const Event* current = current_event();
    Score* s = get_score();
    if (!current || !s) return;
    if (const Event* previous = lastEvent()) {
        long from = previous->index();
        long to = current->index();
        // A jump in the score is no skipping: the events lying between its two ends were not
        // passed, so their labels stay unsent.
        if (!s->CheckJump(from, to))
            for (long i = from + 1; i < to; ++i)
                if (const Event* between = s->event(i); between && !between->cuename().empty())
                    vala_outlet_anything(outlet, gensym(between->cuename().c_str()), 0, nullptr);
    }
    if (!current->cuename().empty())
        vala_outlet_anything(outlet, gensym(current->cuename().c_str()), 0, nullptr);
}

void corvala::corvala_action_out_scoretempo(int outlet) {
    const Event* e = current_event();
    // An event with a score tempo of zero has none to report, and the outlet stays silent.
    if (!e || e->ScoreTempo() == 0.0f) return;
    vala_outlet_float(outlet, std::fabs(e->ScoreBpm()));
}

void corvala::corvala_action_out_beatnum(int outlet) {
    if (GlobalEnvironment* env = global_environment()) vala_outlet_float(outlet, env->rnow);
}

// The time to the next event in whole milliseconds, the fraction cut off: 1.5 beats at 0.5 seconds
// per beat give 1.5 * 1000 * 0.5 = 750.
void corvala::corvala_action_out_corvioi(int outlet) {
    const Event* e = current_event();
    GlobalEnvironment* env = global_environment();
    if (!e || !env || e->notenum() < 1) return;
    vala_outlet_int(
        outlet, static_cast<t_atom_long>(e->IOI_beat_duration() * 1000.0 * env->get_tempo_spb()));
}

void corvala::corvala_action_out_certainty(int outlet) {
    vala_outlet_float(outlet, static_cast<float>(alignment_certainty()));
}

void corvala::corvala_action_out_velocity(int outlet) {
    const Event* e = current_event();
    // At the start, index 0, nothing has been heard yet, so a plain 0 goes out instead of the
    // aligner's value.
    vala_outlet_float(outlet, e && e->index() != 0 ? 127.0 * pitch_observation() : 0.0);
}

// How many events away the next action is: at event 4 with the next action on 7 it sends 3. An
// answer below 1 from nextAction counts as no action and gives 0.
void corvala::corvala_action_out_tdist(int outlet) {
    const Event* e = current_event();
    Score* s = get_score();
    if (!e || !s) return;
    long next = s->nextAction(e->index());
    vala_outlet_int(outlet, next >= 1 ? next - e->index() : 0);
}

void corvala::corvala_action_out_endbang(int outlet) {
    const Event* e = current_event();
    Score* s = get_score();
    // Silent for any event but the last one of the score.
    if (e && s && e->index() == s->LastEvent()) vala_outlet_bang(outlet);
}

void corvala::corvala_action_out_notenum(int outlet) {
    notenumsend(outlet);
}

void corvala::corvala_action_out_midiout(int outlet) {
    midisend(outlet);
}

void corvala::corvala_action_out_trace(int outlet) {
    send_event_trace(outlet);
}

// Sends a text out of MAIN the way a message box would: "foo 1 2" goes under the selector foo with
// two atoms, "1 2" as a list of two. Without a MAIN outlet, or with a text that holds no atom,
// nothing is sent.
void corvala::corvala_action_out_message(const std::string& text) {
    int main = layout.outlet("MAIN");
    if (main < 0) return;
    std::vector<t_atom> atoms = host_atom::parse(text);
    if (atoms.empty()) return;
    if (atoms[0].a_type == A_SYM)
        vala_outlet_anything(main, atoms[0].a_w.w_sym, static_cast<short>(atoms.size() - 1),
                             atoms.data() + 1);
    else
        vala_outlet_list(main, gensym("list"), static_cast<short>(atoms.size()), atoms.data());
}

// Sends the pitches of the current event one by one. They are kept in hundredths of a key, so 6000
// goes out as 60 and 6050 as 60.5; fabs takes off the minus sign that marks a tied pitch.
void corvala::notenumsend(int outlet) {
    const Event* e = current_event();
    if (!e) return;
    // Types 0 and 1 list their pitches themselves; types 2 and 4 hold them in sub-events, read
    // through sub_event_pitches.
    if (e->isEvent() && e->type() <= 1) {
        for (float p : e->pitch_list())
            vala_outlet_float(outlet, std::fabs(p / 100.0f));
    } else if (e->type() == 2 || e->type() == 4) {
        for (float p : sub_event_pitches(e))
            if (p != 0.0f) vala_outlet_float(outlet, std::fabs(p / 100.0f));
    } else if (e->isSilence()) {
        // A silence is reported as pitch 0, so the patch can tell it from an event that sent
        // nothing.
        vala_outlet_float(outlet, 0.0);
    }
}

namespace {

// Takes out each copy of the pitch, so that one note off settles a pitch that was pushed more than
// once.
void remove_all(std::vector<float>& list, float p) {
    list.erase(std::remove(list.begin(), list.end(), p), list.end());
}

bool contains(const std::vector<float>& list, float p) {
    return std::find(list.begin(), list.end(), p) != list.end();
}

// The pitches that end when `current` is reached after `detected`: all of them unless
// the current note or chord ties them.
std::vector<float> ending_pitches(const std::vector<float>& sounding, const Event* current,
                                  const Event* detected) {
    std::vector<float> out;
    // Ties are looked for only between events of other types than 2: reaching or leaving one of
    // type 2, or reaching something that is no event, ends whatever sounds.
    bool all = current->type() == 2 || !current->isEvent() || (detected && detected->type() == 2);
    for (float s : sounding) {
        // A pitch listed twice in `sounding` ends once.
        if (contains(out, s)) continue;
        // A tie is written as the negative pitch: with 6000 sounding, an event listing -6000 holds
        // it, while one listing 6000 strikes it again, so the old note ends first.
        if (all || !contains(current->pitch_list(), -s)) out.push_back(s);
    }
    return out;
}

} // namespace

// Writes the notes of the current event as pairs of key and velocity. Ends go out before starts,
// so a repeated key is released before it is struck again. `sounding_notes` remembers, as positive
// pitches, what was started; midiflush empties the same list.
void corvala::midisend(int outlet) {
    const Event* e = current_event();
    if (!e) return;
    // In player mode there is no listening to scale by, so the velocity is fixed at 110. Otherwise
    // it follows the pitch observation, and is 0 at the start of the score.
    long v = is_playing_on()   ? 110
             : e->index() <= 0 ? 0
                               : static_cast<long>(127.0f * pitch_observation());
    // Hundredths become a key number by cutting: 6000 and 6050 both give 60.
    auto write = [&](float pitch, long velocity) {
        t_atom a[2] = {host_atom::make_long(static_cast<t_atom_long>(pitch / 100.0f)),
                       host_atom::make_long(velocity)};
        vala_outlet_list(outlet, nullptr, 2, a);
    };
    const Event* detected = detected_event();
    // No note is ended at index 0 or before anything was detected; such notes wait for a later
    // event or for midiflush.
    if (detected && detected->index() > 0 && e->index() > 0 && !sounding_notes.empty()) {
        Score* s = get_score();
        // The detected event is fetched again from this object's score by its index. It may come
        // back null, which ending_pitches accepts.
        const Event* d = s ? s->event(detected->index()) : detected;
        for (float p : ending_pitches(sounding_notes, e, d)) {
            write(p, 0);
            remove_all(sounding_notes, p);
        }
    }
    if (e->isEvent() && e->type() <= 1) {
        for (float p : e->pitch_list()) {
            if (p > 0) {
                write(p, v);
                sounding_notes.push_back(p);
            } else if (p < 0 && !contains(sounding_notes, -p)) {
                // A tied pitch normally makes no new note. If it is not sounding, because playing
                // began in the middle of the tie, it is started here and kept as a positive pitch,
                // so that the next tie finds it.
                write(-p, v);
                sounding_notes.push_back(-p);
            }
        }
    } else if (e->type() == 2 || e->type() == 4) {
        // In sub-events only positive pitches start a note; tied and zero ones are passed over.
        for (float p : sub_event_pitches(e))
            if (p > 0) {
                write(p, v);
                sounding_notes.push_back(p);
            }
    }
}

// Ends the notes midisend left sounding. remove_all takes out each copy of the front pitch, so the
// list shrinks at every turn and a pitch gets a single note off.
void corvala::midiflush(int outlet) {
    while (!sounding_notes.empty()) {
        float p = sounding_notes.front();
        t_atom a[2] = {host_atom::make_long(static_cast<t_atom_long>(std::fabs(p) / 100.0f)),
                       host_atom::make_long(0)};
        vala_outlet_list(outlet, nullptr, 2, a);
        remove_all(sounding_notes, p);
    }
}

void corvala::corvala_getcues() {
    Score* s = get_score();
    if (!hasValidScore() || !s) {
        if (host)
            object_error(&host->header.z_ob,
                         "No score loaded to report Labels! What do you expect?!");
        return;
    }
    // Without a MAIN outlet this is negative, and the writes below find no outlet and do nothing.
    int main = layout.outlet("MAIN");
    // Events count from 1 and the last one is included. Each labelled event gives one `cue`
    // message, in score order.
    for (long i = 1; i <= s->LastEvent(); ++i) {
        const Event* e = s->event(i);
        if (!e || e->cuename().empty()) continue;
        t_atom a = host_atom::make_sym(e->cuename().c_str());
        vala_outlet_anything(main, gensym("cue"), 1, &a);
    }
}

void corvala::ParsingEndNotification() {
    // The highest-numbered outlet gets the bang. Outlet numbers have no gaps, which
    // make_inlets_and_outlets checks, so it is the count minus one.
    vala_outlet_bang(static_cast<int>(outlet_map.size()) - 1);
}

// ---------------------------------------------------------------- traces

void corvala::send_action_trace(int outlet, const std::string& name, const std::string& parent,
                                double now, double rnow, const std::string& extra) {
    // Looked up in the symbol table once and kept, since traces come often and a symbol lives as
    // long as the process.
    static t_symbol* const action = gensym("ACTION");
    t_atom a[5] = {host_atom::make_sym(name.c_str()), host_atom::make_sym(parent.c_str()),
                   host_atom::make_float(now), host_atom::make_float(rnow),
                   host_atom::make_sym(extra.c_str())};
    vala_outlet_anything(outlet, action, 5, a);
}

// Traces the notes of the current event in the same order as midisend, ends before starts. It
// keeps its own list, `traced_notes`, so that an object with both a TRACE and a MIDIOUT outlet
// does not have one use up the notes the other must end.
void corvala::send_event_trace(int outlet) {
    static t_symbol* const event = gensym("EVENT");
    const Event* c = current_event();
    GlobalEnvironment* env = global_environment();
    double now = env ? env->now : 0.0;
    const Event* d = detected_event();
    long i = c ? c->index() : 0;
    long di = d ? d->index() : 0;
    double v = is_playing_on() ? 110.0 : c ? 127.0 * pitch_observation() : 0.0;
    // The label and the index are those of `e`, but the time and the beat position belong to the
    // present moment and the current event: a note's end is thus dated when it happens, under the
    // event that is being left.
    auto write = [&](const Event* e, long index, double pitch, double velocity) {
        t_atom a[6] = {host_atom::make_sym(e ? e->cuename().c_str() : ""),
                       host_atom::make_long(index),
                       host_atom::make_float(now),
                       host_atom::make_float(c ? c->beatcum() : 0.0),
                       host_atom::make_float(pitch),
                       host_atom::make_float(velocity)};
        vala_outlet_anything(outlet, event, 6, a);
    };
    if (!c) return;
    if (di > 0 && i > 0 && !traced_notes.empty()) {
        for (float p : ending_pitches(traced_notes, c, d)) {
            // An end carries velocity 0 and the detected event's label and index.
            write(d, di, std::fabs(p) / 100.0, 0.0);
            remove_all(traced_notes, p);
        }
    }
    if (c->isEvent() && c->type() <= 1) {
        for (float p : c->pitch_list()) {
            if (p > 0) {
                write(c, i, p / 100.0, v);
                traced_notes.push_back(p);
            } else if (p < 0 && !contains(traced_notes, -p)) {
                write(c, i, p / 100.0, v);
                traced_notes.push_back(-p);
            }
        }
    } else if ((c->type() == 2 || c->type() == 4) && env && env->current_sub_event) {
        // Only the sub-event the environment is at is traced; there is no fallback to the first
        // one, as sub_event_pitches has.
        for (float p : env->current_sub_event->pitch_list()) {
            write(c, i, p / 100.0, v);
            traced_notes.push_back(p);
        }
    }
}

// ---------------------------------------------------------------- named receivers

namespace {

// The symbol of a text, from the few the thread sent last: a score sends the same words
// message after message, and the symbol table's look-up takes its lock and hashes the
// whole text. Symbols live as long as the process, so a kept one never dangles.
t_symbol* symbol_of(const std::string& text) {
    // A slot holds the last symbol that fell on it. For "start" the sum is 5 * 7 + 115 * 3 + 116 =
    // 496, and 496 % 16 is slot 0. Two texts on one slot just replace each other: the comparison
    // below decides, so a clash costs a look-up and not a wrong symbol.
    thread_local t_symbol* recent[16] = {};
    const std::size_t n = text.size();
    const auto first = static_cast<unsigned char>(n ? text[0] : 0);
    const auto last = static_cast<unsigned char>(n ? text[n - 1] : 0);
    t_symbol*& slot = recent[(n * 7 + first * 3 + last) % 16];
    // By the C text, as the table interns it.
    if (!slot || std::strcmp(slot->s_name, text.c_str()) != 0) slot = gensym(text.c_str());
    return slot;
}

// The text of a String or a Symb, borrowed: no copy is made of it.
const std::string& word_text(const TaggedValue& t, Kind::tag_t tag) {
    // The caller must have found a String or Symb tag: the casts are unchecked.
    return tag == StringName::tag ? static_cast<const StringValue&>(t).text()
                                  : static_cast<const SymbValue&>(t).text();
}

t_atom symbol_atom(t_symbol* s) {
    t_atom a;
    atom_setsym(&a, s);
    return a;
}

// Turns one score value into a Max atom. Booleans become 1 or 0, since Max has no atom type for
// them.
t_atom value_atom(const Value& v) {
    const TaggedValue& t = v;
    // Every number of every message passes here: its payload is read in place, with no
    // virtual read.
    switch (const Kind::tag_t tag = t.auto_tag()) {
    case IntName::tag:
        return host_atom::make_long(static_cast<const IntValue&>(t).val);
    case FloatName::tag:
        return host_atom::make_float(static_cast<const FloatValue&>(t).val);
    case StringName::tag:
    case SymbName::tag:
        return symbol_atom(symbol_of(word_text(t, tag)));
    case BoolName::tag:
        return host_atom::make_long(static_cast<const BoolValue&>(t).val ? 1 : 0);
    case TabName::tag:
        // The message is still sent, with a placeholder word where the tab would stand, so the
        // atoms after it keep their places.
        CORVALA_ERROR("Sending a multidimensional tab in a message is not yet implemented");
        return host_atom::make_sym("<multitab>");
    default:
        // Kinds with no atom of their own go out as one symbol holding their printed text.
        return host_atom::make_sym(t.get_string().c_str());
    }
}

std::string location_text(const yy::location& l) {
    if (l == noloc) return "(at unknown location)";
    std::ostringstream os;
    if (l.begin.line == l.end.line)
        os << "on line " << l.begin.line << ", chars " << l.begin.column << "-" << l.end.column;
    else
        os << "from line " << l.begin.line << " char  " << l.begin.column << " to line "
           << l.end.line << "-" << l.end.column;
    return os.str();
}

const char* host_error_name(t_max_err e) {
    switch (e) {
    case MAX_ERR_OUT_OF_MEM:
        return "Out of memory";
    case MAX_ERR_DUPLICATE:
        return "Duplicate";
    case MAX_ERR_INVALID_PTR:
        return "Invalid Pointer";
    case MAX_ERR_GENERIC:
        return "Generic error";
    default:
        return "unknown error";
    }
}

} // namespace

// Fills `out` with the receiver, the selector and the atoms of a score message. False means that
// there is nothing to deliver, and any report due has been made here, so the caller just returns.
bool corvala::message_vala2max(const message_t& m, host_message& out) {
    // The message's own values are read in place: a copy would cost an allocation for
    // every message sent. Only a host command's numbers are made into values here.
    std::optional<std::vector<Value>> from_numbers;
    // A message without values carries plain numbers in `args`; each becomes a float value, so
    // they share the path below.
    if (m.values.empty()) {
        from_numbers.emplace();
        for (double d : m.args)
            from_numbers->push_back(Value(FloatValue(d)));
    }
    // `from_numbers` is declared outside the branch so that this reference stays good to the end
    // of the function.
    const std::vector<Value>& args = from_numbers ? *from_numbers : m.values;
    size_t n = args.size();
    if (n == 0) {
        CORVALA_ERROR("Empty message %s", m.receiver.c_str());
        post_location(m.location);
        return false;
    }
    if (m.receiver.empty()) {
        error_location("Empty receiver in message", m.location);
        return false;
    }
    if (static_cast<long>(n) >= max_args_) {
        CORVALA_WARNING("Message with more than %d arguments (try to send it anyway)",
                        static_cast<int>(n));
        post_location(m.location);
        // Raising the limit keeps a long message sent again and again from warning each time: with
        // a limit of 100, a message of 100 values warns once and lifts it to 150. The message is
        // sent either way.
        max_args_ += 50;
    }
    out.atoms.clear();
    size_t first = 0;
    const TaggedValue& head = args[0];
    Kind::tag_t tag = head.auto_tag();
    // A leading word is the selector, and otherwise Max's own convention holds: ("note", 60) goes
    // as note with one atom, (60, 100) as a list, a lone 60 as an int.
    if (tag == StringName::tag || tag == SymbName::tag) {
        out.selector = symbol_of(word_text(head, tag));
        first = 1;
    } else {
        // Symbols live as long as the process: the usual ones are looked up once.
        static t_symbol* const int_symbol = gensym("int");
        static t_symbol* const float_symbol = gensym("float");
        static t_symbol* const list_symbol = gensym("list");
        // A lone boolean goes as an int, matching the atom value_atom makes of it. A lone value of
        // another kind goes as a list of one.
        out.selector = n > 1                                         ? list_symbol
                       : tag == IntName::tag || tag == BoolName::tag ? int_symbol
                       : tag == FloatName::tag                       ? float_symbol
                                                                     : list_symbol;
    }
    for (size_t i = first; i < n; ++i)
        out.atoms.push_back(value_atom(args[i]));
    // A score sends mostly to the same few receivers in a row: the last name's symbol is
    // kept by the thread, and only its binding is read anew.
    thread_local std::string last_receiver;
    thread_local t_symbol* last_symbol = nullptr;
    // The null test covers the thread's first message, when there is no last name to compare with.
    if (!last_symbol || m.receiver != last_receiver) {
        last_symbol = gensym(m.receiver.c_str());
        last_receiver = m.receiver;
    }
    // The symbol may be cached but its binding may not: receivers come and go as the patch is
    // edited. Null means that nothing in the patch has this name now.
    out.receiver = last_symbol->s_thing.load();
    if (out.receiver) return true;
    out.atoms.clear();
    // A missing receiver is reported only when the object's Warning setting is on and bad_receiver
    // answers true.
    if (host && host->Warning && bad_receiver(m.receiver)) {
        CORVALA_ERROR("Unable to forward to non-existing \"%s\"", m.receiver.c_str());
        error_location("Check your patch variables", m.location);
    }
    return false;
}

// Sends one score message to the receiver it names. message_vala2max prepares it, and a failure of
// the receiver's method is reported under the same two conditions as a missing receiver.
void corvala::deliver(const message_t& m) {
    // Its atoms keep their room from one message to the next; a receiver that sends to
    // this object again from inside the delivery gets a record of its own.
    thread_local host_message kept;
    thread_local bool kept_in_use = false;
    // Remembers whether the record was in use on entry. Only the outermost call clears the flag,
    // and as a destructor does it, early returns are covered.
    struct Use {
        bool nested;
        ~Use() {
            if (!nested) kept_in_use = false;
        }
    } use{kept_in_use};
    // Set after `use` has copied the old value; the other way round, the first call would already
    // look nested.
    kept_in_use = true;
    std::optional<host_message> own;
    host_message& hm = use.nested ? own.emplace() : kept;
    if (!message_vala2max(m, hm)) return;
    t_atom result;
    t_max_err err =
        object_method_typed(hm.receiver, hm.selector, static_cast<long>(hm.atoms.size()),
                            hm.atoms.empty() ? nullptr : hm.atoms.data(), &result);
    if (err == MAX_ERR_NONE) return;
    if (host && host->Warning && bad_receiver(m.receiver))
        CORVALA_ERROR("Unable to forward to \"%s\" (%s) %s.", m.receiver.c_str(),
                      host_error_name(err), location_text(m.location).c_str());
}

namespace {

// Short-form receive boxes ("r name") name the patch's receivers.
long myobject_iterator(std::vector<std::string>* names, t_object* box) {
    // Called by the patcher's `iterate` for each box. Returning 0 keeps the walk going, so boxes
    // of no interest return 0 as well.
    if (!isnewex(box)) return 0;
    t_object* o = jbox_get_object(box);
    t_object* field = jbox_get_textfield(box);
    if (!o || o == box || !field) return 0;
    char* text = nullptr;
    long size = 0;
    // Diagnostics go to standard error: a command-line host writes its output on standard
    // output.
    std::cerr << "myobject_iterator: getting sym_getptr" << std::endl;
    // `getptr` lends the field's own text, hence the copy right after it and no freeing.
    object_method(field, gensym("getptr"), &text, &size);
    std::string t = text ? std::string(text) : std::string();
    if (t.size() >= 4 && t[0] == 'r' && t[1] == ' ') {
        std::string name = t.substr(2);
        post_on_reporting_objectf("receive: %s", name.c_str());
        names->push_back(name);
    }
    return 0;
}

} // namespace

void corvala::corvala_get_patch_receivers_really() {
    // Per object: one object's walk must not replace the names another one sends.
    receivers_.clear();
    OscManager* m = osc_manager();
    // The names are sent only to an editor, so without a link the patch is not walked.
    if (!host || !m || m->links().empty()) return;
    t_object* patcher = nullptr;
    // "#P" is the key under which Max keeps the patcher that holds an object.
    const t_max_err found = object_obex_lookup(host, gensym("#P"), &patcher);
    std::cerr << "corvala_get_patch_receivers: get patcher: " << static_cast<long>(found)
              << std::endl;
    if (patcher) {
        // PI_DEEP takes the walk into subpatchers, and `receivers_` is handed to the callback as
        // its first argument.
        long result = 0;
        object_method(patcher, gensym("iterate"), myobject_iterator, &receivers_,
                      PI_WANTBOX | PI_DEEP, &result);
    }
    post_on_reporting_objectf("Sending %lu receivers name to Vistrel.",
                              static_cast<unsigned long>(receivers_.size()));
    m->send_vist_mess("patch_receivers", receivers_);
}

// Accepts exactly one symbol. A first atom of another type is reported; a symbol followed by more
// atoms is ignored.
void corvala::add_completion_string(int argc, t_atom* argv) {
    if (argc <= 0) return;
    if (argv[0].a_type != A_SYM) {
        CORVALA_ERROR("Problem in add_completion_string");
        return;
    }
    if (argc == 1) corvala_callback::corvala_add_completion_string(argv[0].a_w.w_sym->s_name);
}

// ---------------------------------------------------------------- signal and MIDI input

namespace {
// Pairs a host leaves on the MIDI input between two alignment steps; an input nobody polls
// must not grow without bound.
constexpr size_t max_pending_midi = 1024;
} // namespace

// Takes in the values that arrive on an inlet. Audio features and the like replace the previous
// ones and step the alignment at once, while MIDI notes pile up until the poll clock steps it. The
// answer is true even for a refused list, since the message has been dealt with.
bool corvala::CbMethodResort(int inlet, std::vector<float>& obs) {
    AbstractCorvAlign* a = aligner();
    CorvAlign* c = corv_align();
    bool midi = c && c->MIDI_input() == inlet;
    // A MIDI list is one note, pitch and velocity: any other is refused whole, or its
    // first pair would be taken for a note and the rest joined to the next one.
    if (midi && MidiObservation::refuse_list(obs)) return true;
    {
        // The alignment reads the table under the same lock.
        ProtectEnv hold(global_environment());
        // Before an aligner exists the values go to this object's own table; `observation` chooses
        // between the two in the same way.
        std::vector<float>& entry = a ? a->get_rt_obs(inlet) : observations_[inlet];
        if (midi) {
            // Notes wait for the poll clock's step, which reads every pair left since the
            // previous one: a second note before the tick is not lost.
            entry.insert(entry.end(), obs.begin(), obs.end());
            // The oldest values go first: with 1026 waiting, the first two are erased. The limit
            // is even and the list holds pairs, so a cut falls between two notes.
            if (entry.size() > max_pending_midi)
                entry.erase(entry.begin(),
                            entry.begin() + static_cast<long>(entry.size() - max_pending_midi));
        } else {
            entry = obs;
        }
    }
    // Run after the block above has released the environment's lock.
    if (!midi) alignment_step();
    return true;
}

// Points into the live table and makes no copy. Null is possible only without an aligner, for an
// inlet that has received nothing.
const std::vector<float>* corvala::observation(int inlet) const {
    AbstractCorvAlign* a = aligner();
    if (a) return &a->get_rt_obs(inlet);
    auto it = observations_.find(inlet);
    return it == observations_.end() ? nullptr : &it->second;
}

double corvala::period_ms() const {
    double p = get_periodms();
    // Without a period from the core, one is worked out from the hop at 44100 Hz: 512 samples give
    // about 11.6 ms.
    return p > 0 ? p : static_cast<double>(analysis_hop) / 44100.0 * 1000.0;
}

void corvala::alignment_step() {
    corvala_doit(0, nullptr);
}

// Whether MIDI is the sole inlet. With another inlet beside it, the poll clock is not armed by the
// functions below.
bool corvala::midi_only() const {
    return layout.has_inlet("MIDI") && layout.inlet_names.size() == 1;
}

void corvala::midi_poll_restart() {
    if (!host || !host->midi_clock || !midi_only()) return;
    // Takes back a pending tick first, so that the next one comes a full period from now.
    clock_unset(host->midi_clock);
    clock_fdelay(host->midi_clock, period_ms());
}

void corvala::midi_poll_stop() {
    // Tests for a MIDI inlet rather than a MIDI-only object: unsetting a clock that is not armed
    // does no harm in Max.
    if (host && host->midi_clock && layout.has_inlet("MIDI")) clock_unset(host->midi_clock);
}

void corvala::midi_poll_start() {
    if (!host || !host->midi_clock || !midi_only()) return;
    std::vector<float> none;
    // An empty list adds no note. The number 0 is the MIDI inlet, since midi_only has shown that
    // there is no other.
    CbMethodResort(0, none);
    clock_fdelay(host->midi_clock, period_ms());
}

// ---------------------------------------------------------------- score files

namespace {

// One value for the whole process: changing it alters the wait of each object.
double settle_ms = 1000.0;

// An empty word counts as off, so a sync command without an argument stops the syncing.
bool is_off_word(const std::string& s) {
    return s.empty() || s == "off" || s == "OFF" || s == "Off";
}

bool is_on_word(const std::string& s) {
    return s == "on" || s == "ON" || s == "On";
}

} // namespace

void corvala::set_settle_period(double ms) {
    // Zero, a negative number and NaN all fail the test and give 1 ms.
    settle_ms = ms > 0 ? ms : 1.0;
}

double corvala::settle_period() {
    return settle_ms;
}

// The host's search takes names of a bounded size; an absolute path of any length is
// taken as it is, and a longer name is refused rather than cut.
std::string corvala::locate(const std::string& name, t_fourcc type, bool any_type, short* path,
                            std::string* found_name) const {
    *path = 0;
    // An absolute path skips the host's search and its type filter; it need only be a regular
    // file. On any failure the answer is empty and `*path` stays 0.
    if (!name.empty() && name[0] == '/') {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(name, ec)) return "";
        std::filesystem::path p(name);
        *path = host_path::id_of(p.parent_path().string());
        if (found_name) *found_name = p.filename().string();
        return name;
    }
    // The limit includes the terminator, so the longest accepted name is one character shorter.
    if (name.empty() || name.size() >= static_cast<size_t>(MAX_FILENAME_CHARS)) {
        if (!name.empty())
            CORVALA_ERROR("%s - File name too long (%zu characters, at most %ld): %.64s...",
                          thisName(), name.size(), MAX_FILENAME_CHARS - 1, name.c_str());
        return "";
    }
    // Zero-filled, so the copied name is terminated. The search reads the wanted name from this
    // buffer and leaves the found one in it, which is what `found_name` gets.
    std::vector<char> buffer(static_cast<size_t>(MAX_PATH_CHARS), '\0');
    std::copy(name.begin(), name.end(), buffer.begin());
    short vol = 0;
    t_fourcc found = 0;
    // With `any_type` an empty filter list is passed, which lets files of all types through.
    short err = any_type ? locatefile_extended(buffer.data(), &vol, &found, nullptr, 0)
                         : locatefile_extended(buffer.data(), &vol, &found, &type, 1);
    if (err != 0) return "";
    std::vector<char> full(static_cast<size_t>(MAX_PATH_CHARS), '\0');
    if (path_toabsolutesystempath(vol, buffer.data(), full.data()) != 0) return "";
    *path = vol;
    if (found_name) *found_name = buffer.data();
    return full.data();
}

// Replaces the score's watcher; the old one is stopped before it is freed. The watchers of the
// included files are then rebuilt, which relies on `host->file_watcher` being set by now.
void corvala::make_watcher(short path, const std::string& name, bool start) {
    if (!host) return;
    if (host->file_watcher) {
        filewatcher_stop(host->file_watcher);
        object_free(host->file_watcher);
        host->file_watcher = nullptr;
    }
    host->file_watcher = filewatcher_new(&host->header.z_ob, path, name.c_str());
    if (host->file_watcher && start) filewatcher_start(host->file_watcher);
    watch_included_files();
}

bool corvala::score_watcher_runs() const {
    return host && host->file_watcher && host->autowatch;
}

void corvala::drop_included_watchers() {
    std::vector<t_object*> watchers;
    {
        std::lock_guard<std::mutex> hold(settle_lock_);
        // Swapped out under the lock, then stopped and freed without it, so that host calls do not
        // run while settle_tick waits for the lock.
        watchers.swap(included_watchers_);
        included_watched_.clear();
    }
    for (t_object* w : watchers) {
        filewatcher_stop(w);
        object_free(w);
    }
}

// Rebuilds the watchers of the files the score includes. The new lists are made in local variables
// and put in place together at the end, under the lock, since settle_tick reads both.
void corvala::watch_included_files() {
    drop_included_watchers();
    if (!host || !host->file_watcher) return;
    const file_state score = look(score_file_);
    std::vector<t_object*> watchers;
    std::vector<std::string> watched;
    for (const std::string& p : included_files()) {
        std::error_code ec;
        const std::filesystem::path file = std::filesystem::absolute(p, ec);
        if (ec) continue;
        const file_state s = look(file.string());
        // The score file is watched already, whatever path reached it.
        if (!s.exists || (score.exists && s.inode == score.inode)) continue;
        // A file included twice gets one watcher.
        if (std::find(watched.begin(), watched.end(), file.string()) != watched.end()) continue;
        const short folder = host_path::id_of(file.parent_path().string());
        if (folder == 0) continue;
        t_object* w = filewatcher_new(&host->header.z_ob, folder, file.filename().c_str());
        if (!w) continue;
        // Without autowatch the watchers are made but left idle, for set_included_watching to
        // start later.
        if (host->autowatch) filewatcher_start(w);
        watchers.push_back(w);
        watched.push_back(file.string());
    }
    std::lock_guard<std::mutex> hold(settle_lock_);
    included_watchers_ = std::move(watchers);
    included_watched_ = std::move(watched);
}

void corvala::set_included_watching(bool on) {
    std::vector<t_object*> watchers;
    {
        std::lock_guard<std::mutex> hold(settle_lock_);
        // The pointers are copied under the lock and used outside it, as in
        // drop_included_watchers.
        watchers = included_watchers_;
    }
    for (t_object* w : watchers)
        on ? filewatcher_start(w) : filewatcher_stop(w);
}

std::vector<std::string> corvala::watched_included_files() const {
    std::lock_guard<std::mutex> hold(settle_lock_);
    return included_watched_;
}

// Loads a score named by a symbol or, without an argument, chosen in a dialog. Then the editor is
// told, the score parsed and its watcher replaced, in that order.
void corvala::LoadScore(long argc, t_atom* argv) {
    if (argc > 1) {
        CORVALA_ERROR("%s - Score/Read commands accept one or no argument as the path of the "
                      "score file!",
                      thisName());
        return;
    }
    if (argc == 1 && argv[0].a_type != A_SYM) {
        CORVALA_ERROR("%s - Score/Read commands take the path of the score file as a symbol!",
                      thisName());
        return;
    }
    // Stopped before the file is looked for, so a name that is not found, or a dialog that is
    // cancelled, still ends the run in progress.
    corvala_transport::corvala_stop(false);
    std::string path;
    std::string found_name;
    short vol = 0;
    if (argc == 1) {
        std::string name = argv[0].a_w.w_sym->s_name;
        path = locate(name, FOUR_CHAR_CODE("TEXT"), false, &vol, &found_name);
        if (path.empty()) {
            CORVALA_ERROR("%s - Score file %s not found. Make sure path or file preference is "
                          "correct.",
                          thisName(), name.c_str());
            return;
        }
    } else {
        open_promptset("Choose an Corvala score to open");
        std::vector<char> buffer(static_cast<size_t>(MAX_PATH_CHARS), '\0');
        t_fourcc type = 0;
        t_fourcc types[1] = {FOUR_CHAR_CODE("TEXT")};
        if (open_dialog(buffer.data(), &vol, &type, types, 1) != 0) return;
        std::vector<char> full(static_cast<size_t>(MAX_PATH_CHARS), '\0');
        if (path_toabsolutesystempath(vol, buffer.data(), full.data()) != 0) return;
        path = full.data();
        found_name = buffer.data();
    }
    // The editor is told first, so that it follows the load whether the score parses or not.
    send_vist_mess("loadscore", path);
    ScoreParsingFull(path, true, false);
    // Kept whatever the parsing gave, so that ReloadScore and the watcher can pick the file up
    // again once it has been corrected.
    score_file_ = path;
    make_watcher(vol, found_name, host && host->autowatch);
}

void corvala::ReloadScore() {
    // The core's path comes first; the file last asked for stands in when the core has none.
    std::string path = !score_path().empty() ? score_path() : score_file_;
    if (path.empty()) {
        CORVALA_ERROR("%s - Reload what? You must first load a score to be able to reload it... !",
                      thisName());
        return;
    }
    ScoreParsingFull(path, true);
    // The reloaded score may include other files than before.
    if (host && host->file_watcher) watch_included_files();
}

// Parses a score ahead of time and files it under a name. It is refused while processes of the
// running score are alive.
void corvala::preloadScore(int argc, t_atom* argv) {
    t_object* me = host ? &host->header.z_ob : nullptr;
    if (GlobalEnvironment* env = global_environment(); env && env->live_count() > 0) {
        object_error(me, "Preloading scores while there are running processes is PROHIBITED! "
                         "'stop' and try again...");
        return;
    }
    if (argc != 2 || argv[1].a_type != A_SYM) {
        object_error(me, "Invalid syntax! Preload takes two symbols as name and filename.");
        return;
    }
    // A number may serve as the name: 3 gives "3" and 1.5 gives "1.5". corvala_start writes its
    // argument the same way, so the two match.
    std::string name;
    if (argv[0].a_type == A_SYM) {
        name = argv[0].a_w.w_sym->s_name;
    } else if (argv[0].a_type == A_LONG) {
        name = std::to_string(argv[0].a_w.w_long);
    } else if (argv[0].a_type == A_FLOAT) {
        std::ostringstream os;
        os << argv[0].a_w.w_float;
        name = os.str();
    }
    std::string file = argv[1].a_w.w_sym->s_name;
    short vol = 0;
    std::string path = locate(file, FOUR_CHAR_CODE("TEXT"), false, &vol, nullptr);
    if (path.empty()) {
        object_error(me, "Score file %s not found. Make sure path or file preference is correct.",
                     file.c_str());
        return;
    }
    corvala_score::preloadScore(path, name);
}

std::string corvala::GetFullFilePath(const std::string& name) {
    short vol = 0;
    std::string path = locate(name, FOUR_CHAR_CODE("TEXT"), false, &vol, nullptr);
    if (path.empty())
        CORVALA_ERROR("%s - Score file %s not found. Make sure path or file preference is "
                      "correct.",
                      thisName(), name.c_str());
    return path;
}

// Type 0 searches files of any type. A file that is not found gives back the name as it came,
// where GetFullFilePath gives an empty text.
std::string corvala::MaxLocateFile(unsigned type, const std::string& name) const {
    short vol = 0;
    std::string path = locate(name, type, type == 0, &vol, nullptr);
    if (path.empty()) {
        CORVALA_ERROR("%s - Score file %s not found. Make sure path or file preference is "
                      "correct.",
                      thisName(), name.c_str());
        return name;
    }
    return path;
}

std::string corvala::MaxLocatePatch() const {
    if (!host) return "";
    t_object* patcher = nullptr;
    object_obex_lookup(host, gensym("#P"), &patcher);
    // Outside a patcher there is no path to give, and the answer is empty.
    if (!patcher) return "";
    t_symbol* path = jpatcher_get_filepath(patcher);
    return path ? path->s_name : "";
}

// Takes an off word, an on word or a file name. The on word looks up the current score and calls
// this function again with its path, so the watcher is set up in one place, the last branch.
void corvala::corvala_filewatcher_start(const std::string& arg) {
    if (!host) return;
    if (is_off_word(arg)) {
        if (host->file_watcher) {
            filewatcher_stop(host->file_watcher);
            object_free(host->file_watcher);
            host->file_watcher = nullptr;
        }
        drop_included_watchers();
        host->autowatch = 0;
        CORVALA_WARNING("Stop syncing source file");
        return;
    }
    if (is_on_word(arg)) {
        std::string path = !score_path().empty() ? score_path() : score_file_;
        if (path.empty()) {
            CORVALA_ERROR("Cannot sync unspecified score");
            return;
        }
        // A score whose own path reads as an on word would send this function round for ever.
        if (is_on_word(path)) return;
        corvala_filewatcher_start(path);
        return;
    }
    short vol = 0;
    std::string found_name;
    std::string path = locate(arg, FOUR_CHAR_CODE("TEXT"), false, &vol, &found_name);
    if (path.empty()) {
        CORVALA_ERROR("Score file %s not found. No File Watcher initiated!", arg.c_str());
        return;
    }
    score_file_ = path;
    // Set before make_watcher, which rebuilds the included files' watchers and starts them only
    // when autowatch is on.
    host->autowatch = 1;
    make_watcher(vol, found_name, true);
}

// What is compared to tell whether a file changed. A file that cannot be looked at gives the
// default state, which callers read as missing.
corvala::file_state corvala::look(const std::string& path) {
    file_state s;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return s;
    s.exists = true;
    // In nanoseconds, so that two saves within the same second still differ where the file system
    // records it.
    s.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    s.size = static_cast<long long>(st.st_size);
    s.inode = static_cast<unsigned long long>(st.st_ino);
    return s;
}

// The score's state comes first, and settle_tick relies on that. The caller must hold
// settle_lock_, since the list of included files is read here without taking it.
std::vector<corvala::file_state> corvala::look_at_watched() const {
    std::vector<file_state> states{look(score_file_)};
    for (const std::string& p : included_watched_)
        states.push_back(look(p));
    return states;
}

// A save may truncate then write, or pause half-way: the score is read again only once
// every watched file has stayed the same for a whole settle period, and one burst of
// changes, in any of them, reads it once.
void corvala::file_changed(const std::string& changed) {
    // Without a clock there is no waiting: the score is read again at once.
    if (!host || !host->settle_clock) {
        ReloadScore();
        return;
    }
    {
        std::lock_guard<std::mutex> hold(settle_lock_);
        // An empty name stands for the score itself.
        const std::string& file = changed.empty() ? score_file_ : changed;
        if (std::find(settle_changed_.begin(), settle_changed_.end(), file) ==
            settle_changed_.end())
            settle_changed_.push_back(file);
        settling_ = look_at_watched();
        settle_pending_ = true;
    }
    // Each change starts the wait anew: with a period of 1000 ms, changes at 0 and 600 ms are
    // looked at once, at 1600 ms.
    clock_unset(host->settle_clock);
    clock_fdelay(host->settle_clock, settle_ms);
}

// The settle clock's step. True tells the caller that the files have come to rest and the score
// may be read again; false means that nothing was pending or that the clock was armed for another
// period.
bool corvala::settle_tick() {
    if (!host) return false;
    std::lock_guard<std::mutex> hold(settle_lock_);
    if (!settle_pending_) return false;
    std::vector<file_state> now = look_at_watched();
    // Half-written: the score, or a file that changed, is missing or still empty.
    bool half_written = !now.front().exists || now.front().size == 0;
    for (const std::string& file : settle_changed_) {
        const file_state s = look(file);
        half_written = half_written || !s.exists || s.size == 0;
    }
    // A writer still holding a file it wrote may only be pausing: wait for its close.
    if (host->file_watcher && filewatcher_being_written(host->file_watcher)) half_written = true;
    for (t_object* w : included_watchers_)
        half_written = half_written || filewatcher_being_written(w);
    // Whatever changed since the last look becomes the new base, so the files must be still for a
    // full period after it. A half-written file waits on even when nothing moves.
    if (now != settling_ || half_written) {
        settling_ = std::move(now);
        clock_fdelay(host->settle_clock, settle_ms);
        return false;
    }
    // Both are reset under the lock, so the next change opens a burst of its own.
    settle_pending_ = false;
    settle_changed_.clear();
    return true;
}

// ---------------------------------------------------------------- host-side commands

const char* corvala::max6_atom_type_to_string(long type) {
    switch (type) {
    case 0:
        return "no atom at all";
    case 1:
        return "int";
    case 2:
        return "float";
    case 3:
        return "symbol";
    case 4:
        return "object";
    case 5:
        return "zero-initialized long";
    case 6:
        return "zero initialized float";
    case 7:
        return "empty initialized symbol";
    case 8:
        return "array";
    case 9:
        return "cannot typecheck arg";
    case 10:
        return "semicolon";
    case 11:
        return "comma";
    case 12:
    case 13:
        return "dollar";
    case 14:
        return "arrayBack";
    case 65:
    case 66:
    case 67:
    case 68:
        return "special method declaration";
    default:
        return "unknown Max6 type (?)";
    }
}

void corvala::corvala_start(int argc, t_atom* argv) {
    if (argc <= 0) {
        corvala_transport::corvala_start("");
        return;
    }
    if (argc > 1) {
        CORVALA_ERROR("%s - Invalid syntax! Start accepts a preloaded score symbol.", thisName());
        return;
    }
    // The name is built as preloadScore builds it, so a score preloaded under the number 3 starts
    // with the number 3.
    std::ostringstream name;
    switch (argv[0].a_type) {
    case A_SYM:
        name << argv[0].a_w.w_sym->s_name;
        break;
    case A_LONG:
        name << argv[0].a_w.w_long;
        break;
    case A_FLOAT:
        name << argv[0].a_w.w_float;
        break;
    default:
        CORVALA_ERROR("%s - Score symbol \"%s\" does not exist in preloads!", thisName(), "");
        return;
    }
    corvala_transport::corvala_start(name.str());
}

void corvala::corvala_stop() {
    corvala_transport::corvala_stop(true);
}

// Sets the list of harmonics. An atom that is not a number is reported and left out, and the
// others are still used: 1, foo, 3 gives the list 1, 3.
void corvala::harmlist_set(int argc, t_atom* argv) {
    if (argc <= 0) {
        CORVALA_ERROR("%s - harmlist should contain list of harmonics!", thisName());
        return;
    }
    std::vector<double> list;
    for (int i = 0; i < argc; ++i) {
        if (argv[i].a_type == A_FLOAT)
            list.push_back(argv[i].a_w.w_float);
        else if (argv[i].a_type == A_LONG)
            list.push_back(static_cast<double>(static_cast<float>(argv[i].a_w.w_long)));
        else
            CORVALA_ERROR("%s- No method for anything rather than INT or FLOAT for harmlist!",
                          thisName());
    }
    corvala_listening::harmlist_set(list);
}

void corvala::calibrate_set(int argc, t_atom* argv) {
    t_object* me = host ? &host->header.z_ob : nullptr;
    if (!layout.has_inlet("KL")) {
        object_error(me, "Calibration ONLY with Audio input. Not audio input defined!");
        return;
    }
    if (argc <= 0) {
        object_error(me, "Calibration message syntax: 1/0 (for on/off) + (optional) MIDI Pitch "
                         "Reference");
        return;
    }
    long on = static_cast<long>(atom_getlong(&argv[0]));
    long pitch = 69;
    if (argc >= 2) {
        if (argv[1].a_type != A_LONG && argv[1].a_type != A_FLOAT) {
            object_error(me, "Calibration accepts a reference MIDI pitch number!");
            return;
        }
        pitch = static_cast<long>(atom_getlong(&argv[1]));
    }
    // The first argument tells the core whether a pitch was given: 1 when it was not, else the
    // number of atoms received.
    corvala_listening::calibrate_set(argc >= 2 ? static_cast<int>(argc) : 1, static_cast<int>(on),
                                     static_cast<int>(pitch));
}

// Reports a calibration value as four floats on MAIN, the value first and zeros after it. The
// analysis thread calls it, which is why the destructor stops the audio first.
void corvala::corvala_doit_calibration(float value) {
    int main = layout.outlet("MAIN");
    t_atom a[4] = {host_atom::make_float(value), host_atom::make_float(0.0),
                   host_atom::make_float(0.0), host_atom::make_float(0.0)};
    vala_outlet_anything(main, gensym("calibration"), 4, a);
}

void corvala::tempo_inputset(double v) {
    // Written as a negation so that NaN is refused along with zero and negative numbers.
    if (!(v > 0.0)) {
        CORVALA_ERROR("%s - Tempo should be greater than 0.0!", thisName());
        return;
    }
    if (!hasValidScore()) {
        CORVALA_ERROR("%s - No score loaded - Tempo update is ignored.", thisName());
        return;
    }
    corvala_listening::tempo_inputset(v);
    int tempo = layout.outlet("TEMPO");
    // The outlet gets the tempo the environment now holds, read back after the change, rather than
    // the number that came in.
    if (GlobalEnvironment* env = global_environment(); env && tempo >= 0)
        vala_outlet_float(tempo, env->get_tempo_bpm());
}

// Changes the tempo by a coefficient and reports the outcome as tempo_inputset does, but without
// asking for a loaded score.
void corvala::tempo_coef_inputset(double v) {
    if (!(v > 0.0)) {
        CORVALA_ERROR("%s - Tempo coef should be greater than 0.0!", thisName());
        return;
    }
    corvala_listening::tempo_coef_inputset(v);
    int tempo = layout.outlet("TEMPO");
    if (GlobalEnvironment* env = global_environment(); env && tempo >= 0)
        vala_outlet_float(tempo, env->get_tempo_bpm());
}

namespace {

// Turns a symbol, float or int atom into a score value. For any other type the answer is false and
// `out` is left as it was.
bool atom_value(const t_atom& a, Value& out) {
    switch (a.a_type) {
    case A_SYM:
        out = Value(StringValue(std::make_shared<std::string>(a.a_w.w_sym->s_name)));
        return true;
    case A_FLOAT:
        out = Value(FloatValue(a.a_w.w_float));
        return true;
    case A_LONG:
        out = Value(IntValue(static_cast<long>(a.a_w.w_long)));
        return true;
    default:
        return false;
    }
}

} // namespace

// Sets a score variable from a Max message: the name, then one value or several. "x 5" gives x the
// integer 5, and "x 1 2 3" gives it a tab of three.
void corvala::set_user_variables(int argc, t_atom* argv) {
    if (argc < 2) {
        CORVALA_ERROR("Max message 'set_user_variables': not enough argument");
        return;
    }
    if (argv[0].a_type != A_SYM) {
        CORVALA_ERROR("Max message 'set_user_variables': bad argument (first argument must be a "
                      "symbol: the variable name)");
        return;
    }
    std::string name = argv[0].a_w.w_sym->s_name;
    Value value;
    if (argc == 2) {
        if (!atom_value(argv[1], value)) {
            CORVALA_ERROR("Max message 'set_user_variables': second argument must be numeric or "
                          "string (received %s)",
                          max6_atom_type_to_string(argv[1].a_type));
            return;
        }
    } else {
        auto elements = std::make_shared<data_tab_t>();
        for (int i = 1; i < argc; ++i) {
            Value v;
            if (!atom_value(argv[i], v)) {
                CORVALA_ERROR("Max message 'set_user_variables': argument %i must be numeric or "
                              "string (received %s)",
                              i, max6_atom_type_to_string(argv[i].a_type));
                // One bad element gives up the whole message before anything is assigned, so the
                // variable keeps its old value.
                return;
            }
            elements->push_back(v);
        }
        value = Value(TabValue(elements));
    }
    corvala_execution_context::set_user_variables(name, value);
}

void corvala::corvala_analysisParameters(int argc, t_atom* argv) {
    // Answers -1 for an argument that is missing or not a number; floats lose their fraction.
    auto number = [&](int i) -> long {
        if (i >= argc) return -1;
        if (argv[i].a_type == A_LONG) return static_cast<long>(argv[i].a_w.w_long);
        if (argv[i].a_type == A_FLOAT) return static_cast<long>(argv[i].a_w.w_float);
        return -1;
    };
    long window = argc >= 1 ? number(0) : -1;
    long hop = argc == 2 ? number(1) : -1;
    corvala_audio::corvala_analysisParameters(window, hop);
    // Only a positive number replaces the value kept here: 2048 alone changes the window and
    // leaves the hop, from which period_ms may work out its period.
    if (window > 0) analysis_window = window;
    if (hop > 0) analysis_hop = hop;
}

void corvala::OpenScore(int n) {
    // The depth is passed back as it stands, just as OpenScoreDepth passes back the switch: one
    // core call sets both.
    set_open_score(n > 0, open_score_depth());
}

void corvala::OpenScoreDepth(int n) {
    if (n >= 1) {
        set_open_score(open_score(), n);
        post_on_reporting_objectf("OpenScore Depth is set to %i", n);
    } else {
        CORVALA_ERROR("OpenScore Depth should be an integer greater than 1!");
    }
}

// ---------------------------------------------------------------- the companion editor

std::vector<std::string> corvala::editor_arguments() const {
    std::vector<std::string> args;
    if (hasValidScore()) {
        // The flag tells the editor whether the score in use is a preloaded one; the path follows
        // it in both cases.
        args.push_back(PreloadedMode() ? "--startpreloaded" : "--score");
        args.push_back(!score_path().empty() ? score_path() : score_file_);
    }
    if (!preloaded_names().empty()) {
        // Exactly two arguments follow for each preload, its name and its path;
        // corvala_vistrelOpenClose counts on that when it quotes the line.
        args.push_back("--preload");
        for (const std::string& name : preloaded_names()) {
            args.push_back(name);
            args.push_back(preloaded_path(name));
        }
    }
    auto number = [](t_atom_long n) { return std::to_string(n); };
    t_atom_long x = host ? host->vistrelpos[0] : 100;
    t_atom_long y = host ? host->vistrelpos[1] : 100;
    args.insert(args.end(), {"-x", number(x), "-y", number(y)});
    args.insert(args.end(), {"-W", number(host ? host->vistrel_width : 1024), "-H",
                             number(host ? host->vistrel_height : 768)});
    // The port the editor sends to is the one this object receives on.
    args.insert(args.end(), {"--sendport", number(host ? host->IncomingOscPort : 0)});
    // The outgoing port of the first editor link, which the editor receives on.
    t_atom_long remote =
        host && host->vistrelconf[1].a_type == A_LONG ? host->vistrelconf[1].a_w.w_long : 6789;
    if (OscManager* m = osc_manager()) {
        // The links belong to the OSC side, so the manager's lock is held while the first one's
        // port is read. A live link wins over the configured port.
        OscLockHold hold(*m);
        if (!m->links().empty()) remote = m->links().front()->remote_port;
    }
    args.insert(args.end(), {"--receiveport", number(remote)});
    args.push_back(host && !host->vistrelpanel ? "--hidetoppanel" : "--showtoppanel");
    return args;
}

namespace {

// The editor is a program the user installed: it is looked for in the folder the
// CORVALA_EDITOR_PATH setting names, then where the system keeps applications, never in
// the search path, which holds the folders scores come from: anyone who hands over a
// score could otherwise have a program of theirs named like the editor run by a double
// click.
std::string installed_editor() {
    std::vector<std::string> folders;
    if (const char* configured = std::getenv("CORVALA_EDITOR_PATH"); configured && *configured)
        folders.emplace_back(configured);
    for (const char* system : {"/Applications", "/opt/Vistrel", "/usr/local/bin", "/usr/bin"})
        folders.emplace_back(system);
    for (const std::string& folder : folders) {
        // With an error code, a folder that does not exist makes the tests false instead of
        // throwing.
        std::error_code ec;
        const std::filesystem::path bundle = std::filesystem::path(folder) / "Vistrel.app";
        if (std::filesystem::is_directory(bundle, ec)) return bundle.string();
        // Within one folder the application bundle is preferred; a plain program must also be
        // executable by this user.
        const std::filesystem::path program = std::filesystem::path(folder) / "Vistrel";
        if (std::filesystem::is_regular_file(program, ec) && ::access(program.c_str(), X_OK) == 0)
            return program.string();
    }
    return {};
}

} // namespace

// Closes (0) or starts (1) the editor. Answers 0 once it is started, 1 after a quit message or a
// failed start, 1000 when no editor is installed and -1 for another mode.
long corvala::corvala_vistrelOpenClose(int mode) {
    if (mode == 0) {
        send_vist_mess("quit", std::string());
        return 1;
    }
    if (mode != 1) return -1;
    std::string app = installed_editor();
    if (app.empty()) return 1000;
    std::error_code ec;
    // A bundle is a folder: what can be started is the program inside it.
    if (std::filesystem::is_directory(app, ec)) app += "/Contents/MacOS/Vistrel";
    std::vector<std::string> argv{app};
    std::vector<std::string> rest = editor_arguments();
    argv.insert(argv.end(), rest.begin(), rest.end());
    // The posted line shows the paths in double quotes, so that one holding blanks reads
    // as one argument; the program itself gets them as they are.
    std::string line = "\"" + app + "\"";
    const std::size_t preloads = preloaded_names().size();
    std::size_t pairs_left = 0;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const std::string& previous = i > 0 ? rest[i - 1] : std::string();
        bool path = previous == "--score" || previous == "--startpreloaded";
        // Counts down through the arguments after `--preload`, where names and paths alternate:
        // with two preloads the count runs 4, 3, 2, 1 and the odd ones are the paths. As this is
        // tested first, a preload named like a flag is not taken for one.
        if (pairs_left > 0) {
            path = pairs_left % 2 == 1;
            --pairs_left;
        } else if (rest[i] == "--preload") {
            pairs_left = 2 * preloads;
        }
        line += path ? " \"" + rest[i] + "\"" : " " + rest[i];
    }
    post_on_reporting_objectf("%s", line.c_str());
    std::string why;
    if (!spawn_detached(argv, why)) {
        CORVALA_ERROR("%s - Could not start the editor %s: %s", thisName(), app.c_str(),
                      why.c_str());
        return 1;
    }
    return 0;
}

namespace {

// Accepts three spellings of a word given in lower case: open, Open and OPEN, but not oPEN. The
// word must not be empty, as its first letter is changed.
bool is_word(const std::string& s, const char* lower) {
    std::string cap = lower;
    cap[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(cap[0])));
    std::string up = lower;
    for (char& c : up)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s == lower || s == cap || s == up;
}

} // namespace

// The configuration is kept where the attributes show it, and the link switched.
void corvala::editor_link_set(const std::string& text, t_atom_long remote, t_atom_long receive) {
    if (host) {
        // On and off move only the switch and leave the remote host as it was; any other text is
        // that host's name. The ports are stored in both cases.
        if (is_word(text, "on") || is_word(text, "off")) {
            host->vistrelcomm = is_word(text, "on") ? 1 : 0;
        } else {
            host->vistrelconf[0] = host_atom::make_sym(text.c_str());
        }
        host->vistrelconf[1] = host_atom::make_long(remote);
        host->IncomingOscPort = receive;
    }
    corvala_vistrelOnOff(text, static_cast<int>(remote), static_cast<int>(receive));
}

// Reads the editor's setup message: a word or host name, then an optional second word or one or
// two ports. "localhost 7000" links to port 7000 and receives on 5678, the default. Answers 0 when
// the message is taken, and -1 with the expected form when it is refused.
long corvala::corvala_vistrelSetup(int argc, t_atom* argv) {
    auto refuse = [] {
        CORVALA_ERROR("Vistrel Configuration: remote_host (string), remote_port (int), "
                      "port_receive (int)");
        return -1L;
    };
    if (argc <= 0 || argv[0].a_type != A_SYM) return refuse();
    std::string t = argv[0].a_w.w_sym->s_name;
    // Opens or closes the editor for those words and takes any other word as a link setting.
    // `switching` says whether the link goes on or off with the editor.
    auto act = [&](const std::string& word, bool switching) {
        if (is_word(word, "open")) {
            corvala_vistrelOpenClose(1);
            if (switching) editor_link_set("on", 6789, 5678);
        } else if (is_word(word, "close")) {
            corvala_vistrelOpenClose(0);
            if (switching) editor_link_set("off", 6789, 5678);
        } else {
            editor_link_set(word, 6789, 5678);
        }
    };
    if (argc == 1) {
        act(t, true);
        return 0;
    }
    if (argv[1].a_type == A_SYM) {
        act(t, true);
        // The second word opens or closes the editor without switching the link, which the first
        // word has just set: "localhost open" keeps the link to localhost.
        act(argv[1].a_w.w_sym->s_name, false);
        if (argc == 3) editor_link_set(t, atom_getlong(&argv[2]), 5678);
        if (argc == 4) editor_link_set(t, atom_getlong(&argv[2]), atom_getlong(&argv[3]));
        return argc >= 5 ? refuse() : 0;
    }
    if (argv[1].a_type != A_LONG) return refuse();
    if (argc == 2) {
        editor_link_set(t, argv[1].a_w.w_long, 5678);
        return 0;
    }
    if (argc == 3 && argv[2].a_type == A_LONG) {
        editor_link_set(t, argv[1].a_w.w_long, argv[2].a_w.w_long);
        return 0;
    }
    return refuse();
}

namespace {

// The window's attributes belong to the host's main thread, where the patch reads and
// writes them; the editor link's thread hands its changes over instead of writing them
// under a reader's feet.
void mark_modified(t_corvala* x) {
    // Marks the patch as changed, so that Max offers to save the new window settings with it.
    t_object* patcher = nullptr;
    object_obex_lookup(x, gensym("#P"), &patcher);
    if (patcher) jpatcher_set_dirty(patcher, 1);
}

long set_window_width(t_corvala* x, t_symbol*, long ac, t_atom* av) {
    if (ac < 1) return 0;
    x->vistrel_width = atom_getlong(av);
    mark_modified(x);
    return 0;
}

long set_window_height(t_corvala* x, t_symbol*, long ac, t_atom* av) {
    if (ac < 1) return 0;
    x->vistrel_height = atom_getlong(av);
    mark_modified(x);
    return 0;
}

long set_window_position(t_corvala* x, t_symbol*, long ac, t_atom* av) {
    // Both coordinates are needed; a shorter list changes nothing.
    if (ac < 2) return 0;
    x->vistrelpos[0] = atom_getlong(&av[0]);
    x->vistrelpos[1] = atom_getlong(&av[1]);
    mark_modified(x);
    return 0;
}

} // namespace

// Called when the editor reports a new width: the change is queued for the main thread, where
// set_window_width makes it.
void corvala::vistrelwidth_set(long w) {
    if (!host) return;
    t_atom a = host_atom::make_long(w);
    defer(host, set_window_width, nullptr, 1, &a);
}

void corvala::vistrelheight_set(long h) {
    if (!host) return;
    t_atom a = host_atom::make_long(h);
    defer(host, set_window_height, nullptr, 1, &a);
}

// Both coordinates travel in one deferred call, so the position is not seen with one of them new
// and the other old.
void corvala::vistrelxy_set(long x, long y) {
    if (!host) return;
    t_atom a[2] = {host_atom::make_long(x), host_atom::make_long(y)};
    defer(host, set_window_position, nullptr, 2, a);
}
