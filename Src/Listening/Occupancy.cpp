/*
 * Computes how long states last and shares the results by expected duration. A cache request fills
 * the occupancies, each value from the one before, derives the survivors from them and marks the
 * entry used; the sweep clears that mark and drops entries found without it.
 */
#include "Listening/Occupancy.h"

#include <algorithm>
#include <cmath>

void DiscreteOccupancies(std::vector<double>& d, double D, long u_max, double m) {
    const size_t n = u_max > 0 ? static_cast<size_t>(u_max) : 0;
    if (D <= 0) {
        d.resize(n, 0.0);
        if (n > 0) d[0] = 1.0;
        return;
    }
    d.clear();
    d.reserve(n);
    if (n == 0) return;
    if (m > 0 && m < 1) {
        // Unless floored, r gives u a mean of D - 1, so the state lasts D frames on average: D = 5
        // and m = 0.5 give r = 4 and d(0) = 0.0625. The floor keeps the logarithm below defined
        // when D is 1 or less.
        const double r = std::max((D - 1) * (1 - m) / m, 0.1);
        const double base = r * std::log(1 - m), lm = std::log(m);
        d.push_back(std::pow(1 - m, r));
        double acc = 0;
        for (size_t k = 1; k < n; ++k) {
            acc += std::log((r - 1) / static_cast<double>(k) + 1) + lm;
            d.push_back(std::exp(base + acc));
        }
    } else if (m == 1) {
        d.push_back(std::exp(-D));
        for (size_t k = 1; k < n; ++k)
            d.push_back(d.back() * D / static_cast<double>(k));
    } else {
        // The chance of lasting one more frame, so S(u) = l^u: after D frames it falls to 1/e for
        // -3 and to a half for -2; otherwise the mean is D frames.
        double l;
        if (m == -3)
            l = std::exp(-1 / std::max(D, 1e-4));
        else if (m == -2)
            l = std::pow(2.0, -1 / std::max(D, 1e-4));
        else
            l = 1 - 1 / std::max(D, 1.001);
        d.push_back(1 - l);
        for (size_t k = 1; k < n; ++k)
            d.push_back(d.back() * l);
    }
}

void UniqueOccupancy::compute_survivors(std::vector<double>& S, const std::vector<double>& d) {
    S.clear();
    if (d.empty()) return;
    S.reserve(d.size());
    S.push_back(1.0);
    for (size_t k = 1; k < d.size(); ++k)
        S.push_back(std::max(0.0, S.back() - d[k - 1]));
}

UniqueOccupancy* OccupancyCache::insert_occupancy(double D, long u_max, double m, bool* existed,
                                                  bool* computed) {
    // Looked up before entries_[D] below, which creates the slot and would make this true every
    // time.
    if (existed) *existed = entries_.count(D) > 0;
    auto& slot = entries_[D];
    const bool compute = !slot || static_cast<long>(slot->occupancy.size()) < u_max;
    if (computed) *computed = compute;
    if (compute) {
        if (!slot) slot = std::make_unique<UniqueOccupancy>();
        DiscreteOccupancies(slot->occupancy, D, u_max, m);
        UniqueOccupancy::compute_survivors(slot->survivors, slot->occupancy);
    }
    slot->used = true;
    return slot.get();
}

void OccupancyCache::sweep() {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second && it->second->used) {
            it->second->used = false;
            ++it;
        } else {
            it = entries_.erase(it);
        }
    }
}
