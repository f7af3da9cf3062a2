/*
 * Checks how track definitions match names, get their numbers, mark actions and print themselves.
 * A definition is made on an instance from pairs of text and flag, and takes the next index there;
 * compute_and_propage then sets the bit of that index in an action whose receiver or name matches.
 * Definitions belong to the instance's global environment, so indexes and lookups by name are
 * separate for each instance and start afresh after clear. Tests on failures capture the console
 * and reset the error counter before the call they examine.
 */
#include "Tree/Actions/ActionTestSupport.h"

#include "RunTime/Environment/GlobalEnvironment.h"
#include "Tree/Actions/Messages.h"
#include "Tree/Track.h"

using host_console::Capture;
using host_console::LineKind;

namespace {

struct Tracks : at::ActionTest {
    // Takes the list by value so that callers can write it in braces and there is still an object
    // whose address can be passed on.
    TrackDefinition* make(const std::string& name, matchl_t list) {
        return TrackDefinition::make(&core, name, &list, tt::line(1));
    }
    // True marks a plain name and false a pattern, so only cello.* shows up in the pattern source.
    TrackDefinition* strings() {
        return make("strings", {{"violin", true}, {"viola", true}, {"cello.*", false}});
    }
    // Receiver and name are set apart so that a test can make either one match alone.
    at::ActionPtr message(const std::string& receiver, const std::string& name) {
        return at::ActionPtr(
            new Message(&core, nullptr, nullptr, str(receiver), nullptr, name, tt::line(2)));
    }
};

TEST_F(Tracks, PlainNamesAreWholeAndPatternsMatchWholeNames) {
    TrackDefinition* t = strings();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->index(), 0u);
    EXPECT_EQ(t->pattern_source(), "(cello.*)");
    TrackDefinition* vio = make("vio", {{"vio", false}});
    struct Case {
        const TrackDefinition* track;
        const char* name;
        bool holds;
    };
    // Both kinds must cover the whole name: cello.* takes cello, with nothing after it, and
    // cellos, but not a_cello, and the pattern vio does not take violin. Case counts, and a null
    // name is in no track.
    const Case cases[] = {
        {t, "violin", true},    {t, "viola", true},   {t, "cello", true},    {t, "cellos", true},
        {t, "violins", false},  {t, "Violin", false}, {t, "a_cello", false}, {t, nullptr, false},
        {vio, "violin", false}, {vio, "vio", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.track->check_track(c.name), c.holds) << (c.name ? c.name : "null");
    EXPECT_TRUE(errors().empty());
}

TEST_F(Tracks, ActionsJoinByNameReceiverOrProcess) {
    strings();                                     // bit 0
    make("winds", {{"flute", true}, {"x", true}}); // bit 1
    struct Case {
        const char* receiver;
        const char* name;
        std::string bits;
    };
    // The text shows the highest bit first, so bit 0 is the rightmost digit. In the first case the
    // receiver sets bit 0 through strings and the name sets bit 1 through winds, which gives 11.
    const Case cases[] = {
        {"viola", "x", "00000000000000000000000000000011"}, // receiver viola, name x
        {"out", "violin", "00000000000000000000000000000001"},
        {"cello2", "y", "00000000000000000000000000000001"},
        {"out", "violins", "00000000000000000000000000000000"},
        {"flute", "y", "00000000000000000000000000000010"},
    };
    for (const Case& c : cases) {
        at::ActionPtr a = message(c.receiver, c.name);
        a->compute_and_propage(&score);
        EXPECT_EQ(a->tracks.to_string(), c.bits) << c.receiver << " " << c.name;
    }
    at::ActionPtr both = message("viola", "x");
    both->compute_and_propage(&score);
    EXPECT_TRUE(both->is_in_track("strings"));
    EXPECT_TRUE(both->is_in_track(std::string("winds")));
    EXPECT_FALSE(both->is_in_track("brass"));
    // An index past the 32 bits, an unknown name and a null name all answer false rather than
    // fail.
    EXPECT_FALSE(both->is_in_track(32ul));
    EXPECT_FALSE(both->is_in_track(static_cast<const char*>(nullptr)));
    ASSERT_NE(both->first_track(), nullptr);
    // With bits 0 and 1 both set, the lower index is the one returned.
    EXPECT_EQ(both->first_track()->name(), "strings");
}

TEST_F(Tracks, ThirtyTwoTracksThenRefusalsRedefinitionsAndClear) {
    // Fills indexes 0 to 31, one for each bit an action has for its tracks.
    for (int k = 0; k < 32; ++k)
        EXPECT_EQ(make("t" + std::to_string(k), {{"a", true}})->index(), static_cast<unsigned>(k));
    Capture capture;
    reset_global_error_counter();
    // The refused track still comes back as an object, so callers get no null here, but it matches
    // nothing, not even the name in its own list.
    TrackDefinition* refused = make("t32", {{"a", true}});
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->index(), 32u);
    EXPECT_FALSE(refused->check_track("a"));
    EXPECT_EQ(capture.texts(LineKind::error).front(),
              "Tracks 't32': cannot define more than 32 tracks");
    const int counted = get_global_error_counter();
    EXPECT_GT(counted, 0);

