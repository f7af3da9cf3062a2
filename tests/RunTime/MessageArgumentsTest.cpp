#include "RoadTestSupport.h"
#include "Support/Reports.h"

#include <string>
#include <vector>

namespace {

struct ArgumentCase {
    const char* arguments;
    std::vector<std::string> values; // as journaled
    std::vector<double> numbers;     // what the host's numeric sending reads
};

// A score of `definitions` and one event with `actions`, loaded, started and played up
// to that event.
::testing::AssertionResult at_first_event(road::Performance& p, const std::string& definitions,
                                          const std::string& actions) {
    if (!p.load(definitions + "BPM 60\nNOTE 60 1.0 e1\n" + actions + "\n"))
        return ::testing::AssertionFailure() << "the score did not load";
    if (!p.command("start", {road::text("")}))
        return ::testing::AssertionFailure() << "start was refused";
    if (!p.command("nextevent")) return ::testing::AssertionFailure() << "nextevent was refused";
    return ::testing::AssertionSuccess();
}

} // namespace

// Every kind a message carries leaves with its numbers: a Bool as the 1 or 0 the host's
// outlets write, inside a tab too.
TEST(MessageArguments, EachKindLeavesWithItsNumbers) {
    const ArgumentCase cases[] = {
        {"true", {"print@0 true"}, {1.0}},
        {"2 false 1.5", {"print@0 2 false 1.5"}, {2.0, 0.0, 1.5}},
        {"go true", {"print@0 go true"}, {1.0}},
        {"$t", {"print@0 true 3"}, {1.0, 3.0}},
    };
    for (const ArgumentCase& c : cases) {
        SCOPED_TRACE(c.arguments);
        road::Performance p;
        std::vector<double> numbers;
        p.core->send_one_message = [&](const message_t& m) {
            p.sent.push_back(road::journal_line(m));
            numbers.insert(numbers.end(), m.args.begin(), m.args.end());
        };
        ASSERT_TRUE(at_first_event(
            p, "", std::string("    let $t := [true, 3]\n    print ") + c.arguments));
        EXPECT_EQ(p.sent, c.values);
        EXPECT_EQ(numbers, c.numbers);
        EXPECT_TRUE(reports::errors(p.capture).empty());
    }
}

namespace {

struct HeaderCase {
    const char* message;
    std::vector<std::string> sent;
};

} // namespace

// A header names a message callback before a host receiver, whether it is written or
// computed: a tab callback is applied to the arguments and sends nothing, any other
// header leaves for the host.
TEST(MessageArguments, AHeaderReachesItsCallbackBeforeTheHost) {
    const HeaderCase cases[] = {
        {"t 0", {}},
        {"@command(\"t\") 0", {}},
        {"print 5", {"print@0 5"}},
        {"@command(\"print\") 5", {"print@0 5"}},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.message);
        road::Performance p;
        ASSERT_TRUE(
            at_first_event(p, "@message_def t := tab [1, 2]\n", std::string("    ") + c.message));
        EXPECT_EQ(p.sent, c.sent);
        EXPECT_TRUE(reports::errors(p.capture).empty());
    }
}

namespace {

struct FiringCase {
    const char* definitions;
    const char* actions;
    std::vector<std::string> sent;
};

} // namespace

// What is written as a number, a Bool or a string is sent as written; everything else is
// evaluated at each firing: variables, expressions and symbols (through the symbol rules),
// line by line, in order.
TEST(MessageArguments, OnlyWhatIsWrittenAsAValueIsSentUnevaluated) {
    const FiringCase cases[] = {
        {"@symbol_def { pi -> 3.14 }\n", "    print pi 2", {"print@0 3.14 2"}},
        {"",
         "    let $x := 1\n    print 1 $x \"a\", ($x + 1) 2.5 true, $x",
         {"print@0 1 1 a", "print@0 2 2.5 true", "print@0 1"}},
        // Arguments past the second, of every kind, on lines of either length.
        {"@symbol_def { pi -> 3.14 }\n",
         "    let $x := 9\n    print 1 2.5 false \"s\" pi $x, 5 6 7 8 w, 4",
         {"print@0 1 2.5 false s 3.14 9", "print@0 5 6 7 8 w", "print@0 4"}},
        {"",
         "    let $i := 0\n    loop 1 {\n        let $i := $i + 1\n        print 7 $i \"s\"\n    } "
         "until ($i >= 3)",
         {"print@0 7 1 s", "print@1 7 2 s", "print@2 7 3 s"}},
        // Fired again and again, a symbol before the expressions: each evaluated anew.
        {"@symbol_def { pi -> 3.14 }\n",
         "    let $i := 0\n    loop 1 {\n        let $i := $i + 1\n        print pi ($i * 2) $i\n"
         "    } until ($i >= 3)",
         {"print@0 3.14 2 1", "print@1 3.14 4 2", "print@2 3.14 6 3"}},
    };
    for (const FiringCase& c : cases) {
        SCOPED_TRACE(c.actions);
        road::Performance p;
        ASSERT_TRUE(at_first_event(p, c.definitions, c.actions));
        p.advance_to(10.0);
        EXPECT_EQ(p.sent, c.sent);
        EXPECT_TRUE(reports::errors(p.capture).empty());
    }
}
