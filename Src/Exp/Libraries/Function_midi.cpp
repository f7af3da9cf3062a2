/*
 * Reads MIDI files into tabs and lets scripts test, decode and print the messages found there. A
 * track is a tab of [delay, bytes] pairs, with the delay in seconds since the previous kept event
 * and the bytes as integers. The reader produces that shape and the printer consumes it, while the
 * message tests take only the inner tab of bytes. Both go back from a tab to a message through
 * fill_command, which accepts one to three bytes. Bad arguments are reported and answered with
 * Undef. The installer at the end creates the function objects for an environment.
 */
#include "Exp/Libraries/Function_midi.h"

#include "Exp/Functions/LibraryInstallers.h"
#include "Exp/Libraries/Function_lib0.h"
#include "Exp/Midi/Binasc.h"
#include "Exp/Midi/MidiFile.h"

#include <cmath>
#include <limits>

namespace {

// The attribute lets the compiler check the arguments against the format. It sits on a separate
// declaration because GCC refuses it in this place on a definition.
void midi_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void midi_error(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    library_verror(false, fmt, ap);
    va_end(ap);
}

// Only a String key names an option; maps hold a symbol of the same text as the same
// key, so the kind of the key found is checked.
const Value* option(const map_t& options, const Value& key) {
    auto it = options.find(key);
    // The pointer leads into the map itself, so it holds only while the map lives and keeps the
    // entry. Null means that the option was not given, and the caller's default stands.
    return it == options.end() || !it->first->is<StringValue>() ? nullptr : &it->second;
}

// Bytes are unsigned, so the integers run from 0 to 255; fill_command turns such a tab back into a
// message.
Value int_tab(const std::vector<uint8_t>& bytes) {
    auto tab = std::make_shared<data_tab_t>();
    tab->reserve(bytes.size());
    for (uint8_t b : bytes)
        tab->push_back(IntValue(long{b}));
    return TabValue(std::move(tab));
}

Value row(std::initializer_list<Value> elements) {
    return TabValue(std::make_shared<data_tab_t>(elements));
}

} // namespace

// The two kinds of bad input give different messages. A tab that is empty or has four or more
// elements gives a message made from a single 0; an element that is not an Int gives a message
// with no bytes. PrintMidiFile tells them apart: the first prints as a row holding Undef, the
// second as a plain Undef.
MidiMessage fill_command(const data_tab_t& elements) {
    if (elements.empty() || elements.size() >= 4) return MidiMessage({0});
    MidiMessage m;
    for (const Value& e : elements) {
        if (!e->is<IntValue>()) return MidiMessage();
        // Keeps the low eight bits only: 400 becomes 144, and -1 becomes 255.
        m.bytes.push_back(static_cast<uint8_t>(e->get_int() & 0xFF));
    }
    return m;
}

// ---- @midi_read ----

ReadMidiFile::ReadMidiFile(ScoreEnvironment* env) : PredefinedFunction(env, "@midi_read", -1) {}

