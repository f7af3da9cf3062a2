// Scores played through the core while its scheduler stalls: the host's clock jumps on
// and nothing runs meanwhile, as when the machine is busy elsewhere. What was due fires
// late, at once and in order; what follows keeps its written date, whether its delays
// are in beats or in seconds.
#include "RoadTestSupport.h"

#include "Platform/Max/ext_time.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

using road::Performance;
using road::text;

// What one receiver is written to get: its dates in seconds and, for a curve, its values.
struct Written {
    double date;
    double value;
};

using Voices = std::map<std::string, std::vector<Written>>;

// `count` messages from `first`, `step` seconds apart; values from `v0` by `dv`.
std::vector<Written> grid(double first, double step, int count, double v0 = NAN, double dv = 0) {
    std::vector<Written> out;
    for (int k = 0; k < count; ++k)
        out.push_back({first + k * step, v0 + k * dv});
    return out;
}

// Two grids of one receiver, in the order of their dates.
std::vector<Written> operator+(std::vector<Written> a, const std::vector<Written>& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::stable_sort(a.begin(), a.end(),
                     [](const Written& x, const Written& y) { return x.date < y.date; });
    return a;
}

// The scheduler runs nothing from `from` to `to` (seconds), then goes on to `horizon`.
struct Stall {
    double from, to, horizon;
};

struct StallCase {
    const char* what;
    // The actions of the first event, one per line, played at 120 BPM: a beat is 0.5 s.
    std::string actions;
    Stall stall;
    Voices written;
    // How near each value must be to the one written.
    double tolerance = 0.01;
    // Declarations the score holds before its first event.
    const char* declarations = "";
};

struct Received {
    double date;
    std::string first_value;
};

void check(const StallCase& c) {
    SCOPED_TRACE(c.what);
    Performance p;
    std::map<std::string, std::vector<Received>> got;
    p.core->send_one_message = [&got](const message_t& m) {
        got[m.receiver].push_back({m.date, m.values.empty() ? "" : m.values[0]->get_string()});
    };
    ASSERT_TRUE(p.load(std::string(c.declarations) + "BPM 120\nNOTE 60 1.0 e1\n" + c.actions +
                       "\nNOTE 62 10000.0 e2\n"));
    // Loading reports how a compiled function was built: only what the performance says
    // is checked.
    p.capture.clear();
    ASSERT_TRUE(p.command("start", {text("")}));
    ASSERT_TRUE(p.command("nextevent"));
    p.advance_to(c.stall.from);
    host_time::advance_simulated(c.stall.to * 1000.0);
    p.advance_to(c.stall.horizon);

    ASSERT_EQ(got.size(), c.written.size());
    for (const auto& [receiver, written] : c.written) {
        SCOPED_TRACE(receiver);
        const std::vector<Received>& sent = got[receiver];
        ASSERT_EQ(sent.size(), written.size());
        for (std::size_t k = 0; k < written.size(); ++k) {
            const Written& w = written[k];
            // Due while the scheduler stalled: sent as it wakes up, in order.
            const double expected =
                w.date > c.stall.from && w.date < c.stall.to ? c.stall.to : w.date;
            ASSERT_NEAR(sent[k].date, expected, 1e-3)
                << "message " << k << ", written at " << w.date;
            // Each sample is one step of the curve's values: one skipped or sent twice is
            // a whole step off, a sample taken a little early much less.
            if (!std::isnan(w.value)) {
                ASSERT_NEAR(std::stod(sent[k].first_value), w.value, c.tolerance)
                    << "message " << k;
            }
        }
    }
    EXPECT_TRUE(p.capture.texts(host_console::LineKind::error).empty());
    EXPECT_TRUE(p.capture.texts(host_console::LineKind::warning).empty());
}

// Integrated ODE curves whose closed forms are straight lines: 4 per second and 2 per beat.
const char* const rising = R"(
@fun_def @rise_per_second($t, $y, $ydot) {
    $ydot[0] := 4
    0
}
@fun_def @rise_per_beat($t, $y, $ydot) {
    $ydot[0] := 2
    0
}
$y := [0.0]
)";

