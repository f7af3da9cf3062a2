// The run-time listing of a core's running instances, a diagnostic dump as a tree.
#include "Base/Tabulation.h"
#include "Exp/Environment/GlobalEnvironment.h"
#include "RunTime/CorvalaCore.h"
#include "RunTime/exec.h"
#include "Tree/Proc.h"

#include <ostream>

// Counts the live instances, then prints each tree from its top. The vector of shared pointers
// keeps the instances alive during the listing. Without an environment the list is empty and only
// the frame and zero counts appear.
void CorvTimer::show_runtime(corvala_core* core, std::ostream& os) {
    os << "=== Exec =========================================\n";
    const GlobalEnvironment* env = env_from(core);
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
        // Climbs to the highest ancestor not yet printed, so children appear beneath their parent.
        // If C is listed before its parent B and grandparent A, the climb starts the tree at A,
        // and the later turns of A and B print nothing.
        while (top->parent_instance() && !visited.count(top->parent_instance().get()))
            top = top->parent_instance().get();
        top->show_runtime(visited, os);
    }
    tab.bars = bars;
    os << std::string(50, '=') << '\n';
}

void CorvTimer::show_runtime(std::set<const CorvTimer*>& visited, std::ostream& os) const {
    // Each instance is printed once, whichever path reaches it first.
    if (!visited.insert(this).second) return;
    os << '\n'
       << tab << "Exe '" << uid_ << ": " << label() << ' ' << static_cast<const void*>(this)
       << '\n';
    ++tab;
    os << tab << "is_zombie: " << zombie << '\n';
    os << tab << "referenced by: " << shared_count() << '\n';
    std::size_t alive = 0;
    // The raw child pointers are only looked up, not followed, so the count covers just the
    // children still live.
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