// Checks the arguments, gathers the options, loads the file, then hands each wanted track to
// read_track. All options are read before the file is opened, so a bad option is reported without
// touching the disk.
Value ReadMidiFile::apply(_param_t& args) const {
    // The keys are built once, on the first call, and are only read afterwards.
    static const Value key_join = string_value("jointracks");
    static const Value key_noteonly = string_value("noteonly");
    static const Value key_start = string_value("start");
    static const Value key_end = string_value("end");
    static const Value key_tracks = string_value("tracks");
    const char* fname = name_text.c_str();

    if (args.size() != 1 && args.size() != 2) {
        midi_error("Bad arguments number calling %s (1 or 2 expected, %zu provided) [mf1]", fname,
                   args.size());
        return Value();
    }
    if (!args[0]->is<StringValue>() && !args[0]->is<SymbValue>()) {
        midi_error("Bad argument type calling %s: expect a string (filename) as first argument, "
                   "got a %s [mf2]",
                   fname, args[0]->kindname());
        return Value();
    }
    const std::string path = args[0]->get_ustring();
    bool join = false, noteonly = false;
    // With these defaults the whole file is kept: no event lies after infinity. An empty `list`
    // means every track.
    double start = 0.0, end = std::numeric_limits<double>::infinity();
    std::vector<long> list;
    if (args.size() == 2) {
        if (!args[1]->is<MapValue>()) {
            midi_error("Bad argument type calling %s: expect a map (\"option\" -> val) as second "
                       "argument, got a %s [mf3]",
                       fname, args[1]->kindname());
            return Value();
        }
        // Stands in for a null map, so that the lookups below need no test of their own.
        static const map_t no_options;
        const map_ptr_t& m = args[1]->as<MapValue>()->val;
        const map_t& options = m ? *m : no_options;
        if (const Value* v = option(options, key_join)) join = (*v)->get_bool();
        if (const Value* v = option(options, key_noteonly)) noteonly = (*v)->get_bool();
        if (const Value* v = option(options, key_start)) start = (*v)->get_double();
        if (const Value* v = option(options, key_end)) end = (*v)->get_double();
        if (const Value* v = option(options, key_tracks)) {
            const char* tracks_error =
                "Bad argument calling %s: option 'tracks' expect a tab of integers, got a %s [mf4]";
            if (!(*v)->is<TabValue>()) {
                midi_error(tracks_error, fname, (*v)->kindname());
                return Value();
            }
            const tab_t& t = (*v)->as<TabValue>()->val;
            // A null or empty tab leaves `list` empty and so selects every track, as if the option
            // were missing.
            if (t) {
                for (const Value& e : *t) {
                    // Floats are accepted as track numbers and converted to integers by get_int;
                    // one element of another kind rejects the whole call.
                    if (!e->is<IntValue>() && !e->is<FloatValue>()) {
                        midi_error(tracks_error, fname, (*v)->kindname());
                        return Value();
                    }
                    list.push_back(e->get_int());
                }
            }
        }
    }

    MidiFile file(path);
    if (file.status == 0) {
        midi_error("%s: error reading midifile %s", fname, path.c_str());
        return Value();
    }
    // When joining, an empty list merges all tracks and any other list only those named. Without
    // joining, an empty list is filled with every track number, so that the code below handles a
    // single case.
    if (join) {
        if (list.empty())
            file.joinTracks();
        else
            file.joinTracks(list);
    } else if (list.empty()) {
        for (long k = 0; k < file.getTrackCount(); ++k)
            list.push_back(k);
    }
    // MIDI files store each event's time as a delay from the one before, so ticks are made
    // absolute before the tracks are sorted. All three steps must come before read_track, which
    // relies on the time in seconds of each event.
    file.absoluteTicks();
    file.sortTracks();
    file.buildTimeMap();

    // The joined events are read from track 0. The shape of the answer depends on the request:
    // joined tracks or a single track come back as one bare track, while several come back as a
    // tab of tracks. A file with just one track and no options therefore also gives a bare track.
    if (join) return read_track(file, 0, noteonly, start, end);
    if (list.size() == 1) return read_track(file, list[0], noteonly, start, end);
    auto result = std::make_shared<data_tab_t>();
    // Among several tracks, numbers out of range are skipped without a report, so the result can
    // be shorter than the list; a single bad number is reported by read_track instead. A number
    // listed twice is read twice.
    for (long k : list)
        if (k >= 0 && k < file.getTrackCount())
            result->push_back(read_track(file, k, noteonly, start, end));
    return TabValue(std::move(result));
}

