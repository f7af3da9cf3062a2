/*
 * Passes a pair of tempo maps from the updating side to the requesting one without either waiting:
 * when the lock is busy, the requester keeps its old pair and the updater drops the new one.
 */
#include "Exp/Environment/SamplingRecord.h"

#include "Exp/Maps/NewInterpolatedMap.h"

void sampling_nim_t::update_if_needed() {
    std::unique_lock<std::recursive_mutex> hold(lock_, std::try_to_lock);
    if (!hold.owns_lock() || !published_a_) return;
    current_a = std::move(published_a_);
    current_b = std::move(published_b_);
    // Emptied explicitly, since a null published_a_ is what says that no pair waits.
    published_a_ = nullptr;
    published_b_ = nullptr;
}

void sampling_nim_t::publish(sim_t a, sim_t b) {
    std::unique_lock<std::recursive_mutex> hold(lock_, std::try_to_lock);
    if (!hold.owns_lock()) return;
    published_a_ = std::move(a);
    published_b_ = std::move(b);
}

void sampling_nim_t::take_map(nim_t m) {
    if (has_map() || !m) return;
    map = std::move(m);
    first_dimension = map->dimension() > 0 ? &map->dimensions().front() : nullptr;
    // Stored last with release order, so whoever sees has_map() true also sees map and
    // first_dimension.
    map_taken_.store(true, std::memory_order_release);
}
