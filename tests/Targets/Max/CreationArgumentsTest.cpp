/*
 * Creates objects from argument strings and checks the outlets, inlets, clock and errors that
 * result. A table feeds the parameterized test, one fresh host and object per row, and separate
 * tests cover the defaults, a creation that stops halfway, freeing and console reports. A refused
 * argument is reported as an error, yet make() is still expected to return an object.
 */
#include "CorvalaFixture.h"

#include <map>

namespace {

struct layout_case {
    const char* args;
    // Maps the name of an outlet to its index, counted from 0.
    std::map<std::string, int> outlets;
    long signal_inlets;
    long inlets;
    bool midi_clock;
    const char* error; // a part of the error reported, or null
};

// In each row MAIN, TEMPO and LABEL are consecutive and LOADBANG comes last, asked for or not.
// AUDIO1 goes in front and shifts the rest: with AUDIO1 NOTENUM TRACE, MAIN moves from 0 to 1,
// NOTENUM gets 4, TRACE 5 and LOADBANG 6. A refused kind takes no index.
const layout_case layouts[] = {
    {"", {{"MAIN", 0}, {"TEMPO", 1}, {"LABEL", 2}, {"LOADBANG", 3}}, 1, 1, false, nullptr},
    {"MIDI", {{"MAIN", 0}, {"TEMPO", 1}, {"LABEL", 2}, {"LOADBANG", 3}}, 0, 1, true, nullptr},
    {"@inlets kl midi",
     {{"MAIN", 0}, {"TEMPO", 1}, {"LABEL", 2}, {"LOADBANG", 3}},
     1,
     2,
     true,
     nullptr},
    {"@OUTLET AUDIO1 NOTENUM TRACE",
     {{"AUDIO1", 0},
      {"MAIN", 1},
      {"TEMPO", 2},
      {"LABEL", 3},
      {"NOTENUM", 4},
      {"TRACE", 5},
      {"LOADBANG", 6}},
     1,
     1,
     false,
     nullptr},
    {"@INLET MIDI @OUTLET VELOCITY",
     {{"MAIN", 0}, {"TEMPO", 1}, {"LABEL", 2}, {"LOADBANG", 3}},
     0,
     1,
     true,
     "Velocity estimation output ONLY for audio input"},
    {"@OUTLET VELOCITY",
     {{"MAIN", 0}, {"TEMPO", 1}, {"LABEL", 2}, {"VELOCITY", 3}, {"LOADBANG", 4}},
     1,
     1,
     false,
     nullptr},
    {"@OUTLET NOTENUM @OUTLET TDIST",
     {{"MAIN", 0}, {"TEMPO", 1}, {"LABEL", 2}, {"NOTENUM", 3}, {"LOADBANG", 4}},
     1,
     1,
     false,
     "Multiple @outlets sections"},
    {"@OUTLET BOGUS",
     {{"MAIN", 0}, {"TEMPO", 1}, {"LABEL", 2}, {"LOADBANG", 3}},
     1,
     1,
     false,
     "Outlet BOGUS not supported!"},
    // A repeated kind is refused where it is read: no index is left without a name.
    {"@OUTLET NOTENUM NOTENUM MIDIOUT",
     {{"MAIN", 0}, {"TEMPO", 1}, {"LABEL", 2}, {"NOTENUM", 3}, {"MIDIOUT", 4}, {"LOADBANG", 5}},
     1,
     1,
     false,
     "Outlet NOTENUM declared twice"},
    {"MIDI MIDI HZ",
     {{"MAIN", 0}, {"TEMPO", 1}, {"LABEL", 2}, {"LOADBANG", 3}},
     0,
     2,
     true,
     "Inlet MIDI declared twice"},
    {"@tune 442",
     {{"MAIN", 0}, {"TEMPO", 1}, {"LABEL", 2}, {"LOADBANG", 3}},
     1,
     1,
     false,
     "Argument @tune not supported!"},
};

class CreationArguments : public CorvalaHost, public ::testing::WithParamInterface<layout_case> {};

TEST_P(CreationArguments, GiveTheirOutletsAndInlets) {
    const layout_case& c = GetParam();
    t_corvala* x = make(c.args);
    ASSERT_NE(x, nullptr);
    // The name map, the host's count and the object's own list must agree, or an index from the
    // map could miss its outlet.
    EXPECT_EQ(x->obj->outlet_map, c.outlets);
    EXPECT_EQ(host_outlet::count(ob(x)), long(c.outlets.size()));
    EXPECT_EQ(long(x->outlets->size()), long(c.outlets.size()));
    EXPECT_EQ(host_dsp::signal_inlets(ob(x)), c.signal_inlets);
    EXPECT_EQ(host_inlet::count(ob(x)), c.inlets);
    EXPECT_EQ(x->midi_clock != nullptr, c.midi_clock);
    // A row without an error demands that nothing at all was reported. The front() in the message
    // is evaluated only when that check fails, when the list is not empty.
    if (c.error)
        EXPECT_TRUE(error_contains(c.error)) << c.args;
    else
        EXPECT_TRUE(errors().empty()) << errors().front();
}

INSTANTIATE_TEST_SUITE_P(Layouts, CreationArguments, ::testing::ValuesIn(layouts));

class Creation : public CorvalaHost {};

TEST_F(Creation, ANewObjectHasItsDefaults) {
    t_corvala* x = make();
    EXPECT_EQ(x->suivi, 1);
    EXPECT_EQ(x->tune, 440.0);
    EXPECT_EQ(x->autowatch, 1);
    EXPECT_EQ(x->Warning, 1);
    EXPECT_EQ(x->obj->layout.observation_kinds, (std::map<int, int>{{0, 3}}));
    EXPECT_EQ(x->obj->inlet_help.at(0), "Audio Observation");
    EXPECT_TRUE(x->obj->trace_outlet_on() == false);
}

TEST_F(Creation, AudioInletsAloneLeaveTheDefaultInputWithoutAPlaceAndStopCreation) {
    t_corvala* x = make("@INLET AUDIO1");
    ASSERT_NE(x, nullptr);
    EXPECT_TRUE(error_contains("INLET 1 has no name !"));
    // Creation stopped before any outlet was made. The object exists but is only partly set up, so
    // suivi is still 0 instead of the default 1.
    EXPECT_EQ(host_outlet::count(ob(x)), 0);
    EXPECT_EQ(x->suivi, 0); // the defaults come after the outlets
    // This is the fixture's free, not the C library's: it also takes the object off made_, so
    // TearDown does not free it a second time.
    free(x);                // releases what it holds
}

TEST_F(Creation, ObjectsFreedWithClocksPendingLeaveNothingArmed) {
    t_corvala* x = make("MIDI");
    host_runtime::send_text(ob(x), "start");
    // Without an armed clock here, the zero after the free would prove nothing.
    EXPECT_GT(host_clock::armed_count(), 0u);
    free(x);
    EXPECT_EQ(host_clock::armed_count(), 0u);
    // A clock left behind would fire during this second and reach a freed object.
    host_runtime::advance(1000);
}

TEST_F(Creation, ReportsOfAnObjectReachItsConsole) {
    t_corvala* x = make();
    // Zero is the boundary value: the tempo must be strictly greater.
    host_runtime::send_text(ob(x), "tempo 0");
    auto lines = console_.lines();
    bool found = false;
    for (const auto& l : lines)
        if (l.text.find("Tempo should be greater than 0.0") != std::string::npos) {
            // The flag keeps the test from passing when no line matches and the loop checks
            // nothing.
            found = true;
            EXPECT_EQ(l.object, ob(x));
        }
    EXPECT_TRUE(found);
    EXPECT_EQ(external_object_from_pointer(x->obj), ob(x));
}

} // namespace