// Builds the [delay, bytes] pairs of one track for events from `start` to `end`, both included.
// Starting `previous` at `start` makes the first delay relative to the window: with start 2 and
// events at 2.5 and 3, the delays are 0.5 and 0.5.
Value ReadMidiFile::read_track(MidiFile& file, long k, bool noteonly, double start,
                               double end) const {
    if (k < 0 || k >= file.getTrackCount()) {
        midi_error("%s: bad track number %ld (%ld tracks in file)", name_text.c_str(), k,
                   file.getTrackCount());
        return Value();
    }
    auto track = std::make_shared<data_tab_t>();
    double previous = start;
    for (const MidiEvent* e : file[static_cast<std::size_t>(k)].events) {
        const double t = e->seconds;
        // Written so that a time that is no number is never kept.
        if (!(start <= t && t <= end)) continue;
        // Status bytes 0x80 to 0x8F are note offs and 0x90 to 0x9F note ons, on all sixteen
        // channels; a complete note message has three bytes.
        if (noteonly && !(e->bytes.size() == 3 && e->bytes[0] >= 0x80 && e->bytes[0] <= 0x9F))
            continue;
        track->push_back(row({FloatValue(t - previous), int_tab(e->bytes)}));
        // Moves on only for kept events, so the delay of a dropped one goes into the next: notes
        // at 1.0 and 2.0 with a dropped event at 1.5 between them give a delay of 1.0 for the
        // second note. Adding up the delays from `start` thus recovers each time.
        previous = t;
    }
    return TabValue(std::move(track));
}

// ---- message tests and getters ----

PredicateMidiCmde::PredicateMidiCmde(ScoreEnvironment* env, const std::string& name)
    : PredefinedFunction(env, name, 1) {}

// One class serves all the message tests and getters; the member pointer `predicate` decides which
// question is asked. It is not a constructor argument, so it must be assigned before the first
// call, as the installer does.
Value PredicateMidiCmde::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    if (!args[0]->is<TabValue>()) {
        midi_error("Bad argument calling %s (expect a tab (of tabs), got a %s [mf22]",
                   name_text.c_str(), args[0]->kindname());
        return Value();
    }
    static const data_tab_t empty;
    const tab_t& t = args[0]->as<TabValue>()->val;
    // A null tab is treated as an empty one, which fill_command turns into the message made from
    // 0.
    const MidiMessage m = fill_command(t ? *t : empty);
    // Tests and getters alike answer an Int.
    return IntValue((m.*predicate)());
}

// ---- @midi_track2ascii ----

PrintMidiFile::PrintMidiFile(ScoreEnvironment* env)
    : PredefinedFunction(env, "@midi_track2ascii", 1) {}

