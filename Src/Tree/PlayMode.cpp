/*
 * Turns the options of a play mode into two lookup tables and uses them to alter the duration
 * asked for at a score position. compute_timing must run first: it resolves labels and positions
 * against the score and fills a map of single events and a sorted list of intervals, both pointing
 * at options the mode owns. transform then looks for an exact event, falls back on the interval in
 * force at that position, and applies a replacement, a slope or a perturbation according to the
 * option's kind. A table keeps the modes of a score by name and owns them, along with the random
 * generator their perturbations draw from.
 */
#include "Tree/PlayMode.h"

#include "Base/Error.h"
#include "Base/Tabulation.h"
#include "Tree/Score.h"

#include <algorithm>
#include <cmath>

namespace {

// Indexed by the rounded position modulo 18, so a perturbation taken from here repeats for the
// same position, unlike one drawn from the generator.
constexpr double noise_table[18] = {0.01,      -0.05,    0.0237,   0.00184,  -0.0321,   -0.005467,
                                    -0.009813, 0.023497, 0.00001,  -0.01,    0.045,     -0.0327,
                                    -0.00148,  0.0231,   0.004567, 0.008913, -0.023497, -0.00002};

// Zero counts as usable; negative values, infinities and NaN do not.
bool usable_duration(double d) {
    return std::isfinite(d) && d >= 0;
}

} // namespace

// Only the pointers are taken over, and null entries are dropped here, so the later passes over
// the options can dereference without a test.
PlayMode::PlayMode(std::string name, const std::list<PlayOption*>* options,
                   const yy::location& location)
    : name(std::move(name)), location(location) {
    if (options)
        for (PlayOption* o : *options)
            if (o) this->options.push_back(o);
}

// The options list is the sole owner. The events map and the intervals vector borrow the same
// pointers, and one option must not be freed through them.
PlayMode::~PlayMode() {
    for (PlayOption* o : options)
        delete o;
}

// Both tables are rebuilt from the options, but positions and slopes are written into the options
// themselves. An option that is refused stays in the list and is merely absent from the tables, so
// transform never meets it.
void PlayMode::compute_timing(bool verbose, const Score& score, std::ostream& trace) {
    events.clear();
    intervals.clear();
    for (auto it = options.cbegin(); it != options.cend(); ++it) {
        if ((*it)->at_event)
            fill_event(score, *it);
        else
            fill_interval(score, *it, std::next(it));
    }
    // The lookup halves the intervals by position: written out of score order they are
    // put in it rather than answer at random.
    std::stable_sort(
        intervals.begin(), intervals.end(),
        [](const PlayOption* a, const PlayOption* b) { return a->position < b->position; });
    if (verbose) {
        trace << tab;
        show(trace);
        trace << '\n';
    }
}

// Index 0 from the score's label lookup means the label was not found. Options that share an event
// overwrite each other in the map, so the last one written wins.
void PlayMode::fill_event(const Score& score, PlayOption* option) {
    double key;
    if (!option->label.empty()) {
        const long i = score.labelPosition(option->label);
        if (i == 0) {
            CORVALA_WARNING("%s: label %s does not exist (ignored).", name.c_str(),
                            option->label.c_str());
            return;
        }
        // The key is the position rounded to float and widened again. transform starts from a
        // float too, so a position such as 1/3 is compared after the same rounding on both sides
        // and the exact lookup can succeed.
        option->position = static_cast<float>(score.event(i)->beatcum());
        key = option->position;
    } else {
        if (!score.position_exists(option->position)) {
            CORVALA_WARNING("%s: position %f does not correspond to an event (ignored).",
                            name.c_str(), static_cast<double>(option->position));
            return;
        }
        key = option->position;
    }
    // A plain value replaces the duration as it stands.
    if (option->kind == 2 && !usable_duration(option->value)) {
        CORVALA_ERROR("%s: duration %f at %s is not a duration (negative, infinite or NaN)",
                      name.c_str(), option->value,
                      option->label.empty() ? std::to_string(option->position).c_str()
                                            : option->label.c_str());
        error_location(option->location);
        return;
    }
    events[key] = option;
}

