// One entry per distinct pitch set that the listening states observe in a frame, with
// the template of that set and the values computed for it. Entries are made when a state
// registers its set and dropped by the first frame nobody registers them in, so the
// table stays as small as the set of pitch sets the active states observe, and each
// template is built once per entry rather than per frame.
#pragma once

#include <compare>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

// The key of an entry: the pitches of a state (MIDI numbers up to 127, midicents above,
// 0 for none) and the pitch spread that widens its lobes.
struct AudioPitchSet {
    std::vector<float> pitches;
    float variance = 0.0f;

    // No pitch, or only zeros: the set stands for silence.
    bool is_silence() const;
    friend auto operator<=>(const AudioPitchSet&, const AudioPitchSet&) = default;
    friend bool operator==(const AudioPitchSet&, const AudioPitchSet&) = default;
};

struct UniqueObs {
    static constexpr std::size_t history_limit = 1001;

    int history_count = 0; // registrations this frame that read past values
    int instant_count = 0; // registrations this frame that read only the current one
    std::deque<double> history;
    double value = 0.0;
    std::vector<float> templ;
    // The logarithms of the template's values for the divergence (empty: to be made),
    // so a frame costs one multiply-add per bin and entry instead of a logarithm.
    std::vector<double> log_templ;
    int log_mode = -1;
    // The logarithms of the template summed onto the recent spectrum's bins (empty: to be
    // made).
    std::vector<double> rise_templ;
    // The last frame this entry was observed in, for tables that are asked set by set.
    long frame = -1;

    // Stores this frame's value, keeping at most `history_limit` past values when the
    // history is needed, and clears the counts.
    void record(double v);
};

class AudioUniqueObservations {
public:
    using Builder = std::function<void(std::vector<float>& templ, const AudioPitchSet& key)>;
    using Table = std::map<AudioPitchSet, std::unique_ptr<UniqueObs>>;

    // Finds or makes the entry of `key` and counts the registration. The template is
    // (re)built with `build` when it does not hold `bins` values.
    UniqueObs& insert(const AudioPitchSet& key, bool needs_history, int bins, const Builder& build);
    // Calls `visit` on each registered entry in key order and drops the others.
    void sweep(const std::function<void(const AudioPitchSet&, UniqueObs&)>& visit);
    // Re-keys every entry (after a global transposition); entries keep their values and
    // templates. Of two entries that land on one key, the first in the old order stays.
    void rekey(const std::function<AudioPitchSet(const AudioPitchSet&)>& transform);
    void clear() { table_.clear(); }
    // Drops the entries last observed before `frame`.
    void drop_older_than(long frame);

    const UniqueObs* find(const AudioPitchSet& key) const;
    UniqueObs* find(const AudioPitchSet& key);
    std::size_t size() const { return table_.size(); }

private:
    Table table_;
};
