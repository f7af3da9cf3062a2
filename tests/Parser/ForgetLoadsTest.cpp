// One driver and instance serving many unrelated loads: after `forget_loads`, a text loads
// exactly as it does on a new instance, whatever the text before it defined.
#include "GrammarFixture.h"

#include "Exp/Environment/Environment.h"
#include "Support/Reports.h"
#include "Tree/DefinitionListing.h"
#include "Tree/ScoreOwner.h"

#include <regex>

namespace {

// Everything of an instance and its driver that a load can leave behind or read, with the
// load's own result: its reports, its listing, and what the instance now defines.
std::string state_after(corvala_core& core, TestDriver& driver, const std::string& text,
                        const std::vector<std::string>& functions) {
    host_console::Capture capture;
    std::unique_ptr<Score> score = driver.parse_string(text);
    std::ostringstream os;
    os << "loaded " << (score != nullptr) << "\n";
    for (const std::string& line : reports::errors(capture))
        os << "error " << line << "\n";
    GlobalEnvironment& env = *core.global_environment();
    for (const std::string& name : functions) {
        os << "function " << name << ":";
        if (const FunctionDefinition* f = env.get_function(name)) f->show(os);
        os << "\n";
    }
    os << "user functions " << env.count_user_defined_functions() << "\n";
    os << "cpu domains " << env.count_user_defined_cpu() << "\n";
    os << "tracks " << env.count_user_defined_track() << "\n";
    os << "process ::P " << (env.get_proc("::P") != nullptr) << "\n";
    os << "globals " << env.frame().size() << "\n";
    os << "symbol rules " << env.symbol_rule_count() << "\n";
    os << "message rules " << env.message_callbacks().size() << "\n";
    ListingPreamble pre;
    list_environment_definitions(env, pre);
    for (const auto* section : {&pre.rules, &pre.dsps, &pre.scripts})
        for (const std::string& item : *section)
            os << item << "\n";
    for (const auto& [name, macro] : *driver.macros)
        os << "macro " << name << "\n";
    os << "load clauses " << driver.load_actions.size() << "\n";
    os << "start clauses " << driver.start_clauses.size() << "\n";
    os << "unique counter " << driver.unique_counter() << "\n";
    if (score)
        for (std::size_t i = 1; i < score->events().size(); ++i)
            score->events()[i]->show(os);
    return std::regex_replace(os.str(), std::regex("__anonymous[0-9]+"), "__anonymous");
}

struct ForgetCase {
    const char* name;
    const char* first;  // what the reused instance loaded before
    const char* second; // then loaded fresh and after the reset
    std::vector<std::string> functions;
};

const ForgetCase forget_cases[] = {
    {"Functions",
     "@fun_def @f($x) { $x + 1 }\nNOTE C4 1\n  $y := @f(1)\n",
     "NOTE C4 1\n  $y := @f(2)\n",
     {"@f"}},
    {"FunctionRedefined", "@fun_def @f($x) { $x + 1 }\n", "@fun_def @f($x) { $x * 2 }\n", {"@f"}},
    {"Processes", "@proc_def ::P() { print x\n}\n", "NOTE C4 1\n  ::P()\n", {}},
    {"Tracks", "@track_def track::T { a, b }\n", "@track_def track::U { c }\n", {}},
    {"Macros", "@macro_def m { print m }\nNOTE C4 1\n  @m\n", "NOTE C4 1\n  @m\n", {}},
    {"Globals",
     "@global $g @persistent := 1\nNOTE C4 1\n  $g := 2\n",
     "NOTE C4 1\n  print $g\n",
     {}},
    {"TopLevelAssignment", "$h := 1\n", "NOTE C4 1\n  print $h\n", {}},
    {"SymbolAndMessageRules",
     "@fun_def @cb($x) { $x }\n@symbol_def { pi -> 3.14 }\n@message_def out := @cb\n",
     "NOTE C4 1\n  print pi\n",
     {}},
    {"DspTable", "@dsp_outlet $$o\n@dsp_inlet $$i\n", "@dsp_inlet $$o\n", {}},
    {"Clauses",
     "@eval_when_load { print a\n}\n@eval_when_start (2) { print b\n}\n",
     "@eval_when_load { print c\n}\n",
     {}},
    {"UniqueNames",
     "NOTE C4 1\n  print @uid(v) @uid(v) @lid(v)\n",
     "NOTE C4 1\n  print @uid(v) @lid(v)\n",
     {}},
    {"AbandonedInsideAnObject", "@obj_def O() { @init { print x\n", "NOTE C4 1\n  print y\n", {}},
    {"FailedLoad",
     "@fun_def @f($x) { $x }\n@macro_def m { 1 }\nNOTE C4 1\n  $y := (\n",
     "NOTE C4 1\n  $y := @f(@m)\n",
     {"@f"}},
};

class ForgetLoadsTest : public ::testing::TestWithParam<ForgetCase> {};

TEST_P(ForgetLoadsTest, TheNextTextLoadsAsOnANewInstance) {
    const ForgetCase& c = GetParam();
    std::string fresh;
    {
        corvala_core core;
        TestDriver driver;
        driver.core = &core;
        fresh = state_after(core, driver, c.second, c.functions);
    }
    corvala_core core;
    TestDriver driver;
    driver.core = &core;
    {
        host_console::Capture quiet;
        driver.parse_string(c.first);
    }
    EXPECT_TRUE(driver.forget_loads());
    EXPECT_EQ(state_after(core, driver, c.second, c.functions), fresh);
    // And again, so that what the reset leaves is itself forgotten.
    EXPECT_TRUE(driver.forget_loads());
    EXPECT_EQ(state_after(core, driver, c.second, c.functions), fresh);
}

INSTANTIATE_TEST_SUITE_P(Cases, ForgetLoadsTest, ::testing::ValuesIn(forget_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A CPU domain stays with its instance: the reset says that it cannot make it fresh.
TEST(ForgetLoads, ACpuDomainIsNotForgotten) {
    corvala_core core;
    TestDriver driver;
    driver.core = &core;
    host_console::Capture quiet;
    auto score = driver.parse_string("@cpu_def heavy {\n  @fun_def @f($x) { $x + 1 }\n}\n");
    ASSERT_NE(score, nullptr);
    score.reset();
    EXPECT_FALSE(driver.forget_loads());
}

} // namespace