void PlayMode::unrecognized(const PlayOption& option) const {
    CORVALA_ERROR("%s: unrecognized event %s %f", name.c_str(), option.label.c_str(),
                  static_cast<double>(option.position));
    error_location(option.location);
}

// Options reach the interval table only after every check has passed. Resolving the start of a
// sloped interval also fills in the position of the next option, ahead of that option's own turn.
void PlayMode::fill_interval(const Score& score, PlayOption* option,
                             std::list<PlayOption*>::const_iterator next) {
    // A plain interval runs up to the next option when that one is plain too. Without
    // one (the option that closes an interval, or a lone one) there is no slope: from
    // there on the written durations hold, where a slope of -1 would make them negative.
    PlayOption* n = next == options.cend() ? nullptr : *next;
    if (option->kind != 2 || !n || n->kind != 2) {
        // The value -1 marks an interval without a slope: for a plain option transform tests for a
        // slope above 0 and otherwise leaves the duration as it was.
        option->slope = -1.0;
        // A position of zero or less is replaced by that of the event found; a positive one is
        // kept as written.
        if (option->position <= 0) {
            const long i = score.find_event(option->label, option->position);
            if (i == 0) {
                unrecognized(*option);
                return;
            }
            option->position = static_cast<float>(score.event(i)->beatcum());
        }
        intervals.push_back(option);
        return;
    }
    const double dt = n->value - option->value;
    // Written as a negation so that NaN is refused along with equal and decreasing values.
    if (!(dt > 0)) {
        const bool a = !option->label.empty(), b = !n->label.empty();
        if (a && b)
            CORVALA_ERROR("%s: negative interval between event %s and %s", name.c_str(),
                          option->label.c_str(), n->label.c_str());
        else if (a)
            CORVALA_ERROR("%s: negative interval between events %s and event ate position %f",
                          name.c_str(), option->label.c_str(), static_cast<double>(n->position));
        else if (b)
            CORVALA_ERROR("%s: negative interval between event at position %f and event %s",
                          name.c_str(), static_cast<double>(option->position), n->label.c_str());
        else
            CORVALA_ERROR("%s: negative interval between events at position %f and %f",
                          name.c_str(), static_cast<double>(option->position),
                          static_cast<double>(n->position));
        error_location(option->location);
        error_location(n->location);
        return;
    }
    // Both ends are looked up before either failure is reported, and the tests on i and j keep
    // event 0, the "not found" answer, from being read.
    const long i = score.find_event(option->label, option->position);
    if (option->position <= 0 && i != 0)
        option->position = static_cast<float>(score.event(i)->beatcum());
    const long j = score.find_event(n->label, n->position);
    if (n->position <= 0 && j != 0) n->position = static_cast<float>(score.event(j)->beatcum());
    if (i == 0) {
        unrecognized(*option);
        return;
    }
    if (j == 0) {
        unrecognized(*n);
        return;
    }
    const double span = score.event(j)->beatcum() - score.event(i)->beatcum();
    if (!(span > 0)) {
        CORVALA_ERROR("%s: empty interval from %s to %s (the second event must come later)",
                      name.c_str(),
                      option->label.empty() ? std::to_string(option->position).c_str()
                                            : option->label.c_str(),
                      n->label.empty() ? std::to_string(n->position).c_str() : n->label.c_str());
        error_location(option->location);
        error_location(n->location);
        return;
    }
    // Both terms are known to be positive here, so a real slope can't be confused with the -1
    // marker. Values 1 and 3 at beats 4 and 8 give 2 / 4 = 0.5.
    option->slope = dt / span;
    intervals.push_back(option);
}

// Needs the intervals sorted by position. With starts at 0, 4 and 8, position 5 gives the one at
// 4, position 4 gives it as well, and -1 gives null. Among equal starts the last one written is
// chosen, because the sort is stable.
const PlayOption* PlayMode::interval_at(float position) const {
    auto after = std::upper_bound(intervals.begin(), intervals.end(), position,
                                  [](float x, const PlayOption* o) { return x < o->position; });
    return after == intervals.begin() ? nullptr : *std::prev(after);
}

