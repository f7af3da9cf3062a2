// Which synchronisation strategy an action's attributes select. Kept apart from building
// the strategy, so that the table is one function the parser and the tests share.
#pragma once

#include <optional>

enum class StrategyKind {
    none,              // the action follows its enclosing scope
    computed_strategy, // @temporalscope decides at run time
    reference,         // the reference itself (musician or @sync)
    target_dyn,
    target_stat,
    target_mixte,
};

struct SyncAttributes {
    bool temporal_scope = false;
    int progression = 1;
    bool sync = false;
    bool tempo_expression = false;
    bool position_expression = false;
    bool tight = false;
    bool corv = false;
    bool static_targets = false; // phase, period, event list or expression
    // The @target window, when given: whether it is known to be under 1e-4.
    std::optional<bool> window_tight;
    bool latency = false;
    bool events_tempo = false;
};

struct StrategyChoice {
    StrategyKind kind = StrategyKind::none;
    int progression = 1;
    // The reference is the @sync expression's, else the musician's of `progression`.
    bool computed_reference = false;
    // The reference is wrapped in a computed tempo (@tempo or @position).
    bool computed_tempo = false;
    // The window the target strategy gets: 0 beats when tight, none when absent.
    bool window_is_tight = false;
};

StrategyChoice select_strategy(const SyncAttributes& a);

// "target dynamic", "computed from map"...: how listings name a kind.
const char* strategy_kind_name(StrategyKind kind);
