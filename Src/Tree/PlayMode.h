// Play modes: named sets of options that change the durations the event player uses when
// a score plays without a musician. An option either holds at one event (":=": a fixed
// duration or a perturbation there) or from an event on (":": a perturbation, or a plain
// interval whose durations grow linearly up to the next option).
//
// The modes belong to one table per score: a score loaded by one instance never wipes or
// remaps another's, and a failed load takes its modes with it. The random draws of
// "rfuzz" belong to the table too, so one score's performances continue one sequence.
#pragma once

#include "Base/ARoot.h"
#include "Base/location.h"
#include "Tree/PlayOption.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

class Score;

// What "rfuzz" draws from: a minimal-standard generator and a normal law of deviation
// 0.05, drawn in sequence.
struct PlayModeNoise {
    std::minstd_rand generator{1};
    std::normal_distribution<double> distribution{0.0, 0.05};
    double draw() { return distribution(generator); }
};

class PlayMode : public ARoot {
public:
    // Takes over the options (the list itself stays the caller's).
    PlayMode(std::string name, const std::list<PlayOption*>* options, const yy::location& location);
    ~PlayMode() override;
    PlayMode(const PlayMode&) = delete;
    PlayMode& operator=(const PlayMode&) = delete;

    // Finds the options' events in the score; errors are counted, warnings are not.
    // Calling it again recomputes the tables from the options.
    void compute_timing(bool verbose, const Score& score, std::ostream& trace);
    void fill_event(const Score& score, PlayOption* option);
    void fill_interval(const Score& score, PlayOption* option,
                       std::list<PlayOption*>::const_iterator next);

    // The duration to use at `position`; `duration` unchanged when no option applies.
    // Never negative, infinite or NaN: an option that would give one is refused when the
    // timing is computed, and a result that is still not a usable duration is reported
    // once and replaced by the given duration.
    float transform(float position, float duration, PlayModeNoise& noise) const;

    using ARoot::show;
    std::ostream& show(std::ostream& os) const override;
    // The definition that reads back as this mode.
    std::ostream& show_source(std::ostream& os) const;

    std::list<PlayOption*> options;
    std::string name;
    yy::location location;
    std::map<double, PlayOption*> events;
    std::vector<PlayOption*> intervals;

private:
    const PlayOption* interval_at(float position) const;
    void unrecognized(const PlayOption& option) const;
    mutable bool bad_result_reported_ = false;
};

std::ostream& operator<<(std::ostream& os, const PlayMode& mode);

// The play modes of one score, by name.
class PlayModeTable {
public:
    PlayModeTable() = default;
    PlayModeTable(const PlayModeTable&) = delete;
    PlayModeTable& operator=(const PlayModeTable&) = delete;

    // Makes the mode and enters it, taking over the options. A name already defined is
    // reported; the new mode is then dropped and null answered.
    PlayMode* define(const std::string& name, const std::list<PlayOption*>* options,
                     const yy::location& location);
    PlayMode* find(const std::string& name) const;
    size_t size() const { return modes_.size(); }
    void reset();

    // Every mode in name order, framed by "Play Modes:" when verbose.
    void compute_timing(const Score& score, bool verbose, std::ostream& trace);
    // `mode`'s duration at a position, with this table's draws.
    float transform(const PlayMode& mode, float position, float duration) {
        return mode.transform(position, duration, noise_);
    }
    std::ostream& display(std::ostream& os) const;
    const std::map<std::string, std::unique_ptr<PlayMode>>& entries() const { return modes_; }

private:
    std::map<std::string, std::unique_ptr<PlayMode>> modes_;
    PlayModeNoise noise_;
};
