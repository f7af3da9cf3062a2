// Aborts by name: what an "abort" action names is found among the processes, the CPU
// domains and the running groups of this object, and killed.
#include "RunTime/Environment/GlobalEnvironment.h"

#include "Base/Error.h"
#include "Exp/Values/Values.h"
#include "RunTime/Execution/exec.h"
#include "Tree/Action.h"
#include "Tree/Proc.h"

#include <algorithm>
#include <vector>

namespace {

// Owners of the instances, taken before any is killed: a kill ends and frees others.
std::vector<SharedPtr<CorvTimer>> hold_all(const std::vector<CorvTimer*>& found) {
    std::vector<SharedPtr<CorvTimer>> held;
    held.reserve(found.size());
    for (CorvTimer* t : found)
        if (auto h = SharedPtr<CorvTimer>::try_retain(t)) held.push_back(std::move(h));
    return held;
}

} // namespace

void GlobalEnvironment::kill_by_name(const Expression* target, rec_type rec,
                                     const yy::location& loc) {
    if (!target) return;
    const Value v = target->eval();
    if (v->is<StringValue>() || v->is<SymbValue>()) {
        const std::string name = v->get_string();
        if (name.empty()) return;
        if (get_proc(name)) {
            kill_proc_by_name(name, rec, loc);
            return;
        }
        // Compared by text: a name from a value must not grow the interned table.
        for (const auto& [domain, index] : cpu_indices_)
            if (domain.str() == name) {
                kill_cpu(domain);
                return;
            }
        kill_group_by_name(name, rec, loc);
    } else if (const ProcValue* p = v->as<ProcValue>()) {
        // A process name whose definition is unknown is reported by the kill itself.
        kill_proc_by_name(p->val.uid.str(), rec, loc);
    } else if (const ExeValue* e = v->as<ExeValue>()) {
        if (SharedPtr<CorvTimer> exe = find_exeuid(e->val)) exe->Child_kill(rec);
    } else if (v->is<IntValue>() && v->get_int() == 0) {
        return;
    } else {
        const std::string printed = v->get_string();
        post_on_reporting_objectf("abort: cannot abort '%s'", printed.c_str());
        ::error_location("abort: bad argument", loc);
    }
}

void GlobalEnvironment::kill_cpu(UniqueIdentifier domain) {
    std::lock_guard<std::recursive_mutex> hold(functions_lock_);
    auto it = cpu_indices_.find(domain);
    if (it != cpu_indices_.end()) set_cpu_flag(it->second, true);
}

void GlobalEnvironment::kill_proc_by_name(const std::string& name, rec_type rec,
                                          const yy::location& loc) {
    ProcDefinition* def = get_proc(name);
    if (!def) {
        ::error_location(("abort: non existant proc :" + name).c_str(), loc);
        return;
    }
    std::size_t skipped = 0;
    for (int pass = 0; pass < 100; ++pass) {
        if (def->instances().size() <= skipped) return;
        std::vector<CorvTimer*> found;
        skipped = 0;
        for (CorvTimer* t : def->instances()) {
            if (t->is_atkill_handler() || t->kill_childs_is_runing || !is_live(t))
                ++skipped;
            else
                found.push_back(t);
        }
        for (auto& t : hold_all(found))
            if (is_live(t.get())) t->Child_kill(rec);
    }
    if (def->instances().size() > skipped) {
        CORVALA_ERROR("Kill proc by name: overflowed by processes: give up");
        ::error_location("something bad is happening", loc);
    }
}

// The running groups are found among the live instances by their name; the registry of
// names only tells an idle group from a name that names nothing.
void GlobalEnvironment::kill_group_by_name(const std::string& name, rec_type rec,
                                           const yy::location& loc) {
    std::vector<CorvTimer*> found;
    {
        std::lock_guard<std::mutex> hold(exe_lock_);
        for (const CorvTimer* t : live_)
            if (t->action && t->action->name == name) found.push_back(const_cast<CorvTimer*>(t));
    }
    if (found.empty()) {
        // A group of the score that is not running has nothing to end.
        if (named_groups_->contains(name)) return;
        post_on_reporting_objectf("abort: bad argument: unknown group '%s'", name.c_str());
        ::error_location(loc);
        return;
    }
    // Oldest first, so that a parent's kill reaches its children before they are met.
    std::sort(found.begin(), found.end(), [](const CorvTimer* a, const CorvTimer* b) {
        return a->creation_number() < b->creation_number();
    });
    for (auto& t : hold_all(found))
        if (is_live(t.get())) t->Child_kill(rec);
}

void GlobalEnvironment::kill_of_by_name(const Expression* group, const Expression* owner,
                                        const yy::location& loc) {
    if (!group || !owner) return;
    const Value g = group->eval();
    if (!g->is<StringValue>() && !g->is<SymbValue>()) {
        post_on_reporting_object("kill_of_by_name: (abort <string> of <string or exe>)");
        ::error_location("abort of : bad argument", loc);
        return;
    }
    const std::string name = g->get_string();
    const Value o = owner->eval();
    if (o->is<StringValue>() || o->is<SymbValue>()) {
        kill_of_by_name(name, o->get_string(), loc);
    } else if (const ExeValue* e = o->as<ExeValue>()) {
        if (SharedPtr<CorvTimer> exe = find_exeuid(e->val)) exe->cancel_action(name, loc);
    } else if (o->is<UndefValue>() || (o->is<IntValue>() && o->get_int() == 0)) {
        return;
    } else {
        const std::string printed = o->get_string();
        CORVALA_WARNING("abort of : cannot abort '%s'", printed.c_str());
        ::post_location("abort of : bad argument", loc);
    }
}

// Like the kill of a group, the owners are the live instances of that name; the registry
// of names only tells an idle owner from a name that names nothing.
void GlobalEnvironment::kill_of_by_name(const std::string& group, const std::string& owner,
                                        const yy::location& loc) {
    std::vector<CorvTimer*> found;
    {
        std::lock_guard<std::mutex> hold(exe_lock_);
        for (const CorvTimer* t : live_)
            if (t->action && t->action->name == owner) found.push_back(const_cast<CorvTimer*>(t));
    }
    if (found.empty()) {
        if (named_groups_->contains(owner)) return;
        CORVALA_WARNING("abort of unknown group '%s'", owner.c_str());
        ::post_location(loc);
        return;
    }
    std::sort(found.begin(), found.end(), [](const CorvTimer* a, const CorvTimer* b) {
        return a->creation_number() < b->creation_number();
    });
    for (auto& t : hold_all(found))
        if (is_live(t.get())) t->cancel_action(group, loc);
}