    // A redefinition neither takes an index nor changes the first definition.
    capture.clear();
    EXPECT_EQ(make("t3", {{"b", true}})->index(), 3u);
    // The stored t3 still holds only a from the loop above, so b is not matched.
    EXPECT_EQ(TrackDefinition::string2track(&core, "t3")->check_track("b"), false);
    EXPECT_EQ(capture.texts(LineKind::post).front(), "WARNING: redefinition of track t3");
    EXPECT_EQ(get_global_error_counter(), counted); // a warning counts nothing
    // Refused tracks go on using up numbers: t32 took 32, so this one gets 33.
    EXPECT_EQ(make("t33", {})->index(), 33u);

    // A refused track can be found by its name but not by its index.
    EXPECT_EQ(TrackDefinition::string2index(&core, "t32"), 32u);
    EXPECT_EQ(TrackDefinition::string2index(&core, "none"), TrackDefinition::no_track);
    EXPECT_EQ(TrackDefinition::index2track(&core, 5)->name(), "t5");
    EXPECT_EQ(TrackDefinition::index2track(&core, 32), nullptr);

    TrackDefinition::clear(core.global_environment());
    EXPECT_EQ(TrackDefinition::string2track(&core, "t3"), nullptr);
    // Numbering restarts at 0 once the definitions are cleared.
    EXPECT_EQ(make("again", {})->index(), 0u);
}

TEST_F(Tracks, EachInstanceHasItsOwnTracks) {
    corvala_core other;
    strings();
    matchl_t winds{{"flute", true}};
    TrackDefinition* w = TrackDefinition::make(&other, "winds", &winds, tt::line(1));
    EXPECT_EQ(w->index(), 0u); // numbered in its own instance
    EXPECT_EQ(TrackDefinition::string2track(&other, "strings"), nullptr);
    // Clearing one instance must leave the definitions of the other in place.
    TrackDefinition::clear(other.global_environment());
    EXPECT_NE(TrackDefinition::string2track(&core, "strings"), nullptr);
}

TEST_F(Tracks, ABadPatternIsReportedAndThePlainNamesStay) {
    Capture capture;
    reset_global_error_counter();
    TrackDefinition* t = make("bad", {{"ok", true}, {"(unclosed", false}});
    ASSERT_NE(t, nullptr);
    EXPECT_GT(get_global_error_counter(), 0);
    ASSERT_FALSE(capture.texts(LineKind::error).empty());
    // The pattern is wrapped in parentheses before it is compiled, so "(unclosed" is reported as
    // "((unclosed)". Only the start of the message is compared.
    EXPECT_EQ(capture.texts(LineKind::error)
                  .front()
                  .rfind("Tracks 'bad': bad pattern \"((unclosed)\"", 0),
              0u);
    EXPECT_TRUE(t->check_track("ok"));
    // The failed pattern is dropped and not kept as plain text, so even its own spelling does not
    // match.
    EXPECT_FALSE(t->check_track("(unclosed"));
}

TEST_F(Tracks, Listing) {
    TrackDefinition* t = strings();
    struct Case {
        short verbosity;
        std::string text;
    };
    // Patterns print in quotes and plain names bare. Verbosity 3 adds the source location and the
    // combined pattern as comments.
    const Case cases[] = {
        {0, "@Track_def  strings  {\n    violin,\n    viola,\n    \"cello.*\"\n}\n"},
        {3, "@Track_def  strings  {\t// fixture.txt:1.1-9\n    //  (cello.*)\n    violin,\n    "
            "viola,\n    \"cello.*\"\n}\n"},
    };
    for (const Case& c : cases) {
        core.corvala_verbosity(c.verbosity);
        // The indentation is shared, so each round starts it from zero to match the expected text.
        tab = Tabulation();
        std::ostringstream os;
        t->show(os);
        EXPECT_EQ(os.str(), c.text);
    }
}

// Uses no fixture because it needs no instance: a null one must give a null result and exactly one
// counted error.
TEST(TrackWithoutInstance, IsReported) {
    Capture capture;
    reset_global_error_counter();
    EXPECT_EQ(TrackDefinition::make(nullptr, "t", nullptr, noloc), nullptr);
    EXPECT_EQ(capture.texts(LineKind::error).front(),
              "track def 't': corvala is not an corvala_core");
    EXPECT_EQ(get_global_error_counter(), 1);
}

} // namespace
