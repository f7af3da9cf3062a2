// Synchronisation strategies: how a temporal scope predicts the mapping of its beats to
// seconds from now on. The primitive ones follow a source of tempo (physical time, the
// musician, a tempo variable); the relative ones (RelativeStrategies.h) follow another
// scope and correct a drift from it.
#pragma once

#include "Base/SharedPtr.h"
#include "Exp/Maps/ScalarInterpolatedMap.h"

#include <cstddef>
#include <limits>
#include <ostream>
#include <set>
#include <string>

class SyncScope;
class t_tempo_var;
class var_management;

// 1 conservative (the prediction stops at the next event), 2 the same without silence,
// 3 progressive (8 events ahead, or no limit).
using tempo_progression_t = int;

class SynchroStrategy : public SharedObject<SynchroStrategy> {
public:
    explicit SynchroStrategy(tempo_progression_t progression = 1) : progression(progression) {}
    virtual ~SynchroStrategy() = default;
    SynchroStrategy(const SynchroStrategy&) = delete;
    SynchroStrategy& operator=(const SynchroStrategy&) = delete;

    // The listing: a header of the class, then the common block.
    virtual std::ostream& show(std::ostream& os) const { return show_common(os); }
    // The fields every strategy has, one line each at the current indentation.
    std::ostream& show_common(std::ostream& os) const;
    // A header line, then the common block one level deeper.
    std::ostream& show_headed(std::ostream& os, const char* header) const;
    virtual const SynchroStrategy* is_primitive() const { return nullptr; }
    // Sets the scope's future maps (reciprocal) and its next event position and date.
    virtual void compute_futures(SyncScope&) {}
    virtual double next_event_position(SyncScope&) const {
        return std::numeric_limits<double>::infinity();
    }
    // BPM as a function of beats from the scope's position; null when the source has none.
    virtual sim_t get_future_tempo_primitive(const SyncScope&, double) const { return {}; }
    virtual double get_tempo(double) const { return -1.0; }
    // The progressive scope of the same source, for latencies that must see past the
    // next event; null when there is none.
    virtual SyncScope* get_prog_ts_version() const { return nullptr; }
    virtual bool is_tight() const { return false; }
    // The start offset a new scope takes from its reference; 0 without latency.
    virtual double latency_in_reference_beats(SyncScope&) const { return 0.0; }
    // A variable that decides what the scope follows has changed: a computed strategy
    // rebuilds the scope's strategy, a relative one asks its reference again.
    virtual void update_dynamic_param(SyncScope&) {}
    // The scope a strategy named by an expression follows now; null for the others, whose
    // scope does not change.
    virtual SharedPtr<SyncScope> resolve_reference() const;

    // Seconds per beat from a BPM curve, integrated through (x0, y0), and its reciprocal.
    static void build_sims_from_bpm_sim(const ScalarInterpolatedMap& tempo, sim_t& beat2sec,
                                        sim_t& sec2beat, double x0, double y0);
    void set_ideal_sims(sim_t tempo, double x0, double y0);
    void set_ideal_sims_wrt_external_time(sim_t tempo, double x0, double y0);
    // The ideal tempo just after the beat; -1 without an ideal tempo.
    double get_ideal_tempo(double beat) const;

    tempo_progression_t progression;
    sim_t ideal_tempo;
    sim_t ideal_beat2sec;
    sim_t ideal_sec2beat;
    // How many scopes it plans: only counted, as every group scope at top level is one.
    std::size_t referring_scopes = 0;
    std::set<SynchroStrategy*> referring_syncs;
};

using strategy_ptr = SharedPtr<SynchroStrategy>;

// Beats are seconds: the ideal tempo is a constant 60 BPM.
class SynchroStrategy_physic final : public SynchroStrategy {
public:
    SynchroStrategy_physic();
    std::ostream& show(std::ostream& os) const override;
    void compute_futures(SyncScope& scope) override;
};

// Extends the source's tempo up to a horizon of events set by the progression.
class SynchroStrategy_primitive : public SynchroStrategy {
public:
    using SynchroStrategy::SynchroStrategy;
    const SynchroStrategy* is_primitive() const override { return this; }
    void compute_futures(SyncScope& scope) override;
    // How many events ahead the prediction reaches; -1 without limit.
    int event_horizon() const;
    bool fully_progressive = false;
    // Whether the progressive horizon is lifted (no tempo reset when events are missing).
    virtual bool bypasses_tempo_reset() const { return fully_progressive; }
};

// Follows a tempo variable: its current tempo, and its grid of periods for the events.
class SynchroStrategy_var final : public SynchroStrategy_primitive {
public:
    SynchroStrategy_var(t_tempo_var* var, tempo_progression_t progression);
    // Without a name of its own the variable is named "<tempovar>".
    std::ostream& show(std::ostream& os) const override;
    std::string name;
    double next_event_position(SyncScope& scope) const override;
    sim_t get_future_tempo_primitive(const SyncScope&, double) const override;
    double get_tempo(double beat) const override;
    SyncScope* get_prog_ts_version() const override { return progressive_scope; }
    // The record of the variable, whose changes re-plan the scopes following it.
    var_management* vm2watch() const { return record; }

    // Null once the variable is gone: the strategy then predicts nothing more.
    t_tempo_var* var;
    var_management* record = nullptr;
    SyncScope* progressive_scope = nullptr;
};

// What the musician strategies read of the listening side and the score.
class MusicianSource {
public:
    virtual ~MusicianSource() = default;
    // The tempo coefficient ($TEMPO_COEF), 1 when unset.
    virtual double global_coef() const = 0;
    // The musician's last tempo ratio to the score's tempo.
    virtual double ratio() const = 0;
    // The n-th synchronising event strictly after x + 1e-4; +infinity when there are fewer.
    virtual double next_event_position(double x, long n) const = 0;
    // The first tempo-reset position at or after x; +infinity when none.
    virtual double next_tempo_reset(double x) const = 0;
    // The object's switch between limited and fully progressive mode.
    virtual bool fully_progressive() const { return false; }
};

// Follows the musician as the listening machine tracks them: the score's ideal tempo
// scaled by the musician's ratio up to the next tempo reset, by the tempo coefficient
// from it on, up to the horizon of events of the progression.
class SynchroStrategy_musician final : public SynchroStrategy_primitive {
public:
    // The source outlives the strategy (the environment owns both).
    SynchroStrategy_musician(const MusicianSource* source, tempo_progression_t progression);
    std::ostream& show(std::ostream& os) const override;
    double next_event_position(SyncScope& scope) const override;
    sim_t get_future_tempo_primitive(const SyncScope& scope, double next) const override;
    // -1 without an ideal tempo; the ratio is ignored exactly at a tempo reset.
    double get_tempo(double beat) const override;
    double find_next_pos_bpm_reset(double x) const;
    bool bypasses_tempo_reset() const override {
        return fully_progressive || (source && source->fully_progressive());
    }
    SyncScope* get_prog_ts_version() const override { return progressive_scope; }

    const MusicianSource* source;
    // The environment's progressive musician scope.
    SyncScope* progressive_scope = nullptr;
};
