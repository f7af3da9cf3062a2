#include "RunTime/Execution/ExecGroup.h"
#include "Support/Reports.h"

#include "ExecTestSupport.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

using namespace ex;

namespace {

struct GroupCase {
    const char* what;
    std::vector<double> delays; // of the children m0, m1, ...
    double late;                // beats the group is fired after its date
    double until_seconds;
    std::vector<std::string> expected;
};

class GroupTiming : public ::testing::TestWithParam<GroupCase> {};

} // namespace

TEST_P(GroupTiming, ChildrenFireAtTheirDates) {
    const GroupCase& c = GetParam();
    Driven d;
    std::vector<Action*> body;
    for (std::size_t i = 0; i < c.delays.size(); ++i)
        body.push_back(d.message("m" + std::to_string(i), {long(i)}, c.delays[i]));
    ActionList list(body.begin(), body.end());
    const std::string name = "g";
    ActionPtr g(new Gfwd(d.core.get(), &name, nullptr, nullptr, &list, nullptr, nullptr, here()));
    d.instant([&] {
        return c.late > 0 ? g->Fire_late(0.0, c.late, RELATIVE) : g->Fire(0.0, 0.0, RELATIVE);
    });
    d.advance_to(c.until_seconds);
    EXPECT_EQ(d.sent, c.expected) << c.what;
    EXPECT_TRUE(reports::errors(d.capture).empty());
    d.finish();
}

INSTANTIATE_TEST_SUITE_P(
    Dates, GroupTiming,
    ::testing::Values(
        GroupCase{"zero delays fire in the firing instant", {0, 0}, 0, 1, {"m0@0 0", "m1@0 1"}},
        GroupCase{"1, 0, 2 beats", {1, 0, 2}, 0, 5, {"m0@1 0", "m1@1 1", "m2@3 2"}},
        GroupCase{"below 1e-4 runs at once", {0.00005}, 0, 1, {"m0@0 0"}},
        GroupCase{"1.5 beats late over 1 and 1", {1, 1}, 1.5, 3, {"m0@0 0", "m1@0.5 1"}},
        GroupCase{"late past every child", {0.5, 0.5}, 2, 3, {"m0@0 0", "m1@0 1"}},
        GroupCase{"stops at the horizon", {1, 10}, 0, 5, {"m0@1 0"}}));

TEST(ExecGroup, MasksAndCancelledChildrenSkipTheirChildAtAnySize) {
    struct Case {
        const char* what;
        std::size_t children;
        std::size_t mask_size; // 0: every child
        std::size_t cancelled; // by name once the instance runs; past the end: none
        std::size_t expected;
    };
    const Case cases[] = {
        {"small, one cancelled", 3, 0, 1, 2},
        {"large, one cancelled past the 64th", 70, 0, 66, 69},
        {"large, a short mask leaves the rest out", 70, 65, 70, 65},
        {"large, a short mask and the last masked child cancelled", 70, 65, 64, 64},
    };
    for (const Case& c : cases) {
        Driven d;
        std::vector<Action*> body;
        for (std::size_t i = 0; i < c.children; ++i) {
            body.push_back(d.message("c", {long(i)}, 1));
            body.back()->name = "c" + std::to_string(i);
        }
        ActionList list(body.begin(), body.end());
        const std::string name = "g";
        Owned<Gfwd> g(
            new Gfwd(d.core.get(), &name, nullptr, nullptr, &list, nullptr, nullptr, here()));
        const std::vector<bool> mask(c.mask_size, true);
        const unsigned long id = d.instant([&] { return g->Fire(0.0, 0.0, RELATIVE, mask); });
        ASSERT_GE(id, 100u) << c.what;
        d.advance_to(0.5);
        {
            ProtectEnv lock(d.genv());
            if (SharedPtr<CorvTimer> exe = d.genv()->find_exeuid(id))
                exe->cancel_action("c" + std::to_string(c.cancelled), here());
        }
        d.advance_to(double(c.children) + 1);
        EXPECT_EQ(d.sent.size(), c.expected) << c.what;
        const std::string skipped = " " + std::to_string(c.cancelled);
        for (const std::string& s : d.sent)
            EXPECT_FALSE(s.size() > skipped.size() &&
                         s.compare(s.size() - skipped.size(), skipped.size(), skipped) == 0)
                << c.what << ": " << s;
        d.finish();
    }
}

TEST(ExecGroup, ContinuationsFireWhenTheGroupAndItsChildrenEnd) {
    Driven d;
    Gfwd* inner = d.group("inner", {d.message("in", {1}, 2)}, 0);
    Gfwd* outer = d.group("outer", {d.message("a", {0}, 1), inner});
    outer->add_followed_by(d.message("after", {0}), here());
    ActionPtr g(outer);
    ActionPtr ended(d.message("ended", {0}));
    outer->ended_by_continuation.reset(ended.release());
    d.instant([&] { return g->Fire(0.0, 0.0, RELATIVE); });
    d.advance_to(5);
    // The group ends after its last child fires (at 1); its child group runs on to 3,
    // and only then is every instance gone.
    EXPECT_EQ(d.sent, (std::vector<std::string>{"a@1 0", "after@1 0", "in@3 1", "ended@3 0"}));
    d.finish();
}

