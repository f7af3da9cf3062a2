// Duration models of the semi-Markov states: d(u), the probability that a state lasts
// exactly u + 1 frames, and S(u), that it lasts at least u + 1 frames. They depend only
// on the expected duration in frames, so one aligner computes each once per frame and
// every state of that duration shares it.
#pragma once

#include <map>
#include <memory>
#include <vector>

struct UniqueOccupancy {
    std::vector<double> occupancy;
    std::vector<double> survivors;
    bool used = false;

    static void compute_survivors(std::vector<double>& S, const std::vector<double>& d);
};

// The family follows the model parameter m: negative binomial for 0 < m < 1, Poisson
// for m = 1, geometric otherwise. Values are not renormalised to the truncation.
void DiscreteOccupancies(std::vector<double>& d, double D, long u_max, double m);

class OccupancyCache {
public:
    // The entry of D holding at least u_max values, computed with the model m when it is
    // new or too short; marked used. Entries live until a sweep finds them unused.
    // `existed` and `computed` tell the caller's trace what the call found and did.
    UniqueOccupancy* insert_occupancy(double D, long u_max, double m, bool* existed = nullptr,
                                      bool* computed = nullptr);
    // Drops the entries nobody asked for since the previous sweep.
    void sweep();
    void clear() { entries_.clear(); }
    size_t size() const { return entries_.size(); }

private:
    std::map<double, std::unique_ptr<UniqueOccupancy>> entries_;
};
