// Strategies that follow another scope (the reference) instead of a tempo source: they
// read the reference's prediction, shift it by the latency, continue it past the
// reference's next event, clip it to the tempo bounds, and add a catch-up correction when
// the scope is off the reference trajectory.
#pragma once

#include "Base/location.h"
#include "Exp/Maps/InterpolationType.h"
#include "RunTime/Time/SynchroStrategy.h"
#include "Tree/duration.h"

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// A duration already evaluated, in its own unit.
struct SyncSpan {
    double value = 0.0;
    duration_type unit = RELATIVE;
};

// What the parameters of a relative strategy evaluate to at one prediction.
struct SyncParameters {
    std::optional<SyncSpan> latency;
    // In BPM: 0 and 6000 when absent, NaN when what is written is not a number.
    double tempo_min = 0.0;
    double tempo_max = 6000.0;
    // Absent: an infinite window.
    std::optional<SyncSpan> window;
    double phase = 0.0;
    double period = 0.0;
};

// The action's expressions behind a strategy's parameters. The run time evaluates them
// (InstanceScopes.cpp) at every prediction, so that a change of their variables is seen when
// the scope re-plans; a strategy without a source keeps the numbers it was made with.
class SyncParameterSource {
public:
    virtual ~SyncParameterSource() = default;
    // False when the values cannot be read now (the instance whose variables they read has
    // gone): the strategy keeps the last ones.
    virtual bool evaluate(SyncParameters& out) const = 0;
    // The static targets as they evaluate now, in beats, ascending; false when the targets
    // are the periodic grid.
    virtual bool targets(std::vector<double>& out) const = 0;
    // Posted after a report on a bound; null without one.
    virtual const yy::location* where() const { return nullptr; }
};

// "@sync": the scope to follow is named by an expression (a running instance or a tempo
// variable), resolved when a scope is made and again when a variable of the expression
// changes. It predicts nothing itself.
class SynchroStrategy_computed_ref final : public SynchroStrategy {
public:
    using resolver = std::function<SharedPtr<SyncScope>()>;
    SynchroStrategy_computed_ref(tempo_progression_t progression, resolver resolve)
        : SynchroStrategy(progression), resolve(std::move(resolve)) {}
    std::ostream& show(std::ostream& os) const override;
    SharedPtr<SyncScope> resolve_reference() const override;

    resolver resolve;
};

class SynchroStrategy_relative : public SynchroStrategy {
public:
    static constexpr double NEUTRAL_TEMPO_MAX = 6000.0; // BPM

    // Absent bounds are NaN here: 0 and 6000 BPM.
    SynchroStrategy_relative(tempo_progression_t progression, strategy_ptr ref,
                             std::optional<SyncSpan> latency, double tempo_min, double tempo_max,
                             interpolate_type catch_up);
    ~SynchroStrategy_relative() override;
    // The common block one level deeper, then "REF: " and the reference's listing.
    std::ostream& show(std::ostream& os) const override;

    // Moves the reference trajectory earlier by the latency (f is the reference's
    // seconds-to-beats prediction, ref_pos its position, ref_next its next event).
    void adjust_ref_with_lat(SyncScope& ref, sim_t& f, double& ref_pos, double& ref_next) const;
    // The bounds in BPM; true when they need not be applied.
    bool compute_min_max_tempo(double& min, double& max) const;
    double latency_in_reference_beats(SyncScope& ref) const override;
    // The reference strategy names its scope by an expression: the scope follows what it
    // names now.
    void update_dynamic_param(SyncScope& scope) override;

    // Reads the parameters from `source` now and at every later prediction.
    void set_source(std::shared_ptr<const SyncParameterSource> source);
    // The parameters as they evaluate for this prediction (the first prediction uses those
    // read by `set_source`).
    void refresh_parameters();
    std::shared_ptr<const SyncParameterSource> source;

    // The scope's reference, else the environment's progressive musician scope.
    SyncScope* reference_of(SyncScope& scope) const;
    // BPM of the reference at a beat: -1 without prediction, the primitive source's own,
    // else the slope of the prediction (0 where it is infinite).
    static double tempo_of_reference(const SyncScope& ref, double beat);

    strategy_ptr ref;
    std::optional<SyncSpan> latency;
    double tempo_min;
    double tempo_max;
    interpolate_type catch_up;
    SyncScope* fallback_reference = nullptr;

protected:
    // Each kind takes the parameters it has.
    virtual void take_parameters(const SyncParameters& p);

public:
    // The prediction's tempo curve (beats per second over time) clipped to the bounds,
    // which are given in BPM.
    static void clip(ScalarInterpolatedMap& t, double min_bpm, double max_bpm);
    // Extends the tempo curve t past the reference's next event by a ramp down to 0 that
    // covers the beats from that event to `target`; answers the ramp's width in seconds.
    static double continue_past_next_event(sim_t& t, const SyncScope& ref, double ref_next,
                                           double target);
    // The scope's prediction from the tempo curve, through its own position now.
    static void install(SyncScope& scope, const ScalarInterpolatedMap& t, double from_beat);

private:
    bool fresh_ = false;
};

