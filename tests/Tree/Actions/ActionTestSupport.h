// Builders shared by the action-tree tests: an instance whose current score is a test
// score, small expressions, and the printed form of an action.
#pragma once

#include "Base/Tabulation.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Values/Values.h"
#include "Platform/Max/ext_console.h"
#include "RunTime/Core/CorvalaCore.h"
#include "Support/CoreFixture.h"
#include "Tree/Action.h"
#include "Tree/AttributeLookups.h"
#include "Tree/Score.h"
#include "Tree/TreeTestSupport.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>

namespace at {

struct ActionTest : ::testing::Test, support::CoreFixture {
    // Members are initialised in declaration order, so core and owner are ready before score takes
    // the owner's address, and the core learns of the score only once it is fully built.
    ActionTest() : score(&owner, "actions.txt", false, false) { core.set_score(&score); }
    // This body runs before the members are destroyed, so the core drops its pointer while score
    // is still alive.
    ~ActionTest() override { core.set_score(nullptr); }

    Expression* str(const std::string& s) { return pstring_value(s); }
    Expression* num(long n) { return new IntValue(n); }
    Var* var(const std::string& name) { return new Var(&core, name, tt::line(1)); }
    CorvDuration* beats(double x) { return new CorvDuration(x, RELATIVE); }
    CorvDuration* seconds(double x) { return new CorvDuration(x, ABSOLUTE); }
    // One line of arguments.
    std::list<std::list<Expression*>*>*
    lines(std::initializer_list<std::initializer_list<Expression*>> ls) {
        // The outer list and the lists inside it are all made with new and handed to the caller;
        // an empty initialiser gives an empty outer list, not null.
        auto* l = new std::list<std::list<Expression*>*>;
        for (auto line : ls)
            l->push_back(new std::list<Expression*>(line));
        return l;
    }
    corvala_core& core = *owned_core;
    tt::FakeOwner owner;
    Score score;
};

inline std::string text(const Action& a) {
    // The tabulation is shared printing state, so it is reset first to keep the result independent
    // of earlier prints.
    tab = Tabulation();
    std::ostringstream os;
    a.show(os);
    return os.str();
}

using ActionPtr = Owned<Action>;

} // namespace at
