// A strategy computed at run time from a map of synchronisation settings ("@temporalscope"):
// the map becomes an attribute list, from which the strategy is selected as from an
// action's own attributes.
#pragma once

#include "Exp/Values/Values.h"
#include "Tree/Attributes.h"

// Appends one attribute per understood entry, in key order; each bad entry is reported and
// skipped, and the rest is still read. The caller owns the attributes appended.
void fill_attribute_list_from_map(AttributeList& attributes, const map_t& settings);
