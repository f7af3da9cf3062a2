// Kind registry, start-up checks and the builders.
#include "Exp/Values/ValueTestSupport.h"

#include "Platform/Max/ext_console.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using namespace vt;
using host_console::Capture;
using host_console::LineKind;

// Checks the process-wide kind registry, the start-up comparison of tags, and the functions that
// build values from raw storage or append to containers. Look-ups by tag, by Kind object and by
// type name are compared with fixed tables, and error paths are read back from a Capture of the
// console. Tests share the registry, so the one that replaces an entry puts it back before it
// ends. The checker tests rely on the list of pending checkers being empty at their start and look
// at it again after a trigger.
TEST(Kind, ListingShowsThirteenKindsInTagOrderWithTheirRanks) {
    std::ostringstream os;
    Kind::listing(os);
    const std::string dashes(62, '-');
    // Rows follow the tags while the rank column follows registration, so the two differ: String
    // has tag 13 but rank 3. The whole text is compared, padding included, so a new kind changes
    // this table, the count in the title and the rank test below.
    const std::string expected =
        "Kind List (13 kind, auto_tag in 4 shorts):\n" + dashes + "\n" +
        "   Kind 1 is Undef   (rank 1)  tag 1: 1 tag 2: 0 tag 3: 0 tag 4: 0\n"
        "   Kind 2 is Symb    (rank 4)  tag 1: 2 tag 2: 0 tag 3: 0 tag 4: 0\n"
        "   Kind 3 is Bool    (rank 2)  tag 1: 3 tag 2: 0 tag 3: 0 tag 4: 0\n"
        "   Kind 4 is Int     (rank 5)  tag 1: 4 tag 2: 0 tag 3: 0 tag 4: 0\n"
        "   Kind 5 is Float   (rank 6)  tag 1: 5 tag 2: 0 tag 3: 0 tag 4: 0\n"
        "   Kind 6 is Fct     (rank 7)  tag 1: 6 tag 2: 0 tag 3: 0 tag 4: 0\n"
        "   Kind 7 is Proc    (rank 12) tag 1: 7 tag 2: 0 tag 3: 0 tag 4: 0\n"
        "   Kind 8 is Exe     (rank 13) tag 1: 8 tag 2: 0 tag 3: 0 tag 4: 0\n"
        "   Kind 9 is Map     (rank 9)  tag 1: 9 tag 2: 0 tag 3: 0 tag 4: 0\n"
        "   Kind 10 is Nim     (rank 10) tag 1: 10 tag 2: 0 tag 3: 0 tag 4: 0\n"
        "   Kind 11 is Tab     (rank 8)  tag 1: 11 tag 2: 0 tag 3: 0 tag 4: 0\n"
        "   Kind 12 is Paf     (rank 11) tag 1: 12 tag 2: 0 tag 3: 0 tag 4: 0\n"
        "   Kind 13 is String  (rank 3)  tag 1: 13 tag 2: 0 tag 3: 0 tag 4: 0\n" +
        dashes + "\n";
    EXPECT_EQ(os.str(), expected);
}

TEST(Kind, RanksAreTheOrderOfRegistration) {
    struct Case {
        const TaggedValue& v;
        int rank;
    } cases[] = {
        {UndefValue::default_value, 1},  {BoolValue::default_value, 2},
        {StringValue::default_value, 3}, {SymbValue::default_value, 4},
        {IntValue::default_value, 5},    {FloatValue::default_value, 6},
        {FctValue::default_value, 7},    {TabValue::default_value, 8},
        {MapValue::default_value, 9},    {NimValue::default_value, 10},
        {PafValue::default_value, 11},   {ProcValue::default_value, 12},
        {ExeValue::default_value, 13},
    };
    // The cases hold references, so the ranks are read from the static placeholders themselves.
    for (const Case& c : cases)
        EXPECT_EQ(c.v.rank(), c.rank) << c.v.kindname();
    EXPECT_EQ(Kind::dico().size(), 13u);
    EXPECT_STREQ(IntValue::name(), "Int");
    std::ostringstream os;
    os << IntValue::KIND;
    EXPECT_EQ(os.str(), "Int");
}

