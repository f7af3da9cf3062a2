/*
 * Maintains the observation table between frames. insert counts registrations, sweep visits the
 * counted entries and erases the rest, and record stores a value and clears the counts, so an
 * entry must be registered again to outlive the next sweep.
 */
#include "Listening/AudioUniqueObservations.h"

#include <algorithm>

bool AudioPitchSet::is_silence() const {
    return std::all_of(pitches.begin(), pitches.end(), [](float p) { return p == 0.0f; });
}

void UniqueObs::record(double v) {
    value = v;
    // Read before the counts are cleared: a frame with instant registrations alone updates value
    // but adds nothing to the history.
    if (history_count > 0) {
        if (history.size() >= history_limit) history.pop_front();
        history.push_back(v);
    }
    history_count = 0;
    instant_count = 0;
}

UniqueObs& AudioUniqueObservations::insert(const AudioPitchSet& key, bool needs_history, int bins,
                                           const Builder& build) {
    std::unique_ptr<UniqueObs>& entry = table_[key];
    if (!entry) entry = std::make_unique<UniqueObs>();
    // The size tells whether the template fits. A rebuild also empties both logarithm tables,
    // which were derived from the old values.
    if (entry->templ.size() != static_cast<std::size_t>(bins) && build) {
        build(entry->templ, key);
        entry->log_templ.clear();
        entry->rise_templ.clear();
    }
    ++(needs_history ? entry->history_count : entry->instant_count);
    return *entry;
}

void AudioUniqueObservations::sweep(
    const std::function<void(const AudioPitchSet&, UniqueObs&)>& visit) {
    for (auto it = table_.begin(); it != table_.end();) {
        if (it->second->history_count == 0 && it->second->instant_count == 0) {
            // erase returns the next entry; the erased iterator must not be advanced.
            it = table_.erase(it);
            continue;
        }
        visit(it->first, *it->second);
        ++it;
    }
}

void AudioUniqueObservations::rekey(
    const std::function<AudioPitchSet(const AudioPitchSet&)>& transform) {
    Table moved;
    for (auto& [key, entry] : table_)
        moved.try_emplace(transform(key), std::move(entry));
    table_.swap(moved);
}

void AudioUniqueObservations::drop_older_than(long frame) {
    // An entry registered for the coming frame is not stale, whatever its stamp.
    std::erase_if(table_, [frame](const auto& kv) {
        const UniqueObs& e = *kv.second;
        return e.frame < frame && e.history_count == 0 && e.instant_count == 0;
    });
}

const UniqueObs* AudioUniqueObservations::find(const AudioPitchSet& key) const {
    auto it = table_.find(key);
    return it == table_.end() ? nullptr : it->second.get();
}

UniqueObs* AudioUniqueObservations::find(const AudioPitchSet& key) {
    auto it = table_.find(key);
    return it == table_.end() ? nullptr : it->second.get();
}