// An option set at the exact event takes precedence over the interval covering it.
float PlayMode::transform(float position, float duration, PlayModeNoise& noise) const {
    const double x = position, d = duration;
    const PlayOption* o = nullptr;
    bool at_event = false;
    if (auto it = events.find(x); it != events.end()) {
        o = it->second;
        at_event = true;
    } else {
        o = interval_at(position);
    }
    if (!o) return duration;
    const double v = o->value;
    double result = d;
    switch (o->kind) {
    case 2:
        if (at_event)
            result = v;
        else if (o->slope > 0)
            result = (x - o->position) * o->slope;
        break;
    case 1: {
        // Each call advances the shared generator, so asking twice for the same position gives
        // different durations and shifts the later draws. A value above 0 scales the draw;
        // otherwise the draw is used as it is.
        const double g = noise.draw();
        result = std::fabs((1 + (v > 0 ? g * v : g)) * d);
        break;
    }
    case 0: {
        // The remainder keeps the sign of the position, hence the correction: -1 becomes 17.
        // Position 20 selects entry 2, 0.0237, so with a value of 0.5 a duration of 2 becomes 2 *
        // (1 + 0.01185) = 2.0237.
        const long k = std::lround(x) % 18;
        const double n = noise_table[k < 0 ? k + 18 : k];
        result = std::fabs((1 + (v > 0 ? n * v : n)) * d);
        break;
    }
    default:
        break;
    }
    // The check is made on the narrowed number, since that is what the caller receives.
    const auto f = static_cast<float>(result);
    if (usable_duration(f)) return f;
    // The player would otherwise schedule the next event in the past or never.
    if (!bad_result_reported_) {
        // Never cleared again, not even when the timing is recomputed, so a mode reports this once
        // in its lifetime.
        bad_result_reported_ = true;
        CORVALA_ERROR("%s: duration %f at position %f is not a duration (the duration %f is "
                      "kept)",
                      name.c_str(), result, x, d);
    }
    return duration;
}

// Prints the computed tables, which are empty until the timing has been computed. The indentation
// is shared state, so each increase must be undone before returning.
std::ostream& PlayMode::show(std::ostream& os) const {
    os << tab << name << '\n';
    tab += 1;
    os << tab << "intervals(" << intervals.size() << "): ";
    for (const PlayOption* o : intervals)
        os << o->position << ": " << o->slope << " ";
    os << '\n';
    os << tab << "events(" << events.size() << "): ";
    for (const auto& [x, o] : events)
        os << *o << ", ";
    tab -= 1;
    return os << '\n';
}

// Works from the options rather than the tables, so options refused by the timing pass are printed
// too.
std::ostream& PlayMode::show_source(std::ostream& os) const {
    os << tab << name << " {\n";
    tab += 1;
    for (const PlayOption* o : options)
        if (o) o->show_source(os << tab) << '\n';
    tab -= 1;
    return os << tab << "}";
}

std::ostream& operator<<(std::ostream& os, const PlayMode& mode) {
    return mode.show(os);
}

// ---------------------------------------------------------------------------------------

PlayMode* PlayModeTable::define(const std::string& name, const std::list<PlayOption*>* options,
                                const yy::location& location) {
    // Built before the name is checked so that the options have an owner at once: on a duplicate
    // name, leaving the function destroys the mode and its options with it.
    auto mode = std::make_unique<PlayMode>(name, options, location);
    if (modes_.count(name)) {
        CORVALA_ERROR("@playmode: %s is already defined", name.c_str());
        error_location(location);
        return nullptr;
    }
    PlayMode* made = mode.get();
    modes_.emplace(name, std::move(mode));
    return made;
}

PlayMode* PlayModeTable::find(const std::string& name) const {
    auto it = modes_.find(name);
    return it == modes_.end() ? nullptr : it->second.get();
}

// Pointers obtained from define or find dangle after this. The noise generator is left alone, so
// later draws continue the same sequence.
void PlayModeTable::reset() {
    modes_.clear();
}

void PlayModeTable::compute_timing(const Score& score, bool verbose, std::ostream& trace) {
    if (verbose) trace << "Play Modes:\n";
    tab += 1;
    for (auto& [name, mode] : modes_)
        mode->compute_timing(verbose, score, trace);
    tab -= 1;
}

std::ostream& PlayModeTable::display(std::ostream& os) const {
    for (const auto& [name, mode] : modes_)
        mode->show(os);
    return os;
}