TEST(StalledScheduler, LoopsCurvesAndGroupsKeepTheirWrittenDates) {
    const StallCase cases[] = {
        {"a loop in beats", "loop l 1 { tick 1 }", {1.2, 2.33, 4.0}, {{"tick", grid(0, 0.5, 9)}}},
        {"a loop in seconds",
         "loop l 0.5 s { tick 1 }",
         {1.2, 2.33, 4.0},
         {{"tick", grid(0, 0.5, 9)}}},
        {"a loop whose periods in seconds come from a tab",
         "loop l [0.25, 0.5] s { tick 1 }",
         {1.2, 2.33, 3.8},
         {{"tick", grid(0, 0.75, 6) + grid(0.5, 0.75, 5)}}},
        {"a stall of more than fifty periods",
         "loop l 0.01 s { tick 1 }",
         {1.205, 2.3333, 3.0},
         {{"tick", grid(0, 0.01, 301)}}},
        {"a loop in seconds whose body waits in beats",
         "loop l 0.5 s { a 1\n 0.2 b 1 }",
         {1.2, 2.33, 3.9},
         {{"a", grid(0, 0.5, 8)}, {"b", grid(0.1, 0.5, 8)}}},
        {"a loop in seconds that a group in beats starts during the stall",
         "group g { 0.25 a 1\n 2 loop l 0.5 s { tick 1 } }",
         {0.5, 2.33, 4.0},
         {{"a", grid(0.125, 0, 1)}, {"tick", grid(1.125, 0.5, 6)}}},
        // The group's tempo doubles during the stall: its own delays follow, seconds do not.
        {"a loop in seconds in a group whose @tempo changes during the stall",
         "$t := 60\ngroup k @tempo $t { 0.5 loop l 0.5 s { tick 1 } }\ngroup h { 5 $t := 120 }",
         {1.6, 4.3, 6.9},
         {{"tick", grid(0.5, 0.5, 13)}}},
        // The change written at 2.5 s comes with the stall's end, late like the rest: the
        // loop's scope then stands at beat 4.3 and plays its fifth beat 0.7 beats later at
        // 120 BPM.
        {"a loop in beats whose @tempo changes during the stall",
         "$t := 60\nloop l 1 @tempo $t { tick 1 }\ngroup h { 5 $t := 120 }",
         {1.5, 4.3, 6.7},
         {{"tick", grid(0, 1, 5) + grid(4.65, 0.5, 5)}}},
        {"a group whose delays are in beats",
         "group g { 0.5 a 1\n 0.5 a 2\n 0.5 a 3\n 0.5 a 4\n 0.5 a 5\n 0.5 a 6 }",
         {0.8, 1.33, 3.0},
         {{"a", grid(0.25, 0.25, 6, 1, 1)}}},
        {"a group whose delays are in seconds",
         "group g { 0.5 s a 1\n 0.5 s a 2\n 0.5 s a 3\n 0.5 s a 4\n 0.5 s a 5\n 0.5 s a 6 }",
         {1.2, 2.33, 4.0},
         {{"a", grid(0.5, 0.5, 6, 1, 1)}}},
        {"a group whose local actions were due during the stall",
         "group g { 0.5 s a 1 @local\n 0.5 s a 2 @local\n 0.5 s a 3 @local\n 0.5 s a 4 @local }",
         {1.2, 2.33, 3.0},
         {{"a", grid(0.5, 0.5, 4, 1, 1)}}},
        {"local actions in the iterations of a loop",
         "loop l 0.5 s { a 1 @local\n 0.2 b 1 @local }",
         {1.2, 2.33, 3.9},
         {{"a", grid(0, 0.5, 8)}, {"b", grid(0.1, 0.5, 8)}}},
        {"a local action of a curve that a group starts during the stall",
         "group g { 1 s a 1\n 1 s curve c @grain 0.25 s, @action := { z $z @local } { $z { {0} 3 s "
         "{12} } } }",
         {1.2, 2.83, 5.0},
         {{"a", grid(1, 0, 1)}, {"z", grid(2, 0.25, 13, 0, 1)}}},
        // A window that the stall ends: what was written inside it still fires.
        {"a loop in beats during two beats",
         "loop l 1 { tick 1 } during [2]",
         {0.3, 3.0, 4.0},
         {{"tick", grid(0, 0.5, 2)}}},
        {"a loop in seconds during one second",
         "loop l 0.5 s { tick 1 } during [1 s]",
         {0.3, 3.0, 4.0},
         {{"tick", grid(0, 0.5, 2)}}},
        {"a group during one second",
         "group g { 0.25 s a 1\n 0.25 s a 2\n 0.25 s a 3\n 0.25 s a 4\n 0.25 s a 5 } during [1 s]",
         {0.3, 3.0, 4.0},
         {{"a", grid(0.25, 0.25, 3, 1, 1)}}},
        {"a loop in seconds that a group starts during the stall, during one second",
         "group g { 1 s loop l 0.25 s { tick 1 } during [1 s] }",
         {0.5, 3.0, 4.0},
         {{"tick", grid(1, 0.25, 4)}}},
        {"a loop in beats that a group starts during the stall, during two beats",
         "group g { 2 loop l 0.5 { tick 1 } during [2] }",
         {0.5, 3.0, 4.0},
         {{"tick", grid(1, 0.25, 4)}}},
        {"a curve in seconds during one second",
         "curve c @grain 0.25 s, @action := { z $z } { $z { {0} 3 s {12} } } during [1 s]",
         {0.3, 3.0, 4.0},
         {{"z", grid(0, 0.25, 4, 0, 1)}}},
        {"a curve in beats",
         "curve c @grain 0.5, @action := { z $z } { $z { {0} 6 {12} } }",
         {1.2, 2.33, 4.0},
         {{"z", grid(0, 0.25, 13, 0, 1)}}},
        {"a curve with its grain and breakpoints in seconds",
         "curve c @grain 0.25 s, @action := { z $z } { $z { {0} 3 s {12} } }",
         {1.2, 2.33, 4.0},
         {{"z", grid(0, 0.25, 13, 0, 1)}}},
        {"a stall that ends just before a sample",
         "curve c @grain 0.25 s, @action := { z $z } { $z { {0} 3 s {12} } }\n"
         "curve d @grain 0.5, @action := { y $y } { $y { {0} 6 {12} } }",
         {1.2, 2.24995, 4.0},
         {{"z", grid(0, 0.25, 13, 0, 1)}, {"y", grid(0, 0.25, 13, 0, 1)}}},
        {"a curve with its grain in seconds and its breakpoints in beats",
         "curve c @grain 0.25 s, @action := { z $z } { $z { {0} 6 {12} } }",
         {1.2, 2.33, 4.0},
         {{"z", grid(0, 0.25, 13, 0, 1)}}},
        // Ten minutes of a loop and a curve every 10 ms and a loop every beat, with a stall
        // of 0.83 s in the middle.
        {"ten minutes",
         "loop l 0.01 s { tick 1 }\nloop m 1 { beat 1 }\n"
         "curve c @grain 0.01 s, @action := { z $z } { $z { {0} 600 s {60000} } }",
         {300.004, 300.834, 600.0},
         {{"tick", grid(0, 0.01, 60001)},
          {"beat", grid(0, 0.5, 1201)},
          {"z", grid(0, 0.01, 60001, 0, 1)}}},
        {"an ODE curve with its grain in seconds",
         "curve c @grain 0.25 s, @action := { y ($y[0]) } {\n $y' = @rise_per_second[$NOW, $y]\n "
         "$y = [0.0]\n }",
         {1.2, 2.33, 3.0},
         {{"y", grid(0, 0.25, 13, 0, 1)}},
         1e-6,
         rising},
        {"an ODE curve integrated by a solver thread four samples ahead",
         "curve c @grain 0.25 s, @action := { y ($y[0]) } {\n $y' = @rise_per_second[$NOW, $y]\n "
         "$y = [0.0]\n async = 4\n }",
         {1.2, 2.33, 3.0},
         {{"y", grid(0, 0.25, 13, 0, 1)}},
         1e-6,
         rising},
        {"an ODE curve in seconds during one second",
         "curve c @grain 0.25 s, @action := { y ($y[0]) } {\n $y' = @rise_per_second[$NOW, $y]\n "
         "$y = [0.0]\n } during [1 s]",
         {0.3, 3.0, 4.0},
         {{"y", grid(0, 0.25, 4, 0, 1)}},
         1e-6,
         rising},
        {"an ODE curve in beats during two beats",
         "curve c @grain 0.5, @action := { y ($y[0]) } {\n $y' = @rise_per_beat[$RNOW, $y]\n "
         "$y = [0.0]\n } during [2]",
         {0.3, 3.0, 4.0},
         {{"y", grid(0, 0.25, 4, 0, 1)}},
         1e-6,
         rising},
        {"an ODE curve with its grain in beats",
         "curve c @grain 0.5, @action := { y ($y[0]) } {\n $y' = @rise_per_beat[$RNOW, $y]\n "
         "$y = [0.0]\n }",
         {1.2, 2.33, 3.0},
         {{"y", grid(0, 0.25, 13, 0, 1)}},
         1e-6,
         rising},
    };
    for (const StallCase& c : cases)
        check(c);
}

} // namespace
