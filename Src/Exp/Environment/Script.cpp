/*
 * Copies action pointers behind those already held, leaving the source list unchanged.
 */
#include "Exp/Environment/Script.h"

#include <list>

void ScoreEnvironment::Script::add(
    const std::list<Action*, node_pool::Allocator<Action*>>* actions) {
    if (!actions) return;
    actions_.insert(actions_.end(), actions->begin(), actions->end());
}
