// Listings of a score: the full listing, the listener's view, one event, the anchor
// table, the notation export. The preamble of the full listing (identification, macros,
// tracks, processes, functions, rules, DSP declarations, global variables and scripts)
// comes from the owner; the patterns are the score's own.
#include "Base/Error.h"
#include "Base/Tabulation.h"
#include "Exp/Values/LiteralCompounds.h"
#include "Tree/Action.h"
#include "Tree/Actions/Group.h"
#include "Tree/AttributeLookups.h"
#include "Tree/Date.h"
#include "Tree/DefinitionListing.h"
#include "Tree/EditorLaunch.h"
#include "Tree/Score.h"
#include "Tree/ScoreOwner.h"

#include <algorithm>

#include <charconv>
#include <cmath>
#include <sstream>
#include <vector>

namespace {

// The shortest text that reads back as the same float: the stream's six digits would
// move a setting such as 0.123456789 on each round trip.
void write_float(std::ostream& os, float x) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, x).ptr;
    os.write(text, end - text);
}

std::ostream& end_of_line(std::ostream& os) {
    return os << '\n' << std::flush;
}

bool shown_name(const std::string& name) {
    return !name.empty() && is_an_anonymous_name(name) == 0;
}

std::string counted(long n, const char* word) {
    return std::to_string(n) + " " + word + (n > 1 ? "s" : "");
}

void write_section(std::ostream& os, const char* title, const std::vector<std::string>& items) {
    if (items.empty()) return;
    os << title;
    for (const std::string& item : items)
        os << item << "\n";
    os << "\n";
    end_of_line(os);
}

void write_globals(std::ostream& os, std::vector<std::pair<std::string, int>> globals,
                   short verbosity) {
    os << "// --- Preamble: Global Variables -------------------------------------";
    end_of_line(os);
    end_of_line(os);
    std::sort(globals.begin(), globals.end());
    // Only a record: the declarations are the actions' own, and read back as an action
    // this line would be one more on each reload.
    os << "// @global   ";
    int on_line = 0;
    size_t previous = 0;
    for (const auto& [name, kept] : globals) {
        if (verbosity <= 2 && is_an_anonymous_name(name) != 0) continue;
        const std::string item = kept == 11 ? name : std::to_string(kept - 1) + ":" + name;
        if (on_line == 4) {
            os << ",";
            end_of_line(os);
            os << "// " << std::string(10, ' ');
            on_line = 0;
        } else if (on_line > 0) {
            os << ", " << std::string((20 - (previous + 2) % 20) % 20, ' ');
        }
        os << item;
        previous = item.size();
        ++on_line;
    }
    end_of_line(os);
    end_of_line(os);
    end_of_line(os);
}

// What the reading of the cue list gives the next event it makes: the settings that the
// statements before it left. The listing writes a statement where an event holds another.
struct ReadingSettings {
    float variance;
    int direction;
    bool nosync_section = false;
    bool dummy_section = false;
    int inlet = 0;
    float transposition = 0;
    float period = 1; // seconds per beat, before any "bpm"
    bool tight_groups = false;
};

// The transposition in force when the event was read. A compound event answers that of
// its first sub-event that lasts, which a trill's have not: every sub-event holds it.
float read_transposition(const Event& e) {
    const std::vector<Event*>* subs = e.get_sub_events();
    if (subs && !subs->empty() && subs->front()) return read_transposition(*subs->front());
    return static_cast<float>(e.localTranspose());
}

void write_bpm(std::ostream& os, const Event& e) {
    os << "BPM " << std::fabs(60 / e.ScoreTempo());
    if (e.ScoreTempo() < 0) os << " @modulate";
    end_of_line(os);
}

void write_switch(std::ostream& os, const char* keyword, bool on, bool& setting) {
    if (on == setting) return;
    setting = on;
    os << keyword << (on ? " on" : " off");
    end_of_line(os);
}

// The group made around the actions of an event is made when the next event is read, tight
// when "top_level_groups_are_tight" is then in force.
void write_group_tightness(std::ostream& os, const Event& e, ReadingSettings& settings) {
    const auto* group = dynamic_cast<const Gfwd*>(e.action());
    if (!group || !group->top_level || get_tight(group->attributes) == settings.tight_groups)
        return;
    settings.tight_groups = !settings.tight_groups;
    os << (settings.tight_groups ? "top_level_groups_are_tight" : "top_level_groups_are_loose");
    end_of_line(os);
}