// What a tempo expression gave: BPM, or a BPM curve over time; anything else is named by
// its kind and counts as 60 BPM.
struct ComputedTempoValue {
    std::optional<double> bpm;
    sim_t curve;
    std::string bad_kind;
};

// The tempo of an expression instead of the reference's; no event horizon.
class SynchroStrategy_computed_tempo final : public SynchroStrategy_relative {
public:
    using evaluator = std::function<ComputedTempoValue()>;
    // Without a tempo (a position expression alone) the reference's ideal tempo is used.
    SynchroStrategy_computed_tempo(strategy_ptr ref, evaluator tempo);
    // "Synchro(computed tempo): " and the tempo expression, else "Synchro(computed
    // position): " and the position expression.
    std::ostream& show(std::ostream& os) const override;
    void update_coef(SyncScope& scope);
    void compute_futures(SyncScope& scope) override;

    evaluator tempo;
    // The expressions as the score writes them, for the listing.
    std::string tempo_text;
    std::string position_text;
};

// Back on the reference trajectory at the next static target.
class SynchroStrategy_target_stat : public SynchroStrategy_relative {
public:
    // Targets are ascending positions; or, when `targets` is empty, the periodic grid
    // phase + k period.
    SynchroStrategy_target_stat(tempo_progression_t progression, strategy_ptr ref,
                                std::vector<double> targets, double phase, double period,
                                std::optional<SyncSpan> latency, double tempo_min, double tempo_max,
                                interpolate_type catch_up);

    double next_target_after(double x, bool strict) const;
    std::ostream& show(std::ostream& os) const override;
    // "targets: {1, 3}", or "targets: (phase %% period)" for a grid.
    std::ostream& show_targets(std::ostream& os) const;
    void compute_futures(SyncScope& scope) override;

    std::vector<double> targets;
    double phase;
    double period;

protected:
    void take_parameters(const SyncParameters& p) override;
};

// The last prediction a window strategy without latency derived from its reference. Scopes
// replace their maps and cut copies before changing them, so the maps are shared as they
// are by every scope planned from the same reference prediction, instant, bounds and
// position: top-level instances started in one instant build one prediction, not one each.
struct FollowedPrediction {
    // Held so that its address names this prediction only.
    sim_t source;
    double now = 0.0;
    double tempo_min = 0.0;
    double tempo_max = 0.0;
    // The reference's tempo from `now`, clipped.
    sim_t slope;
    double from_beat = 0.0;
    sim_t sec2beat;
    sim_t beat2sec;
};

// Back on the reference trajectory within a window (0: tight, infinite: keep the offset).
class SynchroStrategy_target_dyn final : public SynchroStrategy_relative {
public:
    SynchroStrategy_target_dyn(tempo_progression_t progression, strategy_ptr ref,
                               std::optional<SyncSpan> window, std::optional<SyncSpan> latency,
                               double tempo_min, double tempo_max, interpolate_type catch_up);
    bool is_tight() const override { return window.value <= 1e-4; }
    std::ostream& show(std::ostream& os) const override;
    void compute_futures(SyncScope& scope) override;

    SyncSpan window;

protected:
    void take_parameters(const SyncParameters& p) override;

private:
    FollowedPrediction last_;
};

// Whichever comes first: the next static target or the end of the window.
class SynchroStrategy_target_mixte final : public SynchroStrategy_target_stat {
public:
    SynchroStrategy_target_mixte(tempo_progression_t progression, strategy_ptr ref,
                                 std::vector<double> targets, double phase, double period,
                                 std::optional<SyncSpan> latency, double tempo_min,
                                 double tempo_max, std::optional<SyncSpan> window,
                                 interpolate_type catch_up);
    std::ostream& show(std::ostream& os) const override;
    void compute_futures(SyncScope& scope) override;

    SyncSpan window;

protected:
    void take_parameters(const SyncParameters& p) override;
};

// The window and mixed strategies compute alike; `mixte` adds the static target.
// `reuse`, when given, keeps the last prediction of a tight or infinite window for the
// next scope planned alike.
void compute_dynamic_target(const SynchroStrategy_relative& s, SyncScope& scope,
                            const SyncSpan& window, const SynchroStrategy_target_stat* mixte,
                            FollowedPrediction* reuse = nullptr);
