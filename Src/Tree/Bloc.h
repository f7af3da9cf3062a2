// The base of compound actions: the end clause ("until" condition, "during" bound), the
// "@abort" handler, "@exclusive", the declarations of the body and the running instances.
//
// Ownership: a compound action owns its end clause. The abort handler belongs to its
// attribute, which the attribute list owns.
#pragma once

#include "Exp/Environment/NamedGroups.h"
#include "Exp/Lowering/LoweredCode.h"
#include "Tree/Action.h"

#include <list>
#include <memory>
#include <set>
#include <string>
#include <utility>

class CorvTimer;

// The "during" clause: a duration, or a count written with "#" (the grammar gives one).
using DuringClause = std::pair<CorvDuration*, Expression*>;

class Bloc : public Action {
public:
    // Takes the end clause: `until` and both parts of `during`. A block left out of the
    // block table cannot be named by "abort" or "::"; only blocks the tree makes for itself,
    // under a generated name, are.
    Bloc(corvala_core* core, ActionName name, const CorvDuration* delay, AttributeList* attributes,
         Expression* until, const DuringClause* during, const yy::location& loc,
         bool in_block_table = true);
    // A bare compound action without core or attributes.
    Bloc(ActionName name, const yy::location& loc) : Action(std::move(name), loc) {}
    ~Bloc() override;
    CORVALA_ACTION_FAMILY(Gfwd, LastBloc)

    bool is_bloc() const override { return true; }
    void set_killhandler() override { is_abort_handler = true; }
    // A compound action is never wrapped.
    Action* groupify() override { return this; }
    void set_env(Environment* env, const std::list<std::string>& names, int level) override;
    void adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                          const std::vector<std::string>& names) const override;
    void compute_origin(const Origin& o) override;
    void compute_and_propage(const std::bitset<32>& tracks, Score* score) override;

    void exe_register(CorvTimer* t) { active_instances.insert(t); }
    void exe_unregister(CorvTimer* t) { active_instances.erase(t); }
    // A null-ended array (the caller frees it with delete[]), or null when none runs.
    CorvTimer** fill_active_instances() const;
    CorvTimer* first_active_instance() const;
    void instantiated_from_proc(ProcDefinition* p) { set_from_proc(p); }
    // " until (...)" and " during [...]" as written.
    std::ostream& show_suffix(std::ostream& os) const;
    // Gives each tempo variable of the body its tempo record.
    void adjust_tempo_var(Environment* env, const std::list<std::string>& names, int level);

    std::set<CorvTimer*> active_instances;
    Owned<Expression> until;
    // Asked at every step of the instances, so evaluated in its lowered form once hot.
    lowering::HotExpression until_hot;
    std::unique_ptr<CorvDuration> during;
    Owned<Expression> during_count;
    Action* abort_handler = nullptr;
    bool is_abort_handler = false;
    bool top_level = false;
    bool exclusive = false;
    // The strategy's expressions name the block's own variables (a process's parameters):
    // an instance evaluates them inside its own frame.
    bool strategy_in_own_frame = false;
    std::list<Var*> local_vars;
    std::list<tempo_var_s*> tempo_vars;
    std::list<std::string> local_names;

protected:
    // Makes the block's name known to "abort" (a block made outside the table registers
    // once its name is set).
    void register_in_block_table();

private:
    // Where the name was registered for "abort"; weak, as the object may go first.
    std::weak_ptr<NamedGroups> named_in_;
};