void write_settings(std::ostream& os, const Event& e, const std::map<std::string, int>* inlets,
                    ReadingSettings& settings) {
    if (e.variance() != settings.variance) {
        settings.variance = e.variance();
        os << "variance ";
        write_float(os, settings.variance);
        end_of_line(os);
    }
    // A fermata holds the tempo whatever the setting, which it therefore does not show.
    if (!e.fermata() && e.direction() != settings.direction) {
        settings.direction = e.direction();
        os << (settings.direction == 0 ? "tempo on" : "tempo off");
        end_of_line(os);
    }
    write_switch(os, "nosyncsection", e.nosync_section(), settings.nosync_section);
    write_switch(os, "dummysilence", e.dummy_section(), settings.dummy_section);
    if (e.obs_inlet() != settings.inlet && inlets) {
        for (const auto& [name, index] : *inlets)
            if (index == e.obs_inlet()) {
                settings.inlet = index;
                os << "@inlet " << name;
                end_of_line(os);
                break;
            }
    }
    if (const float t = read_transposition(e); t != settings.transposition) {
        settings.transposition = t;
        os << "transpose ";
        write_float(os, t);
        end_of_line(os);
    }
    if (!e.scoretempochange()) return;
    // An implicit tempo keeps the period in force, which a "bpm" before it sets.
    if (e.tempo_spec() == TEMPO_BPM || e.ScoreTempo() != settings.period) write_bpm(os, e);
    settings.period = e.ScoreTempo();
    if (e.tempo_spec() == TEMPO_ATEMPO) os << "atempo";
    if (e.tempo_spec() == TEMPO_NEWTEMPO) os << "newtempo";
    if (e.tempo_spec() != TEMPO_BPM) end_of_line(os);
}

} // namespace

std::ostream& Score::show(std::ostream& out) const {
    const LiteralCompounds literal_forms;
    std::ostringstream os;
    ListingPreamble pre = owner_ ? owner_->listing_preamble() : ListingPreamble{};
    // The patterns and play modes are the score's own, not the instance's.
    if (patterns_) list_patterns(*patterns_, pre);
    list_play_modes(play_modes, pre);
    long function_count = static_cast<long>(pre.functions.size());
    for (const auto& [name, functions] : pre.cpus)
        function_count += static_cast<long>(functions.size());
    const short verbosity = owner_ ? owner_->verbose() : 0;
    os << "// " << pre.header;
    end_of_line(os);
    os << "//    " << pre.credits;
    end_of_line(os);
    os << "//    " << pre.version << ", " << pre.build_date;
    end_of_line(os);
    os << "//";
    end_of_line(os);
    os << "// SCORE: " << file_name;
    end_of_line(os);
    const long cpus = static_cast<long>(pre.cpus.size());
    os << "// " << counted(note_count, "event") << ", " << counted(CountActions(), "action") << ", "
       << counted(static_cast<long>(pre.macros.size()), "macro") << ", "
       << counted(static_cast<long>(pre.tracks.size()), "track") << ", "
       << counted(static_cast<long>(pre.procedures.size()), "procedure") << ", "
       << counted(function_count, "user function") << ", "
       << counted(static_cast<long>(pre.patterns.size()), "pattern") << " and 1+" << cpus << " cpu"
       << (cpus != 0 ? "s" : "") << "\n\n";
    end_of_line(os);
    write_section(os, "// --- Preamble: Macros -------------------------------------------\n\n",
                  pre.macros);
    write_section(os, "// --- Preamble: Tracks -------------------------------------------\n\n",
                  pre.tracks);
    write_section(os, "// --- Preamble: Play Modes ---------------------------------------\n\n",
                  pre.play_modes);
    write_section(os, "// --- Preamble: Patterns -----------------------------------------\n\n",
                  pre.patterns);
    write_section(os, "// --- Preamble: Procedures ---------------------------------------\n\n",
                  pre.procedures);
    if (function_count > 0) {
        os << "// --- Preamble: Functions ----------------------------------------\n\n";
        for (const std::string& f : pre.functions)
            os << f << "\n";
        for (const auto& [name, functions] : pre.cpus) {
            os << "\n\n@cpu_def " << name << "\n{";
            tab += 1;
            for (const std::string& f : functions)
                os << "\n" << f;
            tab -= 1;
            os << "}";
        }
        os << "\n";
        end_of_line(os);
    }
    // Rules may name the functions above; the script may use the global variables.
    write_section(os, "// --- Preamble: Rules --------------------------------------------\n\n",
                  pre.rules);
    write_section(os, "// --- Preamble: DSP ----------------------------------------------\n\n",
                  pre.dsps);
    write_globals(os, pre.globals, verbosity);
    write_section(os, "// --- Preamble: Scripts ------------------------------------------\n\n",
                  pre.scripts);
    write_section(os, "// --- Preamble: Clauses ------------------------------------------\n\n",
                  pre.clauses);
    os << "\n// === Cue list =======================================================\n\n";
    if (rubato) {
        os << "rubato on";
        end_of_line(os);
    }
    // The settings the reading gives each event it makes, as they stand after the start
    // event, which is made before any is read.
    ReadingSettings settings{events_.front()->variance(), events_.front()->direction()};
    const float global_transposition = owner_ ? owner_->global_transposition() : 0.0f;
    // The start event is the score's own: written as an event, it would read back as one
    // more. Its actions are the score's first, before any event.
    if (events_.front()->scoretempochange()) {
        os << "// ";
        write_bpm(os, *events_.front());
    }
    os << "// ";
    events_.front()->show(os);
    for (size_t i = 1; i < events_.size(); ++i) {
        const Event* e = events_[i];
        write_group_tightness(os, *events_[i - 1], settings);
        write_settings(os, *e, inlet_table, settings);
        // The reading adds the global transposition to every pitch, as the transposition
        // in force.
        e->show_written(os, read_transposition(*e) + global_transposition);
    }
    write_group_tightness(os, *events_.back(), settings);
    end_of_line(os);
    end_of_line(os);
    print_labels(os);
    os << "\n\n// === end ============================================================\n";
    end_of_line(os);
    return out << os.str();
}