// Tag 0 answers a name that is no type. Several spellings may share a tag, as "Integer", "INT" and
// "long" do, but a name must match whole: "ints" is refused although it starts with "int".
TEST(Kind, TypeNamesOfTheLanguageInAnyCase) {
    struct Case {
        const char* text;
        Kind::tag_t tag;
    } cases[] = {
        {"Integer", IntName::tag},
        {"INT", IntName::tag},
        {"long", IntName::tag},
        {"list", 0},
        {"undef", UndefName::tag},
        {"VOID", UndefName::tag},
        {"bool", BoolName::tag},
        {"Boolean", BoolName::tag},
        {"float", FloatName::tag},
        {"double", FloatName::tag},
        {"Numeric", FloatName::tag},
        {"fct", FctName::tag},
        {"proc", ProcName::tag},
        {"exe", ExeName::tag},
        {"symb", SymbName::tag},
        {"map", MapName::tag},
        {"TAB", TabName::tag},
        {"nim", NimName::tag},
        {"paf", PafName::tag},
        {"String", StringName::tag},
        {"", 0},
        {"ints", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Kind::string2tag(c.text), c.tag) << c.text;
}

TEST(Kind, LookOfUnregisteredKindsReportsAnInternalError) {
    Capture capture;
    EXPECT_STREQ(Kind::look(Kind::tag_t(4)), "Int");
    EXPECT_STREQ(Kind::look(IntValue::KIND), "Int");
    // Successful look-ups stay silent, so the two errors counted further down can only come from
    // the two failing ones.
    EXPECT_TRUE(capture.texts(LineKind::error).empty());

    EXPECT_STREQ(Kind::look(Kind::tag_t(0)), "<Unknown TaggedValue>");
    // Constructing a Kind does not register it; only enter() does, so tag 99 stays unrecorded.
    Kind stray("Stray", 99);
    EXPECT_STREQ(Kind::look(stray), "<Unrecorded Kind>");
    auto errors = capture.texts(LineKind::error);
    ASSERT_EQ(errors.size(), 2u);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(errors[0].rfind("Internal Error (please report): ", 0), 0u);
}

TEST(Kind, ADuplicateTagIsDiagnosedThenReplaces) {
    Capture capture;
    Kind impostor("Impostor", UndefName::tag);
    testing::internal::CaptureStderr();
    // Tag 1 already belongs to Undef, so entering writes the diagnosis to the captured stderr and
    // then lets the newcomer take the tag.
    impostor.enter();
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(Kind::look(Kind::tag_t(1)), "Impostor");
    // The culprit, the registry as it was, then the size report ending on the listing.
    const size_t culprit =
        out.find("### Internal Error: Impostor tag 1 already defined with name Undef\n");
    const size_t listing = out.find("Kind List (13 kind");
    const size_t sizes = out.find("\nmax value size in pointer size: 3\n");
    ASSERT_NE(culprit, std::string::npos) << out;
    ASSERT_NE(sizes, std::string::npos) << out;
    EXPECT_LT(culprit, listing);
    // This also proves that the first listing was found: a failed find gives npos, the largest
    // size, which could not be less than sizes.
    EXPECT_LT(listing, sizes);
    // The search starts at the size report, so it finds the second listing and not the one printed
    // before it.
    EXPECT_NE(out.find("Kind List (13 kind", sizes), std::string::npos) << out;
    auto errors = capture.texts(LineKind::error);
    ASSERT_GE(errors.size(), 5u);
    EXPECT_EQ(errors[1], "ERROR: auto_tag feature does not produce distinct tag for values");
    // Put the registry back as it was.
    short rank = UndefValue::KIND.rank;
    {
        // Undef now meets Impostor under its own tag, so this entry is a duplicate as well and
        // gets its own Capture.
        Capture again;
        UndefValue::KIND.enter();
    }
    // The rank saved before the re-entry is written back, because the listing and rank tests
    // expect Undef to have rank 1.
    UndefValue::KIND.rank = rank;
    EXPECT_STREQ(Kind::look(Kind::tag_t(1)), "Undef");
    EXPECT_EQ(Kind::dico().size(), 13u);
}

TEST(Kind, StartUpRanOnceBeforeAnyValue) {
    EXPECT_TRUE(CheckVtbl::Values_is_initialized);
    EXPECT_GE(Initialisation_of_Expression::count(), 1);
    EXPECT_TRUE(CheckVtbl::current_vtbls().empty());
}

namespace {
// Constructing an object of this type is enough to put it on the list of pending checkers, as the
// late-module test shows. It records how often it ran and for which module.
struct CountingChecker : CheckVtbl {
    int runs = 0;
    std::string trigger;
    void check_vtbl(const char* triggering_module) override {
        ++runs;
        trigger = triggering_module;
        // Each pair sets a registered kind beside the tag that a live value reports. The two must
        // agree, since a mismatch ends the process.
        const desc_t pairs = {{&IntValue::KIND, IntValue(1).auto_tag()},
                              {&TabValue::KIND, make_tab({}).auto_tag()}};
        TriggerCheckVtbl::check("test module", triggering_module, pairs);
    }
};
} // namespace

TEST(Kind, ALateModuleRunsItsCheckerAtOnce) {
    CountingChecker checker;
    ASSERT_EQ(CheckVtbl::current_vtbls().size(), 1u);
    // The trigger's constructor runs the pending checker before it returns and leaves the list
    // empty.
    TriggerCheckVtbl trigger("late module");
    EXPECT_EQ(checker.runs, 1);
    EXPECT_EQ(checker.trigger, "late module");
    EXPECT_TRUE(CheckVtbl::current_vtbls().empty());
}

TEST(KindDeathTest, AMismatchedTagAborts) {
    // The threadsafe style runs the test binary afresh for the dying child instead of continuing
    // from a bare fork, which matters when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Int is registered with tag 4 and is given 9 here. The expected message is a regular
    // expression, hence the escaped parentheses.
    EXPECT_DEATH(TriggerCheckVtbl::check("m", "t", {{&IntValue::KIND, Kind::tag_t(9)}}),
                 "Please report Int: KIND.tag 4 and auto_tag\\(\\) 9");
}

TEST(Kind, ValueMakeBuildsFromRawStorage) {
    long i = -17;
    double d = 2.5;
    bool b = true;
    auto s = std::make_shared<std::string>("raw");
    // The storage comes without a type, so the variable must match the tag: a long for Int, a
    // double for Float, a bool for Bool.
    EXPECT_EQ(show(Value::make(&i, IntName::tag)), "-17");
    EXPECT_EQ(show(Value::make(&d, FloatName::tag)), "2.5");
    EXPECT_EQ(show(Value::make(&b, BoolName::tag)), "true");
    EXPECT_TRUE(Value::make(nullptr, UndefName::tag)->is<UndefValue>());
    {
        Value v = Value::make(&s, StringName::tag);
        EXPECT_EQ(v->as<StringValue>()->val, s);
        // One owner is s and the other the new value: make shares the string instead of copying
        // its text.
        EXPECT_EQ(s.use_count(), 2);
    }
    Capture capture;
    Value m = Value::make(&i, MapName::tag);
    EXPECT_TRUE(m->is<UndefValue>());
    auto errors = capture.texts(LineKind::error);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "Not Yet Implemented: Value::make: cannot build a Map");
}

