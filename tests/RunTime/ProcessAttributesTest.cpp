// The synchronisation attributes of a process read the arguments of each call: the dates of
// what an instance sends follow the tempo, the latency or the target its parameters give.
#include "RoadTestSupport.h"

#include <string>
#include <vector>

namespace {

struct AttributeCase {
    const char* what;
    // Definitions before the score's first note.
    const char* definitions;
    // The actions of the note at beat 0 (the musician at 60 BPM).
    const char* calls;
    std::vector<std::string> sent;
};

std::string score(const AttributeCase& c) {
    return std::string(c.definitions) + "BPM 60\nNOTE 60 8.0 e1\n" + c.calls + "\n";
}

void PrintTo(const AttributeCase& c, std::ostream* os) {
    *os << c.what;
}

class ProcessAttributes : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(ProcessAttributes, FollowTheArgumentsOfEachCall) {
    const AttributeCase& c = GetParam();
    road::Performance p;
    ASSERT_TRUE(p.load(score(c))) << score(c);
    ASSERT_TRUE(p.play_first_event_for(8.0));
    EXPECT_EQ(p.sent, c.sent);
    EXPECT_TRUE(p.capture.texts(host_console::LineKind::error).empty());
    EXPECT_TRUE(p.capture.texts(host_console::LineKind::warning).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProcessAttributes,
    ::testing::Values(
        AttributeCase{"tempo of each call",
                      "@proc_def ::P($x) @tempo $x {\n    1 print p $x\n    1 print q $x\n}\n",
                      "    ::P(120)\n    ::P(30)",
                      {"print@0.5 p 120", "print@1 q 120", "print@2 p 30", "print@4 q 30"}},
        AttributeCase{"tempo from a default and a labeled argument",
                      "@proc_def ::P($a, $b = 2) @tempo $a * $b {\n    1 print p\n}\n",
                      "    ::P(60)\n    ::P(b = 1, a = 15)",
                      {"print@0.5 p", "print@4 p"}},
        AttributeCase{"tempo of a process in its own static frame",
                      "@proc_def ::P($x) @StaticScope @tempo $x {\n    1 print p\n}\n",
                      "    ::P(240)",
                      {"print@0.25 p"}},
        // Half the musician's tempo.
        AttributeCase{"tempo bound",
                      "@proc_def ::P($m) @latency 0 @tempo_max $m {\n    1 print p\n    1 print "
                      "q\n}\n",
                      "    ::P(30)",
                      {"print@2 p", "print@4 q"}},
        AttributeCase{"the instance it follows",
                      "@proc_def ::Slow() @tempo 30 {\n    60 print slow_end\n}\n"
                      "@proc_def ::P($r) @sync $r @latency 0 {\n    1 print p\n    1 print q\n}\n",
                      "    let $slow := ::Slow()\n    ::P($slow)",
                      {"print@2 p", "print@4 q"}},
        AttributeCase{"a global beside the parameters",
                      "@proc_def ::P($x) @tempo $x * $g {\n    1 print p\n}\n",
                      "    $g := 2\n    ::P(60)",
                      {"print@0.5 p"}},
        // A group inside the body reads the parameter from the instance it runs in.
        AttributeCase{"a group of the body",
                      "@proc_def ::P($x) {\n    group g @tempo $x {\n        1 print p\n    }\n}\n",
                      "    ::P(120)",
                      {"print@0.5 p"}}),
    [](const ::testing::TestParamInfo<AttributeCase>& info) {
        std::string name = info.param.what;
        for (char& ch : name)
            if (ch == ' ') ch = '_';
        return name;
    });

} // namespace
