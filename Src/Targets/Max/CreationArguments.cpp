/*
 * Turns the words of a corvala~ box into a creation_layout. read_creation_arguments walks argv and
 * hands each section to read_inlets or read_outlets; both return the last index they consumed, so
 * that the caller's ++k lands on the next section word. Outlet indices run from the audio outlets
 * through MAIN, TEMPO and LABEL to the declared kinds, with LOADBANG at the end. names_by_index
 * then checks that such a map has no holes, and signal_inlet_count works from the finished layout.
 */
#include "Targets/Max/CreationArguments.h"

#include "Base/Error.h"

#include <algorithm>
#include <cctype>

namespace {

std::string upper(std::string s) {
    // The lambda takes an unsigned char because toupper is undefined for the negative values a
    // plain char can hold.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

bool starts_with(const std::string& s, const char* prefix) {
    // Searching backwards from position 0 can match only at the start, so the rest of the string
    // is not scanned.
    return s.rfind(prefix, 0) == 0;
}

const char* inlet_help_text(int code) {
    switch (code) {
    case 1:
        return "Raw Pitch (Hz) Observation";
    case 2:
        return "MIDI Input (pitch velocity)";
    case 3:
        return "Raw Audio Signal";
    default:
        return "Observation vector (float list)";
    }
}

struct outlet_kind {
    const char* name;
    const char* help;
};

// Names are compared exactly with words already upper-cased, so a row must be in upper case to be
// found. MAIN, TEMPO, LABEL and LOADBANG are not rows: they are added to every layout, and typing
// one of them is reported as unsupported.
const outlet_kind outlet_kinds[] = {
    {"NOTENUM", "Detected Event(s) (MIDI Pitch: Float)"},
    {"BEATNUM", "Cumulative Score Beat Position (float)"},
    {"CORVIOI", "Anticipated IOI Duration (float: ms)"},
    {"SCORETEMPO", "Score Tempo (float: BPM)"},
    {"CERTAINTY", "Alignment Certainty (float: [0.0 1.0])"},
    {"ENDBANG", "Bang on last event in score"},
    {"VELOCITY", "Event MIDI Velocity Estimation"},
    {"MISSED", "Report missed events (list of index and pitches)"},
    {"TDIST", "Current distance (int) to next coming actions!"},
    {"MIDIOUT", "Event Recognition MIDI message Output: [pitch velocity]"},
    {"TRACE", "Trace corvala events/actions: [name, event_pos/action_father_name, "
              "time_stamps(sec), relative_time_stamps(beats)]"},
};

const outlet_kind* find_outlet_kind(const std::string& name) {
    for (const outlet_kind& k : outlet_kinds)
        if (name == k.name) return &k;
    return nullptr;
}

// The index of the first argument from `first` that starts a new section, or argc.
long section_end(long first, long argc, const t_atom* argv) {
    // Only a symbol can end a section; a number stays inside it and is reported by the section's
    // reader.
    long i = first;
    for (; i < argc; ++i)
        if (argv[i].a_type == A_SYM && argv[i].a_w.w_sym->s_name[0] == '@') break;
    return i;
}

// With "@inlets MIDI @outlets TRACE", first is 1 and end is 2, so 1 is returned and the caller
// goes on at "@outlets". An empty section returns first - 1, the section word itself, which is
// again the last word consumed.
long read_inlets(creation_layout& l, long first, long argc, const t_atom* argv) {
    if (first >= argc) return first;
    long end = section_end(first, argc, argv);
    int i = 0;
    for (long k = first; k < end; ++k) {
        if (argv[k].a_type != A_SYM) {
            CORVALA_ERROR("Cannot handle corvala~ inlet argument number %ld: not a symbol", k);
            continue;
        }
        std::string typed = argv[k].a_w.w_sym->s_name;
        std::string name = upper(typed);
        if (l.inlet_names.count(name)) {
            // A second inlet of one kind would leave an index without a name.
            CORVALA_ERROR("Inlet %s declared twice: ignored", name.c_str());
            continue;
        }
        // Any name beginning with AUDIO is an extra signal input. It gets no observation kind and
        // does not become the main input.
        if (starts_with(name, "AUDIO")) {
            l.inlet_names[name] = i;
            l.inlet_help[i] = typed + ": additional Audio Input (for DSP)";
            l.audio_inputs[name] = i;
        } else {
            int code = observation_kind_code(name);
            l.main_kind = name;
            l.inlet_names[name] = i;
            l.observation_kinds[i] = code;
            l.inlet_help[i] = inlet_help_text(code);
        }
        // Advances for accepted words only, which keeps the indices dense: "MIDI MIDI HZ" gives
        // MIDI 0 and HZ 1.
        ++i;
    }
    return end - 1;
}

long read_outlets(creation_layout& l, long first, long argc, const t_atom* argv) {
    if (first >= argc) return first;
    long end = section_end(first, argc, argv);
    // The audio outlets are counted before any index is given, because the other kinds are
    // numbered after them wherever they stand in the section.
    int audio = 0;
    for (long k = first; k < end; ++k)
        if (argv[k].a_type == A_SYM && starts_with(upper(argv[k].a_w.w_sym->s_name), "AUDIO"))
            ++audio;
    // The first section that had a word accepted wins; a later one is skipped whole.
    if (!l.outlets.empty()) {
        CORVALA_ERROR("Multiple @outlets sections in argument list: ignore");
        return end - 1;
    }
    l.audio_outlets = audio;
    // Leaves three indices for MAIN, TEMPO and LABEL. "AUDIO1 NOTENUM TRACE" gives AUDIO1 0,
    // NOTENUM 4 and TRACE 5, with 1 to 3 filled in by read_creation_arguments.
    int u = audio + 3;
    int a = 0;
    for (long k = first; k < end; ++k) {
        if (argv[k].a_type != A_SYM) {
            CORVALA_ERROR("Cannot handle corvala~ outlet argument number %ld: not a symbol", k);
            continue;
        }
        std::string name = upper(argv[k].a_w.w_sym->s_name);
        if (l.outlets.count(name)) {
            CORVALA_ERROR("Outlet %s declared twice: ignored", name.c_str());
            continue;
        }
        if (starts_with(name, "AUDIO")) {
            l.outlets[name] = a;
            l.audio_outputs[name] = a;
            l.outlet_help[a] = name + ": Audio Output (for DSP)";
            ++a;
            continue;
        }
        const outlet_kind* kind = find_outlet_kind(name);
        if (!kind) {
            CORVALA_ERROR("Outlet %s not supported!", name.c_str());
            continue;
        }
        // Velocity is estimated from audio; a section read before any inlet section sees
        // no inlet yet and accepts it.
        if (name == "VELOCITY" && !(l.inlet_names.empty() || l.has_inlet("KL"))) {
            CORVALA_ERROR("Corvala - Velocity estimation output ONLY for audio input. Ignored!");
            continue;
        }
        if (name == "TRACE") l.trace_outlet = true;
        l.outlets[name] = u;
        l.outlet_help[u] = kind->help;
        ++u;
    }
    return end - 1;
}

} // namespace

int observation_kind_code(const std::string& kind) {
    // The comparison is case-sensitive, so the caller upper-cases first; a word not listed here is
    // a vector kind, not an error.
    if (kind == "HZ") return 1;
    if (kind == "MIDI") return 2;
    if (kind == "KL") return 3;
    return 4;
}

creation_layout read_creation_arguments(long argc, const t_atom* argv) {
    creation_layout l;
    bool first_symbol = true;
    for (long k = 0; k < argc; ++k) {
        if (argv[k].a_type != A_SYM) {
            CORVALA_ERROR("Cannot handle corvala~ argument number %ld: not a symbol", k);
            continue;
        }
        std::string typed = argv[k].a_w.w_sym->s_name;
        std::string word = upper(typed);
        // Only the beginning is compared, so "@outlet" and "@outlets" in any case both open the
        // section.
        if (starts_with(word, "@OUTLET")) {
            k = read_outlets(l, k + 1, argc, argv);
        } else if (starts_with(word, "@INLET")) {
            k = read_inlets(l, k + 1, argc, argv);
        } else if (first_symbol && typed[0] != '@') {
            // Inlet kinds may be typed without a section word, but only as the first symbol. The
            // reader starts at k, not k + 1, because this word is itself a kind.
            k = read_inlets(l, k, argc, argv);
        } else {
            CORVALA_ERROR("Argument %s not supported!", typed.c_str());
        }
        first_symbol = false;
    }
    if (l.main_kind.empty()) {
        l.main_kind = "KL";
        l.observation_kinds[0] = 3;
        l.inlet_names["KL"] = 0;
        l.inlet_help[0] = "Audio Observation";
    }
    int n = l.audio_outlets;
    l.outlets["MAIN"] = n;
    l.outlet_help[n] = "Main outlet (position:Int, and other dispatches)";
    l.outlets["TEMPO"] = n + 1;
    l.outlet_help[n + 1] = "Realtime Tempo (float: BPM)";
    l.outlets["LABEL"] = n + 2;
    l.outlet_help[n + 2] = "Score label (symbol)";
    // The size is taken before LOADBANG is inserted, so it is the index after the last one:
    // AUDIO1, MAIN, TEMPO, LABEL and TRACE use 0 to 4 and LOADBANG gets 5.
    int bang = static_cast<int>(l.outlets.size());
    l.outlets["LOADBANG"] = bang;
    l.outlet_help[bang] = "Bang when score loaded succesfully";
    return l;
}

bool names_by_index(const std::map<std::string, int>& names, std::vector<std::string>& table,
                    int& missing) {
    // There are as many slots as names, so each refused name leaves a slot empty and the last loop
    // finds it. With A and B both at 0, A takes slot 0, B is refused and missing becomes 1.
    table.assign(names.size(), std::string());
    bool ok = true;
    missing = -1;
    for (const auto& [name, index] : names) {
        if (index < 0 || index >= static_cast<int>(table.size()) || !table[index].empty()) {
            ok = false;
            continue;
        }
        table[index] = name;
    }
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].empty()) {
            missing = static_cast<int>(i);
            return false;
        }
    return ok;
}

long signal_inlet_count(const creation_layout& l) {
    long extra = static_cast<long>(l.audio_inputs.size());
    // A layout without MIDI has one signal inlet for its main input besides the extra ones, so the
    // default layout gives 1. "MIDI AUDIO1" gives 1, the extra input alone, and "MIDI KL AUDIO1"
    // gives 3 - 1 = 2.
    if (!l.has_inlet("MIDI")) return extra + 1;
    if (!l.has_inlet("KL")) return extra;
    return static_cast<long>(l.inlet_names.size()) - 1;
}
