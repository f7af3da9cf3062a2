#include "RunTime/Time/InstanceScopes.h"

#include "Exp/Expressions/Reference.h"
#include "Exp/Maps/NewInterpolatedMap.h"
#include "RunTime/ExecTestSupport.h"
#include "RunTime/StageSupport.h"
#include "Tree/ActionSync.h"
#include "Tree/Attributes.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace ex;

namespace {

// One scenario. The two callbacks take the Stage as an argument because each case runs on a fresh
// one, and an attribute built on `$t` has to refer to the variable of that Stage.
struct TempoCase {
    const char* what;
    std::function<AttributeList*(Stage&)> attributes;
    duration_type unit;
    double change_at;
    std::function<void(Stage&)> change;
    std::vector<std::string> expected;
};

// A group waits 1, 1, 1 in its scope while something changes the tempo at `change_at`.
TEST(InstanceScopes, RemainingDelaysFollowTheirScopesTempo) {
    // At 1.5 s the second delay is half done. Doubling the tempo makes the remaining half beat
    // last 0.25 s, hence g1 at 1.75, and the next beat 0.5 s, hence g2 at 2.25. Slowing `$t` to 30
    // at 0.5 s works the same way: the remaining half beat takes 1 s and the later beats 2 s each.
    const std::vector<TempoCase> cases = {
        {"top level, musician twice as fast after the first beat",
         [](Stage&) { return nullptr; },
         RELATIVE,
         1.5,
         [](Stage& s) { s.musician_ratio(2.0); },
         {"g0@1 1", "g1@1.75 1", "g2@2.25 1"}},
        {"@tight, musician twice as fast after the first beat",
         [](Stage&) { return attributes({new TightAttribute}); },
         RELATIVE,
         1.5,
         [](Stage& s) { s.musician_ratio(2.0); },
         {"g0@1 1", "g1@1.75 1", "g2@2.25 1"}},
        {"@tempo 120 ignores the musician",
         [](Stage&) { return attributes({new TempoAttribute(new FloatValue(120.0))}); },
         RELATIVE,
         0.75,
         [](Stage& s) { s.musician_ratio(0.5); },
         {"g0@0.5 1", "g1@1 1", "g2@1.5 1"}},
        {"seconds ignore the musician",
         [](Stage&) { return nullptr; },
         ABSOLUTE,
         1.5,
         [](Stage& s) { s.musician_ratio(2.0); },
         {"g0@1 1", "g1@2 1", "g2@3 1"}},
        {"@tempo $t follows an assignment of $t",
         [](Stage& s) { return attributes({new TempoAttribute(s.var("$t"))}); },
         RELATIVE,
         1.5,
         [](Stage& s) { s.assign("$t", 120.0); },
         {"g0@1 1", "g1@1.75 1", "g2@2.25 1"}},
        // Beats after t seconds: t + t^2 / 4 while the tempo rises from 60 to 120 BPM.
        {"@tempo given by a curve over time",
         [](Stage&) {
             // Solving t + t^2 / 4 = n gives t = 2 * sqrt(1 + n) - 2, so beats 1, 2 and 3 fall at
             // 0.8284, 1.4641 and 2 s. The last one lands exactly where the curve ends.
             auto curve = std::make_shared<NewInterpolatedMap>(
                 std::vector<interpolate_type>{IT_LINEAR}, std::vector<double>{0.0},
                 std::vector<double>{60.0}, std::vector<double>{2.0}, std::vector<double>{120.0});
             return attributes({new TempoAttribute(new NimValue(curve))});
         },
         RELATIVE,
         0.1,
         [](Stage&) {},
         {"g0@0.8284 1", "g1@1.4641 1", "g2@2 1"}},
        {"@tempo $t slowed down before the first beat",
         [](Stage& s) { return attributes({new TempoAttribute(s.var("$t"))}); },
         RELATIVE,
         0.5,
         [](Stage& s) { s.assign("$t", 30.0); },
         {"g0@1.5 1", "g1@3.5 1", "g2@5.5 1"}},
    };
    for (const TempoCase& c : cases) {
        Stage s;
        // Must come before `c.attributes(s)`, since some cases build their tempo on `$t`.
        s.define("$t", 60.0);
        ActionPtr g(s.group("g", c.attributes(s), {1.0, 1.0, 1.0}, c.unit));
        s.fire(g.get());
        s.advance_to(c.change_at);
        c.change(s);
        // Lies beyond the latest expected date, 5.5 s, so no instance may be left alive
        // afterwards.
        s.advance_to(10.0);
        EXPECT_EQ(s.sent, c.expected) << c.what;
        EXPECT_EQ(s.genv()->live_count(), 0u) << c.what;
    }
}

// The tempo coefficient scales the musician from the next tempo reset on (beat 2 here).
TEST(InstanceScopes, TempoCoefficientActsFromTheNextTempoReset) {
    Stage s;
    {
        ProtectEnv lock(s.genv());
        s.genv()->tempo_reset_positions = {2.0};
    }
    ActionPtr g(s.group("g", nullptr, {1.0, 1.0, 1.0, 1.0}));
    s.fire(g.get());
    s.advance_to(0.5);
    // Assigned during the first beat, yet g0 and g1 keep their dates of 1 and 2 s. From beat 2 on,
    // a beat lasts 0.5 s, which gives 2.5 and 3.
    s.assign("$TEMPO_COEF", 2.0);
    s.advance_to(10.0);
    EXPECT_EQ(s.sent, (std::vector<std::string>{"g0@1 1", "g1@2 1", "g2@2.5 1", "g3@3 1"}));
}

struct JumpCase {
    const char* what;
    std::function<AttributeList*()> attributes;
    const char* expected;
};

// Recognised ahead of the prediction (beat 1 at 0.5 s), the musician takes the tight group
// along; a loose one keeps its own position and only follows the tempo.
TEST(InstanceScopes, TightFollowsTheMusiciansPositionLooseKeepsItsOwn) {
    const std::vector<JumpCase> cases = {
        {"@tight", [] { return attributes({new TightAttribute}); }, "g0@1.5 1"},
        {"@loose", [] { return attributes({new LooseAttribute}); }, "g0@2 1"},
        {"no word", [] { return nullptr; }, "g0@2 1"},
    };
    for (const JumpCase& c : cases) {
        Stage s;
        ActionPtr g(s.group("g", c.attributes(), {2.0}));
        s.fire(g.get());
        s.advance_to(0.5);
        // The group has waited 0.5 of its 2 beats. With @tight its position jumps to 1 and one
        // beat remains, so it sends at 0.5 + 1 = 1.5 s; otherwise 1.5 beats remain and it sends at
        // 2 s.
        s.musician_at(1.0);
        s.advance_to(5.0);
        EXPECT_EQ(s.sent, std::vector<std::string>{c.expected}) << c.what;
    }
}

// `attributes` receives the id of the fired leader, so a case can refer to that running instance.
// With a null `error` the follower's 2 beats run at 120 BPM and end at 1 s; otherwise the error is
// reported and they end at 2 s, at the musician's tempo.
struct ReferenceCase {
    const char* what;
    std::function<AttributeList*(unsigned long leader)> attributes;
    const char* expected;
    const char* error;
};

// A group that waits 2 beats, beside a leader running at 120 BPM.
TEST(InstanceScopes, ComputedReferencesAndSettings) {
    const std::vector<ReferenceCase> cases = {
        {"@sync on the leader's exe, tight",
         [](unsigned long leader) {
             return attributes({new SyncVarAttribute(new ExeValue(leader)), new TightAttribute});
         },
         "f0@1 1", nullptr},
        {"@sync on an ended exe",
         [](unsigned long) {
             return attributes({new SyncVarAttribute(new ExeValue(999999)), new TightAttribute});
         },
         "f0@2 1", "Could not get a temporalScope from a dead exe."},
        {"@sync on a number",
         [](unsigned long) {
             return attributes({new SyncVarAttribute(new IntValue(3)), new TightAttribute});
         },
         "f0@2 1", "Computed ref is not an exe nor a tempovar"},
        {"@temporalscope with a tempo of 120",
         [](unsigned long) {
             auto m = std::make_shared<map_t>();
             m->emplace(string_value("tempo"), FloatValue(120.0));
             return attributes({new TemporalScopeAttribute(new MapValue(m))});
         },
         "f0@1 1", nullptr},
        {"@temporalscope that is not a map",
         [](unsigned long) { return attributes({new TemporalScopeAttribute(new IntValue(1))}); },
         "f0@2 1", "Could not get a temporalScope from a Int"},
    };
    for (const ReferenceCase& c : cases) {
        Stage s;
        // At 120 BPM the 20 beats last 10 s, beyond the 5 s simulated, so the leader is still
        // running when the follower refers to it and adds nothing to `sent`.
        ActionPtr leader(
            s.group("l", attributes({new TempoAttribute(new FloatValue(120.0))}), {20.0}));
        const unsigned long id = s.fire(leader.get());
        ASSERT_NE(id, 0u);
        ActionPtr follower(s.group("f", c.attributes(id), {2.0}));
        s.fire(follower.get());
        s.advance_to(5.0);
        EXPECT_EQ(s.sent, std::vector<std::string>{c.expected}) << c.what;
        if (c.error) {
            EXPECT_TRUE(s.reported(c.error)) << c.what;
        }
        // The leader is still waiting at this point, so the scopes are dropped explicitly before
        // the actions and the Stage are destroyed.
        ProtectEnv lock(s.genv());
        s.genv()->drop_scopes();
    }
}

TEST(InstanceScopes, ActionsWithoutStrategyShareTheirParentsScope) {
    Stage s;
    // The null attribute list gives this group no strategy of its own, so its date tells which
    // scope counted the delay: at the musician's tempo it would send at 2 s.
    Gfwd* inner = s.group("in", nullptr, {0.0});
    inner->delay = CorvDuration(2.0, RELATIVE);
    ActionList body{inner};
    const std::string name = "out";
    ActionPtr outer(new Gfwd(s.core.get(), &name, new CorvDuration(0.0, RELATIVE),
                             attributes({new TempoAttribute(new FloatValue(120.0))}), &body,
                             nullptr, nullptr, here()));
    s.fire(outer.get());
    s.advance_to(5.0);
    // Two beats at 120 BPM.
    EXPECT_EQ(s.sent, std::vector<std::string>{"in0@1 1"});
}

// Destroying the object while instances wait in scopes of every kind frees them all.
TEST(InstanceScopes, TeardownWithPendingEntries) {
    // Declared outside the block so that the Stage is destroyed first, while the actions its
    // pending instances came from still exist.
    std::vector<ActionPtr> actions;
    {
        Stage s;
        s.define("$t", 60.0);
        actions.emplace_back(s.group("a", nullptr, {1.0, 5.0}));
        actions.emplace_back(s.group("b", attributes({new TightAttribute}), {1.0, 5.0}));
        actions.emplace_back(
            s.group("c", attributes({new TempoAttribute(s.var("$t"))}), {1.0, 5.0}));
        actions.emplace_back(s.group("d", nullptr, {1.0, 5.0}, ABSOLUTE));
        for (ActionPtr& a : actions)
            s.fire(a.get());
        // The four first messages fall at 1 s and the second ones are due at 6 s, so each group is
        // still waiting when the block ends.
        s.advance_to(1.5);
        EXPECT_EQ(s.sent.size(), 4u);
        EXPECT_EQ(s.genv()->live_count(), 4u);
    }
}

} // namespace