// Produces exactly one element for each input element, so the output lines up with the track. An
// element of the wrong shape, or with a byte that is not an Int, becomes Undef instead of stopping
// the conversion.
Value PrintMidiFile::apply(_param_t& args) const {
    // Shared by every call and only read: the rows share their text.
    static const Value NoteOn = string_value("NoteOn");
    static const Value NoteOff = string_value("NoteOff");
    static const Value Aftertouch = string_value("Aftertouch");
    static const Value Controller = string_value("Controller");
    static const Value PatchChange = string_value("PatchChange");
    static const Value Pressure = string_value("Pressure");
    static const Value Pitchbend = string_value("Pitchbend");
    static const Value MetaCmd = string_value("MetaCommand");

    if (bad_arg_number(args)) return Value();
    if (!args[0]->is<TabValue>()) {
        midi_error("Bad argument calling %s (expect a tab (of tabs), got a %s [mf10]",
                   name_text.c_str(), args[0]->kindname());
        return Value();
    }
    static const data_tab_t empty;
    const tab_t& in = args[0]->as<TabValue>()->val;
    const data_tab_t& events = in ? *in : empty;
    auto result = std::make_shared<data_tab_t>();
    result->reserve(events.size());
    for (const Value& e : events) {
        const data_tab_t* pair =
            e->is<TabValue>() && e->as<TabValue>()->val ? e->as<TabValue>()->val.get() : nullptr;
        // The expected shape is the pair that read_track builds. The delay must be numeric but is
        // not carried into the printed row.
        if (!pair || pair->size() != 2 || !((*pair)[0].is_numeric()) ||
            !(*pair)[1]->is<TabValue>()) {
            result->push_back(Value());
            continue;
        }
        const tab_t& bytes = (*pair)[1]->as<TabValue>()->val;
        // Messages of more than three bytes, such as a tempo change with its six, are not kept by
        // fill_command and end as a row holding Undef. The end-of-track message FF 2F 00 has three
        // bytes and prints as MetaCommand.
        const MidiMessage m = fill_command(bytes ? *bytes : empty);
        if (m.bytes.empty()) {
            result->push_back(Value());
            continue;
        }
        // The high four bits of the status byte give the command and the low four the channel,
        // counted from 0: 0x93 splits into command 0x90 and channel 3.
        const long n = m.getSize(), command = m.bytes[0] & 0xF0;
        const Value ch = IntValue(long{m.bytes[0] & 0x0F});
        // Neither this lambda nor the next checks its index, so each may be used only in a branch
        // whose test on `n` guarantees that the byte exists.
        auto b = [&](std::size_t i) { return IntValue(long{m.bytes[i]}); };
        auto name = [&] { return string_value(Binasc::keyToPitchName(m.bytes[1])); };
        // The test on the third byte must come first: by MIDI convention a note on with velocity 0
        // ends the note, so 0x90, 60, 0 falls through to the next branch and prints as NoteOff.
        // The velocity is printed for NoteOn only.
        if (n == 3 && command == 0x90 && m.bytes[2] != 0)
            result->push_back(row({NoteOn, ch, name(), b(2)}));
        else if (n == 3 && (command == 0x80 || command == 0x90))
            result->push_back(row({NoteOff, ch, name()}));
        else if (n == 3 && command == 0xA0)
            result->push_back(row({Aftertouch, ch, name(), IntValue(-1L)}));
        else if (n == 3 && command == 0xB0)
            result->push_back(row({Controller, ch, b(1), b(2)}));
        else if (n == 3 && command == 0xE0)
            result->push_back(row({Pitchbend, ch, b(1), b(2)}));
        else if (n == 2 && command == 0xD0)
            result->push_back(row({Pressure, ch, b(1), IntValue(-1L)}));
        else if (n == 2 && command == 0xC0)
            result->push_back(row({PatchChange, ch, b(1)}));
        else if (n == 3 && m.bytes[0] == 0xFF)
            result->push_back(row({MetaCmd}));
        else
            result->push_back(row({Value()}));
    }
    return TabValue(std::move(result));
}

// ---- installer ----

void install_predefined_midi_function(ScoreEnvironment* env) {
    // The pointers are not kept or deleted here; each object is given the environment through its
    // constructor.
    new ReadMidiFile(env);
    // Pairs each script name with the MidiMessage member it calls; a new test with the same
    // signature needs only one more line here.
    const struct {
        const char* name;
        PredicateMidiCmde::predicate_t predicate;
    } predicates[] = {
        {"@midi_getChannel", &MidiMessage::getChannel},
        {"@midi_isMeta", &MidiMessage::isMeta},
        {"@midi_isNoteOff", &MidiMessage::isNoteOff},
        {"@midi_isNoteOn", &MidiMessage::isNoteOn},
        {"@midi_isNote", &MidiMessage::isNote},
        {"@midi_isAftertouch", &MidiMessage::isAftertouch},
        {"@midi_isController", &MidiMessage::isController},
        {"@midi_isPatchChange", &MidiMessage::isPatchChange},
        {"@midi_isPressure", &MidiMessage::isPressure},
        {"@midi_isPitchbend", &MidiMessage::isPitchbend},
        {"@midi_getCommand", &MidiMessage::getCommandNibble},
        {"@midi_getCommandByte", &MidiMessage::getCommandByte},
        {"@midi_getMetaType", &MidiMessage::getMetaType},
        {"@midi_isTempo", &MidiMessage::isTempo},
        {"@midi_isEndOfTrack", &MidiMessage::isEndOfTrack},
    };
    // The constructor takes only the name, so the member pointer is set at once on the new object,
    // before any script can call it.
    for (const auto& p : predicates)
        (new PredicateMidiCmde(env, p.name))->predicate = p.predicate;
    new PrintMidiFile(env);
}
