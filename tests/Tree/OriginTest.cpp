/*
 * Checks the equality, ordering and printing of origins, the records of what a date is counted
 * from. Each case names two origins in a short notation, and Sources turns the names into origins
 * that point at shared events and actions, so that the same name gives the same object. The order
 * is a code, not a sign: 0 for before, 1 for the same, 2 for after and 3 when the two cannot be
 * compared. Equality is a separate question, and the two may disagree.
 */
#include "TreeTestSupport.h"

#include "Tree/Action.h"
#include "Tree/Event.h"
#include "Tree/Origin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>

using namespace tt;

namespace {

// The event is built without a place in a score, so its beat is set by hand afterwards.
std::unique_ptr<BasicEvent> event_at(double beat) {
    auto e = std::make_unique<BasicEvent>(0, 0.3f, nullptr, noloc, std::vector<float>{6000}, 1.0f,
                                          TEMPO_BPM, 0);
    e->beatcum(beat);
    return e;
}

// The objects origins point at, shared by every case.
struct Sources {
    std::unique_ptr<BasicEvent> early = event_at(1.0);
    std::unique_ptr<BasicEvent> late = event_at(2.0);
    // A second event at the beat of early, to tell comparison by object from comparison by beat.
    std::unique_ptr<BasicEvent> same_as_early = event_at(1.0);
    // NaN is neither less than nor equal to any beat, which is why event@nan compared with event@1
    // ends up as 2.
    std::unique_ptr<BasicEvent> nowhere = event_at(std::nan(""));
    Action group{"g", line(3)};
    Action other{"h", line(4)};

    // The origins returned hold plain pointers into this object, which must outlive them. Any name
    // starting with event that is not one of the three listed gives the event without a position,
    // so a misspelled case would go unnoticed.
    Origin make(const char* what) const {
        const std::string w = what;
        Origin o;
        if (w == "none") return o;
        if (w == "start") {
            o.kind = Origin::start;
        } else if (w.rfind("event", 0) == 0) {
            o.kind = Origin::event;
            o.event_from = w == "event@1"    ? early.get()
                           : w == "event@2"  ? late.get()
                           : w == "event@1b" ? same_as_early.get()
                                             : nowhere.get();
        } else if (w == "action:g" || w == "action:h") {
            o.kind = Origin::action;
            // The reaction and handler kinds below point at the same group, so those cases differ
            // from this one by kind alone.
            o.from = w == "action:g" ? &group : &other;
        } else if (w == "when:g") {
            o.kind = Origin::reaction;
            o.from = &group;
        } else if (w == "handler:g") {
            o.kind = Origin::handler;
            o.from = &group;
        }
        return o;
    }
};

} // namespace

TEST(Origin, EqualityAndOrder) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
        int order;
    };
    // Swapping the arguments need not swap the result: start against event@1 and event@1 against
    // start both give 2. Two origins may also be equal and yet not comparable, as when:g with
    // itself shows, so callers must not use one test in place of the other.
    const Case cases[] = {
        {"none", "none", false, 1}, // never equal, yet the same for the order
        {"none", "start", false, 0},
        {"start", "start", true, 1},
        {"start", "event@1", false, 2},
        {"event@1", "start", false, 2}, // not antisymmetric across kinds
        {"event@1", "none", false, 2},
        {"event@1", "event@2", false, 0},
        {"event@2", "event@1", false, 2},
        {"event@1", "event@1", true, 1},
        {"event@1", "event@1b", false, 1}, // other event, same beat
        {"event@nan", "event@1", false, 2},
        {"event@1", "action:g", false, 3},
        {"action:g", "action:g", true, 1},
        {"action:g", "action:h", false, 3},
        {"action:g", "start", false, 2},
        {"action:g", "event@1", false, 3},
        {"action:g", "when:g", false, 3},
        {"when:g", "when:g", true, 3},
        {"handler:g", "none", false, 3},
    };
    Sources s;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const Origin a = s.make(c.a);
        const Origin b = s.make(c.b);
        EXPECT_EQ(a == b, c.equal);
        // Both operators are checked because they are separate functions that could drift apart.
        EXPECT_EQ(a != b, !c.equal);
        EXPECT_EQ(a.compare(b), c.order);
    }
}

TEST(Origin, PrintsItsKindAndThePreviousSibling) {
    Sources s;
    struct Case {
        const char* what;
        Origin::kind_t kind;
        bool with_previous;
        std::string printed;
    };
    // The expected location is printed by the library itself, so the test does not depend on how a
    // location looks.
    std::ostringstream where;
    where << s.other.location;
    const Case cases[] = {
        {"uncomputed", Origin::none, false, "Origin:[None]"},
        {"event", Origin::event, false, "Origin:[event]"},
        {"start", Origin::start, false, "Origin:[start of score]"},
        {"a later child", Origin::action, true, "Origin:[action, previous=" + where.str() + "]"},
        {"reaction", Origin::reaction, false, "Origin:[when]"},
        {"loop", Origin::loop, false, "Origin:[loop]"},
        {"curve", Origin::curve, false, "Origin:[curve]"},
        {"process", Origin::process, false, "Origin:[proc]"},
        {"handler", Origin::handler, false, "Origin:[handler]"},
    };
    for (const Case& c : cases) {
        Origin o;
        o.kind = c.kind;
        // Only the action case has a previous sibling; without one the text stops after the kind.
        if (c.with_previous) o.previous = &s.other;
        std::ostringstream os;
        os << o;
        EXPECT_EQ(os.str(), c.printed) << c.what;
    }
}
