// Values nested far deeper than the stack they are walked on: printing, comparing and
// copying stop with a report; freeing and the holding test are iterative.
#include "Exp/SmallStack.h"
#include "Exp/Values/ValueTestSupport.h"
#include "Support/Reports.h"

#include "Exp/Values/ValueNesting.h"
#include "Platform/Max/ext_console.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

using namespace vt;

namespace {

// Builds from the inside out in a loop, so the making needs no deep stack. depth counts the
// wrappers: depth 0 gives TAB[leaf], and depth 2 gives TAB[TAB[TAB[leaf]]].
Value nested_tab(long depth, long leaf) {
    Value t = make_tab({IntValue(leaf)});
    for (long k = 0; k < depth; ++k)
        t = TabValue(std::make_shared<data_tab_t>(1, t));
    return t;
}

Value nested_map(long depth) {
    Value m = make_map({{IntValue(0), IntValue(0)}});
    for (long k = 0; k < depth; ++k)
        m = make_map({{IntValue(k), m}});
    return m;
}

// Far deeper than the small stack the walks run on holds, even with the smallest frames.
constexpr long deep = 60'000;

} // namespace

TEST(ValueNesting, DeepValuesPrintCompareCopyAndFreeWithAReport) {
    host_console::Capture capture;
    host_console::set_echo(false);
    struct Case {
        const char* what;
        std::function<void()> walk;
        const char* report; // null: no report expected
    };
    // a and b differ only in the innermost number, 1 against 2, so a full comparison would have to
    // go down 60,000 levels before finding a difference.
    Value a = nested_tab(deep, 1), b = nested_tab(deep, 2), m = nested_map(deep);
    // The order counts: the last case empties a and m, which earlier ones use through references.
    const Case cases[] = {
        {"print tab", [&] { EXPECT_NE(a->ARoot::show().find("TAB[...]"), std::string::npos); },
         "Value nested too deeply to print: stack overflow"},
        {"print map", [&] { EXPECT_NE(m->ARoot::show().find("MAP{ ... }"), std::string::npos); },
         "Value nested too deeply to print: stack overflow"},
        {"json",
         [&] {
             std::ostringstream os;
             a->showJson(os);
             EXPECT_FALSE(os.str().empty());
         },
         "Value nested too deeply to print: stack overflow"},
        {"compare", [&] { EXPECT_NE(value_compare(a.forget(), b.forget()), 0); },
         "Value nested too deeply to compare: stack overflow"},
        {"copy", [&] { EXPECT_TRUE(a->deep_copy()->is<TabValue>()); },
         "Value nested too deeply to copy: stack overflow"},
        {"holds", [&] { EXPECT_FALSE(value_holds(a, b->as<TabValue>()->val.get())); }, nullptr},
        {"free",
         [&] {
             // Drops the last reference to the chain while on the small stack; freeing one level
             // per nested destructor call would overflow it.
             a = Value();
             m = Value();
         },
         nullptr},
    };
    for (const Case& c : cases) {
        // Without this, reports from the case before would count for this one.
        capture.clear();
        small_stack::run(small_stack::test_stack_size, c.walk);
        auto errors = reports::errors(capture);
        if (c.report) {
            // Stops here if nothing was reported, since front() needs an element.
            ASSERT_FALSE(errors.empty()) << c.what;
            EXPECT_EQ(errors.front(), c.report) << c.what;
        } else {
            EXPECT_TRUE(errors.empty()) << c.what;
        }
    }
    host_console::set_echo(true);
}

TEST(ValueNesting, ShallowValuesWalkWhole) {
    Value t = nested_tab(50, 3);
    EXPECT_EQ(t->deep_copy()->ARoot::show(), t->ARoot::show());
    EXPECT_EQ(value_compare(t.forget(), t->deep_copy().forget()), 0);
    // The tab searched for is freshly made and sits nowhere in t, so its address must not be
    // found.
    EXPECT_TRUE(value_holds(make_map({{IntValue(1), t}}),
                            nested_tab(0, 0)->as<TabValue>()->val.get()) == false);
    // Points to the tab one level below t and stays valid as long as t holds it. The map shares
    // the payload of t, so the search finds this tab two levels down.
    const data_tab_t* inner = t->as<TabValue>()->val->front()->as<TabValue>()->val.get();
    EXPECT_TRUE(value_holds(make_map({{IntValue(1), t}}), inner));
}
