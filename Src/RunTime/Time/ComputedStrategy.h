// A strategy computed at run time from a map of synchronisation settings ("@temporalscope"):
// the map becomes an attribute list, from which the strategy is selected as from an
// action's own attributes.
#pragma once

#include "Exp/Values/Values.h"
#include "RunTime/Time/SynchroStrategy.h"
#include "Tree/Attributes.h"

#include <functional>

// Appends one attribute per understood entry, in key order; each bad entry is reported and
// skipped, and the rest is still read. The caller owns the attributes appended.
void fill_attribute_list_from_map(AttributeList& attributes, const map_t& settings);

// "@temporalscope": plans nothing itself. The scopes it makes carry the strategy its map
// selects (their real strategy); when a variable of the map's expression changes, the
// scope's real strategy (and what it follows) is selected again from the map as it is then.
class SynchroStrategy_computed_strategy final : public SynchroStrategy {
public:
    using rebuilder = std::function<void(SyncScope&)>;
    explicit SynchroStrategy_computed_strategy(rebuilder rebuild)
        : SynchroStrategy(1), rebuild(std::move(rebuild)) {}
    // "Synchro(computed from map): ", then the common block one level deeper.
    std::ostream& show(std::ostream& os) const override;
    void update_dynamic_param(SyncScope& scope) override;

    rebuilder rebuild;
};
