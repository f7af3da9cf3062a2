#include "Exp/Environment/VarManagement.h"
#include "Listening/TempoClass.h"
#include "RunTime/StageSupport.h"
#include "RunTime/Time/SyncScope.h"
#include "Support/Reports.h"
#include "Tree/Actions/Declarations.h"

#include <cmath>
#include <list>
#include <string>
#include <vector>

using namespace ex;

namespace {

// A score whose top level declares "@tempovar $v(tempo, period)", bound as a load binds it.
struct Declared {
    Declared(Stage& s, float tempo, float period) : stage(s) {
        auto* spec = new tempo_var_s;
        spec->var = new Var(s.core.get(), "$v", here());
        spec->first = tempo;
        spec->second = period;
        std::list<tempo_var_s*> specs{spec};
        const std::string name = "top";
        ActionList body{new TempoDec(s.core.get(), &specs, here())};
        top.reset(new Gfwd(s.core.get(), &name, new CorvDuration(0.0, RELATIVE), nullptr, &body,
                           nullptr, nullptr, here()));
        ProtectEnv lock(s.genv());
        top->set_env(nullptr, {}, -1);
    }
    var_management* record() const { return stage.genv()->frame().get_vm(std::string("$v")); }
    t_tempo_var* var() const { return record() ? record()->tempo_var.get() : nullptr; }
    // An assignment dated at its instant, as a running score dates it.
    void assign_at(double date, double value) {
        stage.advance_to(date);
        stage.instant([&] {
            var_management& r = *record();
            r.h_insert(FloatValue(value), stage.genv()->now, 0.0);
            r.propagate();
        });
    }
    // An attribute as an expression of the score reads it: in an instant.
    double attribute(int parameter) const {
        double v = 0;
        stage.instant([&] { v = record()->get_param(parameter)->get_double(); });
        return v;
    }

    Stage& stage;
    ActionPtr top;
};

struct OscillatorCase {
    const char* what;
    std::vector<double> dates; // of successive assignments
    double tempo;
    double position;
};

} // namespace

// Declared at 120 BPM with a period of one beat: each assignment after the first is the
// next beat, and the oscillator corrects the tempo by how early or late it came.
TEST(TempoVariable, AssignmentsMoveItOnePeriodAndCorrectItsTempo) {
    const OscillatorCase cases[] = {
        {"unassigned", {}, 120.0, -1.0},
        {"the first assignment only fixes the origin", {3.0}, 120.0, 0.0},
        {"on time: no correction", {0.0, 0.5}, 120.0, 1.0},
        {"a tenth of a beat late slows down", {0.0, 0.55}, 116.0182, 1.0},
        {"a fifth of a beat early speeds up", {0.0, 0.4}, 125.8990, 1.0},
        {"no time elapsed: the position moves, the tempo stays", {1.0, 1.0}, 120.0, 1.0},
    };
    for (const OscillatorCase& c : cases) {
        Stage s;
        Declared d(s, 120.0f, 1.0f);
        ASSERT_NE(d.var(), nullptr) << c.what;
        double value = 0;
        for (double date : c.dates)
            d.assign_at(date, ++value);
        EXPECT_NEAR(d.var()->get_tempo(), c.tempo, 1e-4) << c.what;
        EXPECT_DOUBLE_EQ(d.var()->position, c.position) << c.what;
        EXPECT_NEAR(d.var()->tempo_ratio, c.tempo / 120.0, 1e-6) << c.what;
        EXPECT_NEAR(d.record()->get_param(TVP_TEMPO)->get_double(), c.tempo, 1e-4) << c.what;
        EXPECT_EQ(reports::errors(s.capture).size(), 0u) << c.what;
    }
}

TEST(TempoVariable, GridAndTempoQueries) {
    Stage s;
    Declared d(s, 90.0f, 1.0f);
    t_tempo_var& v = *d.var();
    EXPECT_DOUBLE_EQ(v.nextEventPos(5.5, 2), 7.0);
    EXPECT_TRUE(std::isinf(v.nextEventPos(5.5, -1)));
    d.assign_at(0.0, 1);
    d.assign_at(0.9, 2);
    EXPECT_DOUBLE_EQ(v.get_tempo(-1.0), 90.0) << "the declared tempo before any beat";
    EXPECT_NE(v.get_tempo(1.0), 90.0);
    v.get_tempo(0.5);
    EXPECT_TRUE(s.reported("Not yet implemented: arbitrary get_tempo on tempovar"));
}