TEST(ExecGroup, NumbersAreFoundWhileLiveAndAKillStopsTheRest) {
    Driven d;
    ActionPtr g(d.group("g", {d.message("a", {0}, 1), d.message("b", {1}, 1)}));
    const unsigned long id = d.instant([&] { return g->Fire(0.0, 0.0, RELATIVE); });
    ASSERT_GE(id, 100u);
    d.advance_to(1.5);
    {
        ProtectEnv lock(d.genv());
        SharedPtr<CorvTimer> exe = d.genv()->find_exeuid(id);
        ASSERT_TRUE(exe);
        EXPECT_EQ(exe->label(), "g");
        exe->Child_kill(KILL_TREE);
        EXPECT_TRUE(exe->is_zombie());
    }
    d.advance_to(4);
    EXPECT_EQ(d.sent, (std::vector<std::string>{"a@1 0"}));
    EXPECT_FALSE(d.genv()->find_exeuid(id));
    d.finish();
}

TEST(ExecGroup, AnUntilAlreadyTrueEndsAtCreationWithItsContinuation) {
    Driven d;
    ActionList list{d.message("never", {0}, 1)};
    const std::string name = "g";
    ActionPtr g(new Gfwd(d.core.get(), &name, nullptr, nullptr, &list, new BoolValue(true), nullptr,
                         here()));
    g->add_followed_by(d.message("after", {0}), here());
    EXPECT_EQ(d.instant([&] { return g->Fire(0.0, 0.0, RELATIVE); }), 0u);
    d.advance_to(3);
    EXPECT_EQ(d.sent, (std::vector<std::string>{"after@0 0"}));
    d.finish();
}

TEST(ExecGroup, TheOverflowGuardIsPerObjectAndNeverFallsBack) {
    Driven a;
    Driven b;
    ActionPtr ga(a.group("g", {a.message("x", {0}, 100)}));
    ActionPtr gb(b.group("g", {b.message("x", {0}, 100)}));
    a.instant([&] {
        for (std::size_t i = 0; i < InstanceOverflowGuard::first_alert + 1; ++i)
            ga->Fire(0.0, 0.0, RELATIVE);
        return 0ul;
    });
    const auto alerts = reports::errors(a.capture);
    ASSERT_FALSE(alerts.empty());
    EXPECT_NE(alerts.back().find("### ALERT: 5000 simultaneously active groups"),
              std::string::npos);
    EXPECT_EQ(a.genv()->overflow_guard.alert_threshold, 6500u);
    EXPECT_EQ(b.genv()->overflow_guard.alert_threshold, 5000u);
    // Killing a's instances leaves its mark and threshold where the burst took them.
    a.instant([&] {
        a.core->set_static_context();
        std::vector<SharedPtr<CorvTimer>> live;
        CorvTimer** all = static_cast<Bloc*>(ga.get())->fill_active_instances();
        for (CorvTimer** p = all; p && *p; ++p)
            live.push_back(SharedPtr<CorvTimer>::try_retain(*p));
        delete[] all;
        for (auto& t : live)
            t->Child_kill(KILL_SELF);
        live.clear();
        EXPECT_EQ(a.genv()->live_count(), 0u);
        return ga->Fire(0.0, 0.0, RELATIVE);
    });
    EXPECT_EQ(a.genv()->overflow_guard.alert_threshold, 6500u);
    EXPECT_EQ(a.genv()->overflow_guard.high_water, 5000u);
    EXPECT_NE(b.instant([&] { return gb->Fire(0.0, 0.0, RELATIVE); }), 0u);
    a.finish();
    b.finish();
}

// An instance is in its own group's set of running instances from its start to its end,
// whichever group's instance ended before it and whichever number of them runs at once.
TEST(ExecGroup, EachGroupListsItsOwnRunningInstancesOnly) {
    Driven d;
    ActionPtr g(d.group("g", {d.message("g", {0}, 1)}));
    ActionPtr h(d.group("h", {d.message("h", {0}, 3)}));
    const auto running = [&d](const ActionPtr& a) {
        return d.instant([&a] {
            unsigned long n = 0;
            CorvTimer** all = static_cast<Bloc*>(a.get())->fill_active_instances();
            for (CorvTimer** p = all; p && *p; ++p)
                n += (*p)->action == a.get() ? 1 : 1000;
            delete[] all;
            return n;
        });
    };
    // Each step fires in one instant, counts, then lets the time run.
    struct Step {
        int fired_g, fired_h;
        unsigned long running_g, running_h;
        double until;
    };
    const Step steps[] = {{2, 1, 2, 1, 1.5}, {1, 1, 1, 2, 6}, {0, 0, 0, 0, 6}};
    for (const Step& s : steps) {
        d.instant([&] {
            for (int i = 0; i < s.fired_g; ++i)
                g->Fire(0.0, 0.0, RELATIVE);
            for (int i = 0; i < s.fired_h; ++i)
                h->Fire(0.0, 0.0, RELATIVE);
            return 0ul;
        });
        EXPECT_EQ(running(g), s.running_g);
        EXPECT_EQ(running(h), s.running_h);
        d.advance_to(s.until);
    }
    EXPECT_EQ(d.sent, (std::vector<std::string>{"g@1 0", "g@1 0", "g@2.5 0", "h@3 0", "h@4.5 0"}));
    d.finish();
}

