// The size report of the internal types and the counts of value objects.
#include "Exp/Values/ValueTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace vt;

// The report is checked in three passes: its head as an exact prefix, a few lines with known sizes
// found anywhere, then a walk through the whole text that leaves no room for an unexpected line.
TEST(ValueStatistics, SizeReportInWordsThenTheKindListing) {
    std::ostringstream os;
    TaggedValue::info_size(os);
    const std::string out = os.str();
    const std::string head =
        "\nmax value size in pointer size: 3\nSize in ptr (one ptr = 8 bytes)\n" +
        std::string(42, '=') + "\n";
    // Searching backwards from position 0 can match only at index 0, so this is a starts-with
    // test. The same idiom checks the totals in the next test.
    EXPECT_EQ(out.rfind(head, 0), 0u) << out;
    // Words, as fractions below one; short and int in bytes.
    for (const char* line :
         {"sizeof Kind::tag_t: 0.25  that is 2 byte\n", "sizeof void*: 1\n", "sizeof bool: 0.125\n",
          "sizeof short: 2\n", "sizeof int: 4\n", "sizeof long: 1\n", "sizeof raw_buffer: 3\n",
          "sizeof Value: 3\n", "sizeof IntValue: 2\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    // Every type once, in this order, each on its own line.
    const std::vector<std::string> types = {"expression",
                                            "TaggedValue",
                                            "Kind::tag_t",
                                            "void*",
                                            "bool",
                                            "short",
                                            "int",
                                            "long",
                                            "double",
                                            "long long",
                                            "map<int, int>",
                                            "vector<int>",
                                            "set<int>",
                                            "string",
                                            "TemporalScope",
                                            "SynchroStrategy",
                                            "SimpleScalarNim",
                                            "ScalarInterpolatedMap",
                                            "map_t",
                                            "shared_ptr< map<const Value, Value> >",
                                            "nim_t",
                                            "tab_t",
                                            "raw_buffer",
                                            "Value",
                                            "UndefValue",
                                            "IntValue",
                                            "FloatValue",
                                            "FctValue",
                                            "ProcValue",
                                            "ExeValue",
                                            "SymbValue",
                                            "StringValue",
                                            "TabValue",
                                            "MapValue",
                                            "NimValue",
                                            "PafValue",
                                            "TestValueWithoutTag",
                                            "TestValueWithTag",
                                            "CorvDuration"};
    // During the walk, at is the start of the line expected next, so at - 1 is the newline that
    // ends the line before it. The head is 110 characters long and ends in a newline, so the first
    // type must be found at 109.
    size_t at = head.size();
    for (const std::string& t : types) {
        // The leading newline and the colon pin the whole name: "int" cannot match inside "long
        // long" or "map<int, int>", nor "Value" inside "IntValue".
        const size_t found = out.find("\nsizeof " + t + ": ", at - 1);
        // An extra or misplaced line moves the match away from at - 1. The test has to stop here,
        // because the next step computes its position from this match.
        ASSERT_EQ(found, at - 1) << t << out;
        // Starting at found + 1 skips the newline that opened the match, so the search reaches the
        // one ending this line.
        at = out.find('\n', found + 1) + 1;
    }
    std::ostringstream listing;
    Kind::listing(listing);
    // What remains after the last type must be the kind listing and nothing else, so a type added
    // at the end of the report fails here.
    EXPECT_EQ(out.substr(at), listing.str());
}

TEST(ValueStatistics, CountsInTotalAndPerKind) {
    // Each call writes to a fresh stream, so two reports can be compared as whole strings.
    auto report = [] {
        std::ostringstream os;
        TaggedValue::statistic_value_creation_deletion(os);
        return os.str();
    };
    // The counters are shared by the whole process and must be zero on entry.
    const std::string at_rest = report();
    EXPECT_EQ(at_rest.rfind("Values: 0 creations  and  0 destructions\n", 0), 0u) << at_rest;
    EXPECT_NE(at_rest.find("\tUndef: 0 creations  and  0 destructions\n"), std::string::npos);
    // One line per kind, in the order of the listing.
    EXPECT_LT(at_rest.find("\tSymb: "), at_rest.find("\tBool: "));
    EXPECT_LT(at_rest.find("\tPaf: "), at_rest.find("\tString: "));

    // The counters are raised by hand, so the expected totals are plain sums: 3 + 2 = 5 creations
    // and 1 + 0 = 1 destruction.
    TaggedValue::nb_value_creation[IntValue::TAG] += 3;
    TaggedValue::nb_value_deletion[IntValue::TAG] += 1;
    TaggedValue::nb_value_creation[TabValue::TAG] += 2;
    const std::string counted = report();
    // The counters are put back as soon as the report is taken, since later tests read the same
    // ones.
    TaggedValue::nb_value_creation[IntValue::TAG] -= 3;
    TaggedValue::nb_value_deletion[IntValue::TAG] -= 1;
    TaggedValue::nb_value_creation[TabValue::TAG] -= 2;
    EXPECT_EQ(counted.rfind("Values: 5 creations  and  1 destructions\n", 0), 0u) << counted;
    EXPECT_NE(counted.find("\tInt: 3 creations  and  1 destructions\n"), std::string::npos);
    EXPECT_NE(counted.find("\tTab: 2 creations  and  0 destructions\n"), std::string::npos);
    EXPECT_EQ(report(), at_rest);
}
