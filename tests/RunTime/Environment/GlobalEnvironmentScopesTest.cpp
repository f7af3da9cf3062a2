/*
 * Checks the time scopes that a global environment owns: which scope and strategy answer for a
 * progression, how scopes turn elapsed time into beats, what is left once they are dropped, and
 * when an instant skips re-planning one. Each test builds its own Object on a simulated clock and
 * reaches the environment through genv(). Code that changes the tempo map, opens a logical instant
 * or drops the scopes runs under ProtectEnv. The last test sets the instant's flags by hand and
 * opens no instant.
 */
#include "RunTime/Environment/GlobalEnvironment.h"

#include "Base/Error.h"
#include "Exp/Environment/VarManagement.h"
#include "Platform/Max/ext_console.h"
#include "Platform/Max/host_runtime.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Time/RelativeStrategies.h"
#include "RunTime/Time/SyncScope.h"
#include "RunTime/Time/SynchroStrategy.h"
#include "Support/CoreFixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

struct Object : support::CoreFixture {
    Object() : CoreFixture(support::Clock::simulated) { core->global_scheduler().init_now(); }
    GlobalEnvironment& genv() const { return *core->global_environment(); }
    // Bound after the base is built and before the constructor body runs, which is why that body
    // may already use core. It owns nothing; the fixture does.
    std::unique_ptr<corvala_core>& core = owned_core;
};

TEST(GlobalEnvironmentScopes, MusicianScopesPerProgression) {
    Object o;
    GlobalEnvironment& g = o.genv();
    ASSERT_TRUE(g.has_scopes());
    // The cast gives null for another scope type, so the assertion must come before the first
    // dereference.
    auto* physical = dynamic_cast<SyncScope*>(g.physical_scope().get());
    ASSERT_NE(physical, nullptr);
    EXPECT_TRUE(physical->is_physical());
    // Progression 7 lies past the three scopes and must land on the same one as 3, both here and
    // in the strategy's own progression number.
    const struct {
        int progression;
        TemporalScope* expected;
    } cases[] = {{1, g.conservative_scope.get()},
                 {2, g.conservative_ns_scope.get()},
                 {3, g.musician_scope.get()},
                 {7, g.musician_scope.get()}};
    const var_management& coef =
        g.frame().get_vm(static_cast<size_t>(g.system_slot(GlobalEnvironment::SV_TEMPO_COEF)));
    for (const auto& c : cases) {
        auto* scope = dynamic_cast<SyncScope*>(g.musician_scope_of(c.progression).get());
        ASSERT_NE(scope, nullptr) << c.progression;
        EXPECT_EQ(scope, c.expected) << c.progression;
        EXPECT_EQ(scope->strategy(), g.musician_strategy(c.progression)) << c.progression;
        EXPECT_EQ(scope->strategy()->progression, c.progression == 7 ? 3 : c.progression);
        EXPECT_EQ(scope->scheduler, &o.core->global_scheduler()) << c.progression;
        EXPECT_EQ(scope->physical_scope, physical) << c.progression;
        EXPECT_TRUE(coef.observed_by(scope)) << c.progression;
    }
    auto* fallback = dynamic_cast<SynchroStrategy_relative*>(g.default_strategy().get());
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->ref, g.musician_strategy(3));
}

// Beats are seconds in the physical scope; the musician's follow its tempo map.
TEST(GlobalEnvironmentScopes, ScopesFollowTheirTime) {
    Object o;
    GlobalEnvironment& g = o.genv();
    {
        // The block ends the lock before the simulated clock moves.
        ProtectEnv lock(&g);
        g.set_musician_bpm_sim(sim_t(new ScalarInterpolatedMap(IT_LINEAR, 0.0, 120.0, 0.0, 120.0)),
                               0.0, 0.0);
    }
    host_runtime::advance_to(1500.0);
    ProtectEnv lock(&g);
    // Scopes read the date of the instant, not the clock.
    g.start_logical_instant(nullptr, -1.0);
    EXPECT_NEAR(g.physical_scope()->real_beat_position(), 1.5, 1e-9);
    // At 120 beats per minute a beat lasts half a second, so 1.5 s gives 1.5 * 120 / 60 = 3 beats.
    EXPECT_NEAR(g.musician_scope->real_beat_position(), 3.0, 1e-9);
    EXPECT_NEAR(g.get_tempo_bpm(), 120.0, 1e-6);
    EXPECT_EQ(g.musician_strategy(1)->ideal_tempo, g.ideal_tempo);
    g.end_logical_instant();
}

// The environment's records may go before a scope that observes them, and the other way.
TEST(GlobalEnvironmentScopes, DroppedScopesLeaveNoObserver) {
    Object o;
    GlobalEnvironment& g = o.genv();
    // Taken before the drop and read after it, so the record has to outlive the scopes that
    // observed it.
    const var_management& coef =
        g.frame().get_vm(static_cast<size_t>(g.system_slot(GlobalEnvironment::SV_TEMPO_COEF)));
    {
        ProtectEnv lock(&g);
        g.drop_scopes();
    }
    EXPECT_FALSE(g.has_scopes());
    EXPECT_EQ(g.musician_scope.get(), nullptr);
    EXPECT_TRUE(coef.scopes.empty());
}

} // namespace

// An instant that already moves a musician scope does not re-plan it again when a variable
// it watches wakes; other scopes always re-plan.
TEST(GlobalEnvironmentScopes, NoSecondPlanningOfAScopeTheInstantMoves) {
    Object o;
    GlobalEnvironment& g = o.genv();
    TemporalScope* conservative = g.conservative_scope.get();
    TemporalScope* without_rests = g.conservative_ns_scope.get();
    TemporalScope* progressive = g.musician_scope.get();
    TemporalScope* physical = g.physical_scope().get();
    // A synchronised position spares the progressive scope and the one without rests, an event
    // instant the conservative one. The physical scope and a null scope are never skipped, even
    // with both flags set.
    const struct {
        bool synchronised, event;
        TemporalScope* scope;
        bool skipped;
    } cases[] = {
        {false, false, progressive, false}, {true, false, progressive, true},
        {true, false, without_rests, true}, {true, false, conservative, false},
        {false, true, conservative, true},  {false, true, progressive, false},
        {true, true, physical, false},      {true, true, nullptr, false},
    };
    for (const auto& c : cases) {
        g.synchronised_position = c.synchronised;
        g.event_instant = c.event;
        EXPECT_EQ(g.no_need_tempo_propagate(c.scope), c.skipped)
            << c.synchronised << c.event << (c.scope == physical);
    }
    g.synchronised_position = g.event_instant = false;
}