struct FollowCase {
    const char* what;
    int progression; // 1 conservative, 3 progressive
    double assign_at;
    const char* expected;
};

// A tight group synchronised on $v (120 BPM) waits 2 beats; $v is assigned at 0, then once
// more: the remaining beat follows the corrected tempo from beat 1.
TEST(TempoVariable, ActionsSynchronisedOnItFollowIt) {
    const FollowCase cases[] = {
        {"conservative, on time", 1, 0.5, "f0@1 1"},
        {"conservative, late", 1, 0.55, "f0@1.0672 1"},
        {"conservative, early", 1, 0.4, "f0@0.8766 1"},
        {"progressive, late", 3, 0.55, "f0@1.0672 1"},
    };
    for (const FollowCase& c : cases) {
        Stage s;
        Declared d(s, 120.0f, 1.0f);
        d.assign_at(0.0, 0);
        auto* sync = s.var("$v");
        AttributeList* a = c.progression == 3
                               ? attributes({new SyncVarAttribute(sync), new TightAttribute,
                                             new ConservativeAttribute(3)})
                               : attributes({new SyncVarAttribute(sync), new TightAttribute});
        ActionPtr follower(s.group("f", a, {2.0}));
        s.fire(follower.get());
        d.assign_at(c.assign_at, 1);
        s.advance_to(3.0);
        EXPECT_EQ(s.sent, std::vector<std::string>{c.expected}) << c.what;
        EXPECT_EQ(s.genv()->live_count(), 0u) << c.what;
    }
}

// Its attributes read and set through the record: "rnow" is where the conservative scope
// stands now, "tempo" forces the tempo, "position" moves both scopes.
TEST(TempoVariable, AttributesReadTheScopes) {
    Stage s;
    Declared d(s, 60.0f, 1.0f);
    var_management& r = *d.record();
    d.assign_at(0.0, 0);
    s.advance_to(1.5);
    EXPECT_NEAR(d.attribute(TVP_RNOW), 1.5, 1e-9);
    EXPECT_NEAR(d.attribute(TVP_RCNOW), 1.5, 1e-9);
    s.instant([&] { r.set_vm_param(TVP_TEMPO, FloatValue(120.0)); });
    EXPECT_DOUBLE_EQ(d.var()->tempo_ratio, 2.0);
    s.advance_to(2.0);
    EXPECT_NEAR(d.attribute(TVP_RNOW), 2.5, 1e-9);
    s.instant([&] { r.set_vm_param(TVP_POSITION, FloatValue(10.0)); });
    EXPECT_NEAR(d.attribute(TVP_RNOW), 10.0, 1e-9);
    EXPECT_NEAR(d.attribute(TVP_RCNOW), 10.0, 1e-9);
    EXPECT_DOUBLE_EQ(d.attribute(TVP_POSITION), 10.0);
}

// A copy (an instance's frame) has scopes of its own on the same queue; a reset returns the
// variable to its declaration; the environment lets every tempo variable's scopes go with
// its own, even with an instance waiting in one.
TEST(TempoVariable, CopiesResetsAndTeardown) {
    Stage s;
    Declared d(s, 120.0f, 2.0f);
    d.assign_at(0.0, 0);
    d.assign_at(1.0, 1);
    var_management copy(*d.record());
    ASSERT_NE(copy.tempo_var, nullptr);
    EXPECT_EQ(copy.tempo_var->record, &copy);
    EXPECT_NE(copy.tempo_var->scope(1), nullptr);
    EXPECT_NE(copy.tempo_var->scope(1), d.var()->scope(1));
    EXPECT_DOUBLE_EQ(copy.tempo_var->position, 2.0);
    {
        ProtectEnv lock(s.genv());
        d.record()->reset(true);
    }
    EXPECT_DOUBLE_EQ(d.var()->position, -1.0);
    EXPECT_DOUBLE_EQ(d.var()->get_tempo(), 120.0);
    EXPECT_DOUBLE_EQ(d.var()->period, 2.0);

    ActionPtr follower(
        s.group("f", attributes({new SyncVarAttribute(s.var("$v")), new TightAttribute}), {8.0}));
    s.fire(follower.get());
    EXPECT_EQ(s.genv()->live_count(), 1u);
    {
        ProtectEnv lock(s.genv());
        s.genv()->drop_scopes();
    }
    EXPECT_EQ(d.var()->scopes[0], nullptr);
    EXPECT_EQ(copy.tempo_var->scopes[1], nullptr);
    EXPECT_EQ(s.genv()->live_count(), 0u);
}
