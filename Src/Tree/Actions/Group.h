// The group: "group" and "gfwd", plain blocks in braces, and every body another
// construct wraps. Its constructor turns the body written in the score into the actions
// that run: declarations become a local frame and initialising assignments, and tight
// actions are wrapped in groups of their own.
//
// Ownership: the group owns every action of `children` (generated assignments and
// wrappers included: a wrapped action belongs to its wrapper) and the declarations of
// its body, with the variables and tempo records they declare; `body_list` only shows
// the body as written.
#pragma once

#include "Base/NodePool.h"
#include "Tree/Action.h"

#include <cstdint>
#include <vector>

// What a running instance's step reads of the next child before that child fires: when it
// is due and in which order among the firings of that date. Kept in sequence by the group,
// so that a step reads one line of its group's own instead of two of an action that
// thousands of other firings have pushed out of the caches since it was built. The child
// itself is the one at the same place in `children`, which a step reads in the same order:
// its address here too cost every child of a flat score 8 bytes more.
struct GroupChildStep {
    // The delay when the score fixes it; `computed` when it must be evaluated at the step.
    double number = 0.0;
    std::int32_t priority = -1;
    std::uint8_t unit = RELATIVE;
    bool computed = false;
};

class Gfwd : public Bloc {
public:
    // Takes the actions of `body` (the list itself stays the caller's).
    Gfwd(corvala_core* core, const std::string* name, const CorvDuration* delay,
         AttributeList* attributes, const ActionList* body, Expression* until,
         const DuringClause* during, const yy::location& loc);
    // The same under a name already made.
    Gfwd(corvala_core* core, ActionName name, const CorvDuration* delay, AttributeList* attributes,
         const ActionList* body, Expression* until, const DuringClause* during,
         const yy::location& loc);
    ~Gfwd() override;
    CORVALA_ACTION_FAMILY(Gfwd, LastGroup)
    ActionKind kind() const override { return ActionKind::Gfwd; }

    // The parser's factory: a lone zero-delay action without name or attributes stands
    // for itself (with its end clause, when one was written, kept on a group). Takes the
    // list.
    static Action* make(corvala_core* core, const std::string* name, const CorvDuration* delay,
                        AttributeList* attributes, ActionList* body, Expression* until,
                        const DuringClause* during, const yy::location& loc);

    using ARoot::show;
    std::ostream& show(std::ostream& os) const override;
    std::ostream& show_body(std::ostream& os, bool braces) const override;
    double specified_duration() const override;
    void get_variables(VarSet& vars, NameSet& names) const override;
    int countActions() const override;
    void set_env(Environment* env, const std::list<std::string>& names, int level) override;
    void adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                          const std::vector<std::string>& names) const override;
    Environment* get_local_env() const override { return local_env; }
    void compute_origin(const Origin& o) override;
    void collect_date(DateCollection& dates) const override;
    void compute_and_propage(const std::bitset<32>& tracks, Score* score) override;
    unsigned long Fire(double position, double late, duration_type unit) override;
    unsigned long Fire_late(double position, double late, duration_type unit) override;
    // Starts an instance that fires only the children whose bit is set (loops use it).
    unsigned long Fire(double position, double late, duration_type unit,
                       const std::vector<bool>& mask);

    // The body as listed, leaving out the declaration `hidden` (one the owner made itself).
    std::ostream& show_body_without(std::ostream& os, bool braces, const Action* hidden) const;
    // The body as written.
    const ActionVector& written_body() const { return body_is_children_ ? children : body_list; }

    // One per child, in order (the child of entry i is `children[i]`), as the children's
    // delays and priorities stand now; the array stays where it is as long as the children
    // do, so that the instances under way read what a later load renumbered.
    const GroupChildStep* child_steps() const {
        if (steps_generation_ != child_step_generation.load(std::memory_order_relaxed) ||
            steps_.size() != children.size())
            refresh_child_steps();
        return steps_.data();
    }

    // The body as written when it differs from `children` (declarations, wrapped or generated
    // actions); most bodies do not, and keep no second list.
    ActionVector body_list;
    ActionVector children;
    Environment* local_env = nullptr;
    bool dynamic_scope = true;

private:
    void refresh_child_steps() const;

    bool body_is_children_ = false;
    mutable std::uint32_t steps_generation_ = 0;
    // From the parts' pool, as the children's list is: the heap's road cost four times the
    // pool's for a block every group of a load takes.
    mutable std::vector<GroupChildStep, node_pool::Allocator<GroupChildStep>> steps_;

protected:
    // For the kinds that fill `children` themselves.
    Gfwd(corvala_core* core, ActionName name, bool in_block_table = true);
    ActionVector declarations_;
    // The assignments made from declared initial values: the declaration already lists
    // the value, and a listed copy would run the assignment twice after a reload.
    std::vector<const Action*> init_assignments_;
};
