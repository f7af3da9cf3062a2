// Synchronisation settings given as a map, read into the attributes that select a strategy.
#include "RunTime/Time/ComputedStrategy.h"

#include "Base/Error.h"
#include "Platform/Max/ext_console.h"
#include "Support/Reports.h"
#include "Tree/ActionSync.h"
#include "Tree/AttributeLookups.h"
#include "Tree/duration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Owns the attributes that the filling call puts into the list as raw pointers and deletes each
// one when the case ends. Whatever reads the list, such as a row's check or the strategy
// selection, must do so while this object lives. It must not be copied, since both copies would
// delete the same pointers.
struct OwnedAttributes {
    ~OwnedAttributes() {
        for (Attribute* a : l)
            delete a;
    }
    AttributeList l;
};

// The value is a function rather than a ready value, so a row only describes its settings and each
// value, such as a shared tab, is built when that row runs.
struct Entry {
    const char* key;
    std::function<Value()> value;
};

Value num(double x) {
    return FloatValue(x);
}
Value text(const char* t) {
    return string_value(t);
}

// Looks for the text anywhere inside a reported line, so a row may give just a fragment of the
// message. With no errors at all the answer is false.
bool has_error(const std::vector<std::string>& errors, const std::string& text) {
    return std::any_of(errors.begin(), errors.end(),
                       [&](const std::string& e) { return e.find(text) != std::string::npos; });
}

} // namespace

// Each row is turned into a map, read into an attribute list, checked directly, then read again
// through ActionSync to see which strategy those attributes lead to. The two readings are tested
// apart: an anticipation alone leaves an attribute in the list and still selects none.
TEST(ComputedStrategy, MapEntriesBecomeAttributes) {
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::function<void(const AttributeList*)> check;
        StrategyKind selects;
        // nullptr demands that nothing is reported. Otherwise one error must contain this text,
        // and further errors do not fail the row.
        const char* error;
    };
    const Case cases[] = {
        {"no understood key: no own strategy",
         {{"anticipation", [] { return text("progressive"); }}},
         [](const AttributeList* l) { EXPECT_EQ(get_prog(l), 3); },
         StrategyKind::none,
         nullptr},
        {"latency in milliseconds",
         {{"latency_ms", [] { return Value(IntValue(250)); }}},
         [](const AttributeList* l) {
             // A failed ASSERT returns from this lambda only. That is enough to keep the
             // dereferences below from a null pointer, and the loop goes on with the strategy and
             // error checks.
             ASSERT_NE(get_latency(l), nullptr);
             // Milliseconds are stored as seconds: 250 / 1000 = 0.25, with the unit ABSOLUTE.
             EXPECT_DOUBLE_EQ(get_latency(l)->number, 0.25);
             EXPECT_EQ(get_latency(l)->unit, ABSOLUTE);
         },
         StrategyKind::target_dyn,
         nullptr},
        {"a window in beats",
         {{"target_window_rel", [] { return num(2); }}},
         [](const AttributeList* l) {
             ASSERT_NE(get_duration_target(l), nullptr);
             // A value in beats is kept as it was given, and the unit alone marks it as RELATIVE.
             EXPECT_DOUBLE_EQ(get_duration_target(l)->number, 2.0);
             EXPECT_EQ(get_duration_target(l)->unit, RELATIVE);
         },
         StrategyKind::target_dyn,
         nullptr},
        {"static targets and a linear catch-up",
         {{"target_static",
           [] {
               return Value(TabValue(std::make_shared<data_tab_t>(data_tab_t{num(1), num(3)})));
           }},
          {"catch_up_type", [] { return text("i_LINEAR"); }}},
         [](const AttributeList* l) {
             EXPECT_NE(get_expr_static_target(l), nullptr);
             // The text i_LINEAR arrives in the attribute as the number 1.
             EXPECT_EQ(get_catch_up_type(l), 1);
         },
         StrategyKind::target_stat,
         nullptr},
        {"a constant tempo",
         {{"tempo", [] { return num(90); }}},
         [](const AttributeList* l) { ASSERT_NE(get_tempo(l), nullptr); },
         StrategyKind::target_dyn,
         nullptr},
        {"a tempo that is not a number",
         {{"tempo", [] { return text("fast"); }}},
         [](const AttributeList* l) { EXPECT_TRUE(l->empty()); },
         StrategyKind::none,
         "Expect a numerical value for attribute tempo"},
        {"an unknown key with a number",
         {{"speed", [] { return num(1); }}},
         [](const AttributeList* l) { EXPECT_TRUE(l->empty()); },
         StrategyKind::none,
         "key speed in synchronization attribute not handled"},
        {"a bad anticipation, the rest still read",
         {{"anticipation", [] { return text("eager"); }}, {"latency_rel", [] { return num(1); }}},
         [](const AttributeList* l) { EXPECT_EQ(l->size(), 1u); },
         StrategyKind::target_dyn,
         "Argument of anticipation is not conservative nor progressive"},
        {"an anticipation that is not a text",
         {{"anticipation", [] { return num(3); }}},
         [](const AttributeList* l) { EXPECT_TRUE(l->empty()); },
         StrategyKind::none,
         "Anticipation type specification must be a string (\"conservative\",\"progressive\" "
         "or \"conservative_no_sil\""},
        {"target_static not a tab",
         {{"target_static", [] { return num(3); }}},
         [](const AttributeList* l) { EXPECT_TRUE(l->empty()); },
         StrategyKind::none,
         "Argument of target_static is not a tab"},
        {"an unknown catch-up",
         {{"catch_up_type", [] { return text("i_CUBIC"); }}},
         [](const AttributeList* l) { EXPECT_TRUE(l->empty()); },
         StrategyKind::none,
         "Argument of catch_up_type is not i_LINEAR or i_QUAD_IN"},
    };
    host_console::set_echo(false);
    for (const Case& c : cases) {
        map_t settings;
        for (const Entry& e : c.entries)
            settings.emplace(text(e.key), e.value());
        // Must exist before the list is filled, so that the errors of the filling land in it. A
        // new one for each row keeps an earlier row's errors out of the count.
        host_console::Capture capture;
        OwnedAttributes owned;
        fill_attribute_list_from_map(owned.l, settings);
        c.check(&owned.l);
        EXPECT_EQ(select_strategy(ActionSync::read(&owned.l)).kind, c.selects) << c.what;
        const auto errors = reports::errors(capture);
        if (c.error)
            EXPECT_TRUE(has_error(errors, c.error)) << c.what;
        else
            EXPECT_TRUE(errors.empty()) << c.what;
    }
    host_console::set_echo(true);
    // Several rows report errors on purpose, so the global count is reset for the tests that
    // follow in the same process.
    reset_global_error_counter();
}
