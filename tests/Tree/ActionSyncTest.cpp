// The strategy an action's attributes select, read from the attribute list itself.
#include "TreeTestSupport.h"

#include "Exp/Values/Values.h"
#include "Tree/ActionSync.h"
#include "Tree/duration.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <vector>

using namespace tt;

namespace {

// Owns the attributes of one case. The list holds bare pointers and the destructor deletes each of
// them, so an attribute must come from new and belong to one List only, and a List must not be
// copied.
struct List {
    explicit List(std::vector<Attribute*> a) : l(a.begin(), a.end()) {}
    ~List() {
        for (Attribute* a : l)
            delete a;
    }
    AttributeList l;
};

// A target that sets only its window, in beats because the duration is RELATIVE. The size matters:
// 2 beats select target_dyn, while 0 beats fall back to the reference strategy.
Attribute* window(double beats) {
    return new TargetAttribute(nullptr, nullptr, new CorvDuration(beats, RELATIVE), nullptr,
                               nullptr, nullptr);
}
// A target that leaves the window null and fills the last two arguments, which makes it static.
// Adding window(1) to the same list turns target_stat into target_mixte.
Attribute* period_target() {
    return new TargetAttribute(nullptr, nullptr, nullptr, nullptr, new IntValue(0),
                               new IntValue(2));
}

} // namespace

TEST(ActionSync, AttributesSelectTheirStrategy) {
    struct Case {
        const char* what;
        // A factory rather than a ready list, because the List built in the loop deletes what it
        // is given.
        std::function<std::vector<Attribute*>()> attributes;
        bool made;
        ActionSync::kind_t kind;
        StrategyKind strategy;
        int progression;
    };
    using K = StrategyKind;
    const Case cases[] = {
        {"nothing: no record", [] { return std::vector<Attribute*>{}; }, false, ActionSync::none,
         K::none, 1},
        {"@loose alone follows the enclosing scope",
         [] { return std::vector<Attribute*>{new LooseAttribute}; }, true, ActionSync::loose,
         K::none, 1},
        {"@tight alone: the conservative musician",
         [] { return std::vector<Attribute*>{new TightAttribute}; }, true, ActionSync::tight,
         K::reference, 1},
        {"@corv alone: the progressive musician",
         [] { return std::vector<Attribute*>{new CorvAttribute}; }, true, ActionSync::corv,
         K::reference, 3},
        {"@tight and @corv: the progression stays",
         [] {
             // The kind and the progression both follow @tight here: 1 is expected, not the 3 that
             // @corv gives alone.
             return std::vector<Attribute*>{new TightAttribute, new CorvAttribute};
         },
         true, ActionSync::tight, K::reference, 1},
        {"a latency alone: a dynamic target",
         [] {
             return std::vector<Attribute*>{new LatencyAttribute(new CorvDuration(0.5, ABSOLUTE))};
         },
         true, ActionSync::none, K::target_dyn, 1},
        {"a window of 2 beats", [] { return std::vector<Attribute*>{window(2)}; }, true,
         ActionSync::none, K::target_dyn, 1},
        {"a window of 0 beats: the reference", [] { return std::vector<Attribute*>{window(0)}; },
         true, ActionSync::none, K::reference, 1},
        {"static targets", [] { return std::vector<Attribute*>{period_target()}; }, true,
         ActionSync::none, K::target_stat, 1},
        {"static targets with a window",
         [] {
             return std::vector<Attribute*>{period_target(), window(1)};
         },
         true, ActionSync::none, K::target_mixte, 1},
        {"static targets with @tight are not used",
         [] {
             // The same target gives target_stat when alone; next to @tight the choice goes back
             // to the reference.
             return std::vector<Attribute*>{period_target(), new TightAttribute};
         },
         true, ActionSync::tight, K::reference, 1},
        {"@temporalscope decides alone",
         [] {
             // The kind and the strategy are separate answers: the kind is still tight while the
             // strategy becomes computed_strategy.
             return std::vector<Attribute*>{new TemporalScopeAttribute(new IntValue(1)),
                                            new TightAttribute};
         },
         true, ActionSync::tight, K::computed_strategy, 1},
        {"a progressive tempo expression",
         [] {
             return std::vector<Attribute*>{new ConservativeAttribute(3),
                                            new TempoAttribute(new IntValue(90))};
         },
         true, ActionSync::none, K::target_dyn, 3},
    };
    for (const Case& c : cases) {
        List l(c.attributes());
        // Declared after the list, so the record is destroyed before the attributes it was made
        // from.
        const auto s = ActionSync::make(&l.l);
        // An assertion, not an expectation: a missing record would be dereferenced below. Where no
        // record is due, the loop moves on and the last three fields of the case are not read.
        ASSERT_EQ(bool(s), c.made) << c.what;
        if (!s) continue;
        EXPECT_EQ(s->kind, c.kind) << c.what;
        EXPECT_EQ(s->choice.kind, c.strategy) << c.what;
        EXPECT_EQ(s->choice.progression, c.progression) << c.what;
    }
}

TEST(ActionSync, TheRecordNamesTheValuesToEvaluate) {
    List l({new LatencyAttribute(new CorvDuration(0.25, ABSOLUTE)),
            new TempoMinAttribute(new IntValue(40)), new Catch_up_Attribute(1), window(3)});
    const auto s = ActionSync::make(&l.l);
    ASSERT_TRUE(s);
    ASSERT_NE(s->latency, nullptr);
    EXPECT_EQ(s->latency->number, 0.25);
    EXPECT_EQ(s->latency->unit, ABSOLUTE);
    ASSERT_NE(s->window, nullptr);
    EXPECT_EQ(s->window->number, 3.0);
    EXPECT_NE(s->tempo_min, nullptr);
    // Only a minimum tempo was given, so the maximum stays null instead of taking a default.
    EXPECT_EQ(s->tempo_max, nullptr);
    EXPECT_EQ(s->catch_up, 1);
    std::ostringstream os;
    s->show(os);
    EXPECT_EQ(os.str(), "strategy: target dynamic");
}
