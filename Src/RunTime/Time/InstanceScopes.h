// The temporal scope a running instance starts in. An action whose attributes select a
// synchronisation strategy gets a scope of its own, whose strategy reads the attributes'
// expressions at every prediction: the scope watches their variables and re-plans when one
// changes; a change of what "@sync" or "@temporalscope" names changes what it follows.
#pragma once

#include "Base/SharedPtr.h"
#include "RunTime/Time/SynchroStrategy.h"

class ActionSync;
class CorvTimer;
class GlobalEnvironment;
class TemporalScope;

struct InstanceScope {
    SharedPtr<TemporalScope> scope;
    // True when the scope was made for the instance alone.
    bool own = false;
};

// The scope for an instance starting at `start` (beats of the enclosing scope, now): null
// when the attributes select nothing, the instance then following its enclosing scope.
InstanceScope make_instance_scope(GlobalEnvironment& genv, const ActionSync& sync, double start);

// The scope of the environment's default strategy for an instance without a strategy of
// its own at top level: it follows the musician's tempo and keeps its own position.
InstanceScope make_default_scope(GlobalEnvironment& genv, double start);

// The latency in beats of a scope made for the instance (0 in a scope it shares with its
// parent, whose latency was applied where that scope was made): such a scope starts that
// far ahead of its reference, so the instance starts that much late.
double own_scope_latency(const CorvTimer& exe);
