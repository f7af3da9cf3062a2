/*
 * Turns an action's synchronisation attributes into a strategy choice by tests made in order of
 * precedence, and names the kinds for listings. It keeps no state, so equal attributes give equal
 * choices.
 */
#include "Tree/StrategySelection.h"

StrategyChoice select_strategy(const SyncAttributes& a) {
    StrategyChoice c;
    c.progression = a.progression;
    // Wins over everything else: the other attributes are ignored and the given progression is
    // replaced by 1.
    if (a.temporal_scope) {
        c.kind = StrategyKind::computed_strategy;
        c.progression = 1;
        return c;
    }
    std::optional<bool> window = a.window_tight;
    if (a.tight) {
        // Overrides a window given as not tight. With corv set as well, the progression stays as
        // given.
        window = true;
    } else if (a.corv) {
        window = true;
        c.progression = 3;
    }
    c.computed_reference = a.sync;
    c.computed_tempo = a.tempo_expression || a.position_expression;
    const bool own_parameters = c.computed_tempo || a.latency || a.events_tempo;
    if (window && *window) {
        c.window_is_tight = true;
        c.kind = own_parameters ? StrategyKind::target_dyn : StrategyKind::reference;
        return c;
    }
    // Reached with no window or one that is not tight: static targets give target_stat in the
    // first case, target_mixte in the second.
    if (a.static_targets)
        c.kind = window ? StrategyKind::target_mixte : StrategyKind::target_stat;
    else if (window)
        c.kind = StrategyKind::target_dyn;
    else
        c.kind = own_parameters ? StrategyKind::target_dyn : StrategyKind::none;
    return c;
}

const char* strategy_kind_name(StrategyKind kind) {
    switch (kind) {
    case StrategyKind::none:
        return "none";
    case StrategyKind::computed_strategy:
        return "computed from map";
    case StrategyKind::reference:
        return "reference";
    case StrategyKind::target_dyn:
        return "target dynamic";
    case StrategyKind::target_stat:
        return "target static";
    case StrategyKind::target_mixte:
        return "target mixte";
    }
    return "<<error>>";
}