std::string Score::listener_view() const {
    std::ostringstream os;
    os << "Corvala 0.6+ Score Structure:";
    end_of_line(os);
    end_of_line(os);
    for (size_t i = 0; i < events_.size(); ++i) {
        const Event* e = events_[i];
        if (e->scoretempochange()) {
            switch (e->tempo_spec()) {
            case TEMPO_ATEMPO:
                os << "ATEMPO";
                break;
            case TEMPO_NEWTEMPO:
                os << "NEWTEMPO";
                break;
            default:
                os << "BPM " << std::fabs(60 / e->ScoreTempo());
                if (e->ScoreTempo() < 0) os << " @modulate";
            }
            end_of_line(os);
        }
        std::string text = print_event(static_cast<long>(i));
        if (text.size() < 16) text.resize(16, ' ');
        os << i << " - " << text << "\t;\t" << e->jump_string() << "\t"
           << (e->isHook() ? "(HOOKED)" : "");
        end_of_line(os);
        if (e->ismarkov() > 1) {
            os << "\t Subevents:";
            end_of_line(os);
            if (const auto* subs = e->get_sub_events())
                for (const Event* sub : *subs) {
                    if (!sub) continue;
                    std::ostringstream one;
                    sub->show(one, false);
                    os << "\t\t" << one.str();
                }
        }
    }
    return os.str();
}

bool Score::print_score2() const {
    return open_text_in_editor("tmp.corvala.listening.txt", listener_view(),
                               {"Printscore: unable to create temporary file %s: %s", true,
                                "Error: Printscore: unable to launch default editor"});
}

bool Score::PrintActions() const {
    std::ostringstream text;
    show(text);
    return open_text_in_editor("tmp.corvala.score.txt", text.str(),
                               {"Printactions: unable to create temporary file: %s", false,
                                "Error: Printfwd: unable to launch default editor"});
}

std::string Score::print_event(long i) const {
    const Event* e = event(i);
    if (!e) return {};
    std::ostringstream os;
    e->show(os, false);
    return os.str();
}

namespace {

// The entries of a label table in the order of their labels.
template <class Table>
std::vector<const typename Table::value_type*> by_label(const Table& table) {
    std::vector<const typename Table::value_type*> entries;
    entries.reserve(table.size());
    for (const auto& entry : table)
        entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    return entries;
}

} // namespace

std::ostream& Score::print_labels(std::ostream& os) const {
    if (!event_labels.empty()) {
        os << "/* --- Event-anchor -----------------------------------------------";
        end_of_line(os);
        end_of_line(os);
        for (const auto* entry : by_label(event_labels)) {
            const std::string& label = entry->first;
            const Event* e = entry->second.event;
            os << "   " << label << ": event ";
            if (shown_name(e->cuename())) os << e->cuename();
            os << " at " << e->beatcum() << "  " << print_location(e->location());
            end_of_line(os);
        }
    }
    if (!action_labels.empty()) {
        os << (event_labels.empty() ? "/*" : "\n *")
           << " --- Action-anchor ----------------------------------------------";
        end_of_line(os);
        end_of_line(os);
        for (const auto* entry : by_label(action_labels)) {
            const auto& [label, a] = *entry;
            os << "   " << label << ": action ";
            if (shown_name(a->name)) os << a->name;
            a->resolve_date();
            os << " at ";
            a->date->show(os);
            os << "  " << print_location(a->location);
            end_of_line(os);
        }
    }
    bool listed = !event_labels.empty() || !action_labels.empty();
    os << "\n"
       << (listed ? " *" : "/*")
       << " ---------------------------------------------------------------- */";
    return end_of_line(os);
}

int Score::CountActions() const {
    int n = 0;
    for (const Event* e : events_)
        n += e->countActions();
    return n;
}

void Score::bach_score(std::vector<std::string>& lines) const {
    if (events_.size() < 2) return;
    for (size_t i = 1; i < events_.size(); ++i) {
        const Event* e = events_[i];
        if (e->scoretempochange()) {
            std::ostringstream os;
            os << "addmarker " << static_cast<float>(e->beatcum() * 1000) << " () tempo (1/2 "
               << std::fabs(60.0 / static_cast<double>(e->ScoreTempo())) << ")";
            lines.push_back(os.str());
        }
        e->bach_score(lines);
    }
}