// Many groups waiting at once, as a dense score keeps them: each wake-up reads
// ahead along the queue, and some instances are killed while they are among those read
// ahead. Every child still fires once, at its date and in date order, and a killed group
// fires nothing more.
TEST(ExecGroup, HundredsOfWaitingGroupsFireInOrderThroughKills) {
    // More than a thousand still wait after the kills: the queue reads ahead only from
    // 1,024 registrations on. They start within a second, so that no two children share
    // a date.
    constexpr int groups = 1400;
    constexpr int children = 3;
    Driven d;
    std::vector<ActionPtr> tree;
    for (int g = 0; g < groups; ++g) {
        std::vector<Action*> body;
        for (int k = 0; k < children; ++k)
            body.push_back(
                d.message("g" + std::to_string(g), {long(k)}, k == 0 ? 0.0007 * (g + 1) : 1.0));
        ActionList list(body.begin(), body.end());
        const std::string name = "g" + std::to_string(g);
        tree.emplace_back(
            new Gfwd(d.core.get(), &name, nullptr, nullptr, &list, nullptr, nullptr, here()));
    }
    std::vector<unsigned long> ids;
    d.instant([&] {
        for (ActionPtr& g : tree)
            ids.push_back(g->Fire(0.0, 0.0, RELATIVE));
        return 0ul;
    });
    // At 1.3 s every group has fired its first child and the first 428 their second as
    // well; every seventh group is killed there.
    d.advance_to(1.3);
    {
        ProtectEnv lock(d.genv());
        for (int g = 0; g < groups; g += 7) {
            SharedPtr<CorvTimer> exe = d.genv()->find_exeuid(ids[std::size_t(g)]);
            ASSERT_TRUE(exe) << g;
            exe->Child_kill(KILL_TREE);
        }
    }
    d.advance_to(10);

    struct Firing {
        double date;
        int group, child;
    };
    std::vector<Firing> expected;
    for (int g = 0; g < groups; ++g)
        for (int k = 0; k < children; ++k) {
            const double date = 0.0007 * (g + 1) + k;
            if (g % 7 == 0 && date > 1.3) continue;
            expected.push_back({date, g, k});
        }
    std::sort(expected.begin(), expected.end(),
              [](const Firing& a, const Firing& b) { return a.date < b.date; });
    std::vector<std::string> lines;
    for (const Firing& f : expected) {
        std::ostringstream os;
        os << 'g' << f.group << '@' << std::round(f.date * 10000.0) / 10000.0 << ' ' << f.child;
        lines.push_back(os.str());
    }
    EXPECT_EQ(d.sent, lines);
    EXPECT_TRUE(reports::errors(d.capture).empty());
    d.finish();
}

TEST(ExecGroup, AWaitingInstanceStepsWithTheDelaysAndPrioritiesALaterPassLeft) {
    // Two groups whose second children share a date, changed while both instances wait
    // for their first: the steps after read the children as they stand then.
    enum class Change { none, delay, priority };
    struct Case {
        const char* what;
        Change change;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"as built", Change::none, {"g@1 0", "h@1 0", "g@2 1", "h@2 1"}},
        {"the delay grown", Change::delay, {"g@1 0", "h@1 0", "h@2 1", "g@3 1"}},
        {"the priorities swapped", Change::priority, {"g@1 0", "h@1 0", "h@2 1", "g@2 1"}},
    };
    for (const Case& c : cases) {
        Driven d;
        Action* g1 = d.message("g", {1}, 1);
        Action* h1 = d.message("h", {1}, 1);
        ActionPtr g(d.group("g", {d.message("g", {0}, 1), g1}));
        ActionPtr h(d.group("h", {d.message("h", {0}, 1), h1}));
        int prio = 10;
        for (Action* a : {g.get(), h.get()})
            for (Action* child : static_cast<Gfwd*>(a)->children)
                child->position.set_prio(prio++);
        d.instant([&] {
            g->Fire(0.0, 0.0, RELATIVE);
            return h->Fire(0.0, 0.0, RELATIVE);
        });
        d.advance_to(0.5);
        if (c.change == Change::delay) g1->add_delay(CorvDuration(1.0, RELATIVE));
        if (c.change == Change::priority) {
            g1->position.set_prio(30);
            h1->position.set_prio(5);
        }
        d.advance_to(5);
        EXPECT_EQ(d.sent, c.expected) << c.what;
        EXPECT_TRUE(reports::errors(d.capture).empty()) << c.what;
        d.finish();
    }
}
