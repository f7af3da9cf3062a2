// The run-time listing of a core's running instances, a diagnostic dump as a tree; and the
// clauses an instance runs at load and at start, for the full listing of its score.
#include "Base/Tabulation.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Core/CorvalaCoreStart.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "RunTime/Execution/exec.h"
#include "Tree/Actions/Group.h"
#include "Tree/Proc.h"
#include "Tree/ScoreOwner.h"

#include <ostream>
#include <sstream>

void CorvTimer::show_runtime(corvala_core* core, std::ostream& os) {
    os << "=== Exec =========================================\n";
    const GlobalEnvironment* env = full_env_from(core);
    const std::vector<SharedPtr<CorvTimer>> live =
        env ? env->live_instances() : std::vector<SharedPtr<CorvTimer>>{};
    std::size_t procs = 0, zombies = 0;
    for (const auto& t : live) {
        procs += t->proc != nullptr;
        zombies += t->zombie;
    }
    os << "=== " << live.size() << " exes, including " << procs << " processes and " << zombies
       << " zombies\n";
    const bool bars = tab.bars;
    tab.bars = true;
    std::set<const CorvTimer*> visited;
    for (const auto& t : live) {
        const CorvTimer* top = t.get();
        while (top->parent_instance() && !visited.count(top->parent_instance().get()))
            top = top->parent_instance().get();
        top->show_runtime(visited, os);
    }
    tab.bars = bars;
    os << std::string(50, '=') << '\n';
}

void CorvTimer::show_runtime(std::set<const CorvTimer*>& visited, std::ostream& os) const {
    if (!visited.insert(this).second) return;
    os << '\n'
       << tab << "Exe '" << uid_ << ": " << label() << ' ' << static_cast<const void*>(this)
       << '\n';
    ++tab;
    os << tab << "is_zombie: " << zombie << '\n';
    os << tab << "referenced by: " << shared_count() << '\n';
    std::size_t alive = 0;
    for (const CorvTimer* c : childs)
        alive += genv && genv->is_live(c);
    os << tab << "nb child: " << alive << '\n';
    os << tab << "kill_childs_is_runing : " << kill_childs_is_runing << '\n';
    if (proc) os << tab << "instance of proc " << proc->name << '\n';
    if (parent)
        os << tab << "triggered by exe " << parent->uid() << ' ' << parent->label() << '\n';
    else
        os << tab << "triggered from an event\n";
    ++tab;
    if (genv)
        for (const auto& t : genv->live_instances())
            if (t->parent.get() == this && !visited.count(t.get())) t->show_runtime(visited, os);
    --tab;
    --tab;
}

namespace {

template <class Actions>
std::string clause_block(const std::string& head, const Actions& actions) {
    std::ostringstream os;
    os << head << " {\n";
    tab += 1;
    for (const Action* a : actions)
        if (a) a->show(os);
    tab -= 1;
    os << "}";
    return os.str();
}

} // namespace

void list_clauses(const std::vector<Action*>& load, const Action* start, double offset,
                  ListingPreamble& pre) {
    if (!load.empty()) pre.clauses.push_back(clause_block("@eval_when_load", load));
    // Without clauses the start action is a bootstrap alone, not a group.
    const auto* clauses = dynamic_cast<const Gfwd*>(start);
    if (!clauses) return;
    for (const Action* a : clauses->written_body()) {
        const auto* clause = dynamic_cast<const Gfwd*>(a);
        if (!clause) continue;
        // Each clause starts its date before the largest one, which the offset is.
        const double date = -offset - clause->delay.number;
        std::ostringstream head;
        head << "@eval_when_start";
        // The reading dates a clause written without a date 999999.999 beats before.
        if (date < 999999.0) head << " (" << date << ")";
        pre.clauses.push_back(clause_block(head.str(), clause->written_body()));
    }
}
