// Listings of a score: its cue list, one event, the anchor table, the notation export.
// The preamble of the full listing (identification, macros, tracks, patterns, processes,
// functions and global variables) belongs to the instance's environment, which writes
// it before this cue list.
#include "Base/Error.h"
#include "Tree/Action.h"
#include "Tree/Score.h"

#include <cmath>
#include <sstream>

namespace {

std::ostream& end_of_line(std::ostream& os) {
    return os << '\n' << std::flush;
}

bool shown_name(const std::string& name) {
    return !name.empty() && is_an_anonymous_name(name) == 0;
}

} // namespace

std::ostream& Score::show(std::ostream& out) const {
    std::ostringstream os;
    os << "\n// === Cue list =======================================================\n\n";
    for (const Event* e : events_) {
        if (e->scoretempochange()) {
            os << "BPM " << std::fabs(60 / e->ScoreTempo());
            if (e->ScoreTempo() < 0) os << " @modulate";
            end_of_line(os);
        }
        e->show(os);
    }
    end_of_line(os);
    end_of_line(os);
    print_labels(os);
    os << "\n\n// === end ============================================================\n";
    end_of_line(os);
    return out << os.str();
}

std::string Score::print_event(long i) const {
    const Event* e = event(i);
    if (!e) return {};
    std::ostringstream os;
    e->show(os, false);
    return os.str();
}

std::ostream& Score::print_labels(std::ostream& os) const {
    if (!event_labels.empty()) {
        os << "/* --- Event-anchor -----------------------------------------------";
        end_of_line(os);
        end_of_line(os);
        for (const auto& [label, e] : event_labels) {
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
        for (const auto& [label, a] : action_labels) {
            os << "   " << label << ": action ";
            if (shown_name(a->name)) os << a->name;
            a->resolve_date();
            os << " at " << a->beatpos_in_score() << "  " << print_location(a->location);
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
