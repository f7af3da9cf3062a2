/*
 * Builds one track from its list of plain names and quoted patterns, tests names against it and
 * prints it back. The constructor splits the list once: plain names go to a vector, and the
 * patterns are joined into one regular expression. A check reads only those two results, trying
 * the cheap string comparisons before the expression, while printing goes back to the list as it
 * was given.
 */
#include "Tree/Track.h"

#include "Base/Error.h"
#include "Base/Tabulation.h"
#include "Exp/CoreAccess.h"
#include "Exp/Libraries/RegexBudget.h"
#include "Exp/Values/UniqueIdentifier.h"

#include <cstring>

TrackDefinition::TrackDefinition(std::string name) : name_(std::move(name)) {}

TrackDefinition::TrackDefinition(corvala_core* core, std::string name, const matchl_t& list,
                                 const yy::location& location, unsigned long index)
    : name_(std::move(name)), index_(index), match_list_(list), core_(core), location_(location) {
    // A refused track returns before its list is split, so it matches no name. Printing still
    // shows the entries, since match_list_ is already filled.
    if (index_ >= max_tracks) {
        CORVALA_ERROR("Tracks '%s': cannot define more than %zu tracks", name_.c_str(), max_tracks);
        error_location(location_);
        return;
    }
    for (const auto& [text, literal] : match_list_) {
        if (literal) {
            literal_names_.push_back(text);
            continue;
        }
        // The patterns a.* and b+ become (a.*)|(b+), so a single match tests them all.
        if (!pattern_source_.empty()) pattern_source_ += "|";
        pattern_source_ += "(" + text + ")";
    }
    if (pattern_source_.empty()) return;
    try {
        run_regex_work(pattern_source_.size(), pattern_source_.size(), [&] {
            pattern_ = std::make_shared<const std::regex>(
                pattern_source_, std::regex::extended | std::regex::nosubs | std::regex::optimize);
        });
    } catch (const std::regex_error& e) {
        // The library's exception must not leave through the parser: the track keeps its
        // plain names, and the load fails on the counted error.
        CORVALA_ERROR("Tracks '%s': bad pattern \"%.64s\": %s", name_.c_str(),
                      pattern_source_.c_str(), e.what());
        error_location(location_);
    }
}

bool TrackDefinition::check_track(const std::string& name) const {
    for (const std::string& literal : literal_names_)
        if (literal == name) return true;
    // Null when the list had no pattern or the joined one did not compile: the plain names alone
    // decide then.
    if (!pattern_) return false;
    // Names can be long texts of the score: past what the large stack holds, the track
    // does not hold the name rather than overflow it.
    if ((name.size() + 1) * (pattern_source_.size() + 1) > regex_max_work) return false;
    bool matched = false;
    try {
        run_regex_work(name.size(), pattern_source_.size(),
                       [&] { matched = budgeted_regex_match(name, *pattern_); });
    } catch (const std::regex_error&) {
        return false;
    }
    return matched;
}

bool TrackDefinition::check_track(const char* name) const {
    return name && check_track(std::string(name));
}

std::ostream& TrackDefinition::show(std::ostream& os) const {
    const short v = verbose(core_);
    os << "@Track_def  " << name_ << "  {";
    if (v > 1) os << "\t// " << location_;
    os << "\n";
    // The indent outlives this call, so it must be taken back before returning.
    tab += 1;
    if (v > 2) os << tab << "//  " << pattern_source_ << "\n";
    size_t k = 0;
    for (const auto& [text, literal] : match_list_) {
        os << tab;
        if (literal)
            os << text;
        else
            os << '"' << text << '"';
        // With three entries, k is 1, 2, then 3, and the last gets no comma.
        if (++k < match_list_.size()) os << ",";
        os << "\n";
    }
    tab -= 1;
    return os << "}\n";
}