TEST(Kind, AddValueToTabAppendsToTheSharedVector) {
    Value t = make_tab({IntValue(1)});
    Value shared = t;
    IntValue two(2);
    // Both handles refer to one vector, so an append through t shows up in shared.
    add_value_to_tab(&t.forget(), &two);
    EXPECT_EQ(show(shared), "TAB[1, 2]");

    Capture capture;
    IntValue not_a_tab(0);
    add_value_to_tab(&not_a_tab, &two);
    EXPECT_EQ(capture.texts(LineKind::error).size(), 1u);
}

TEST(Kind, AddValueToMapKeepsTheFirstEntryOfAKey) {
    Value m = make_map({});
    IntValue k1(1);
    StringValue a(std::make_shared<std::string>("a")), b(std::make_shared<std::string>("b"));
    add_value_to_map(&m.forget(), &k1, &a);
    FloatValue k1f(1.0);
    // 1.0 counts as the same key as 1, so this entry is dropped and "a" stays.
    add_value_to_map(&m.forget(), &k1f, &b);
    IntValue k2(2);
    // With a null value the key becomes its own value, which gives the entry (2, 2).
    add_value_to_map(&m.forget(), &k2, nullptr);
    EXPECT_EQ(show(m), "MAP{ (1, \"a\"), (2, 2) }");

    Capture capture;
    add_value_to_map(&k2, &k1, &a);
    EXPECT_EQ(capture.texts(LineKind::error).size(), 1u);
}
