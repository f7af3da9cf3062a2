// An instance with its global frame, for the tests of variables and of the expressions
// that read and assign them.
#pragma once

#include "Exp/Values/ValueTestSupport.h"

#include "Base/Error.h"
#include "Base/TextUtils.h"
#include "Exp/Environment/Environment.h"
#include "Platform/Max/ext_console.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "Support/CoreFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vt {

class InstanceTest : public ::testing::Test, public support::CoreFixture {
protected:
    InstanceTest() : genv(*core.global_environment()), globals(genv.frame()) {
        // A new object waits for a score; these tests date assignments as a running
        // performance does.
        core.set_status(eListener, tNormal);
    }
    // Moves the instance to an instant at `seconds` and `beats`, as a logical instant
    // does: the dates, then $NOW and $RNOW recorded at those dates.
    void at(double seconds, double beats) {
        genv.now = seconds;
        genv.rnow = beats;
        for (auto [slot, v] : {std::pair{GlobalEnvironment::SV_NOW, seconds},
                               std::pair{GlobalEnvironment::SV_RNOW, beats}})
            globals.get_vm(static_cast<size_t>(genv.system_slot(slot)))
                .h_insert(FloatValue(v), seconds, beats);
    }

    corvala_core& core = *owned_core;
    GlobalEnvironment& genv;
    Environment& globals;
};

} // namespace vt

#include "Exp/Expressions/Reference.h"

#include <sstream>

namespace vt {

// Printed form of an expression at a precedence.
inline std::string text(const Expression& e, int precedence = 0) {
    std::ostringstream os;
    e.show(os, precedence);
    return os.str();
}

// Nodes that a test owns and frees.
class NodeTest : public InstanceTest {
protected:
    ~NodeTest() override {
        for (Expression* e : owned)
            delete e;
    }
    template <class T>
    T* own(T* e) {
        owned.push_back(e);
        return e;
    }
    // A reference, not owned (a tree takes it).
    Var* var(const std::string& name) { return new Var(&core, name, noloc); }
    // Binds a tree in the global frame and keeps it.
    template <class T>
    T* bound(T* e) {
        Expression::finalize(e, &globals);
        return own(e);
    }
    Value global(const std::string& name) { return globals.unsafe_get_var(name); }
    void set_global(const std::string& name, const Value& v) {
        globals.set_var(globals.define_var(name, false, -1), v);
    }

    std::vector<Expression*> owned;
};

} // namespace vt
