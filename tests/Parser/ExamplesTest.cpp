// Every example score loads without a report, and defines what it says it defines.
#include "GrammarFixture.h"

namespace {

struct ExampleCase {
    const char* file;
    std::size_t events;   // the start event included
    const char* function; // one function the score defines, or ""
};

const ExampleCase example_cases[] = {
    {"actions.score", 5, "@gain"},
    {"events.score", 14, ""},
    {"expressions.score", 2, "@collections"},
    {"functions.score", 3, "@bounded"},
    {"objects.score", 5, "@ensemble"},
    {"prelude.score", 20, ""},
};

class Examples : public GrammarTest, public ::testing::WithParamInterface<ExampleCase> {};

TEST_P(Examples, LoadWithoutAReport) {
    const ExampleCase& c = GetParam();
    auto score = driver.parse_file(std::string(CORVALA_EXAMPLES_DIR) + "/" + c.file);
    ASSERT_NE(score, nullptr) << c.file << ": " << first_error();
    EXPECT_TRUE(errors().empty()) << c.file << ": " << first_error();
    EXPECT_EQ(score->events().size(), c.events) << c.file;
    if (*c.function) {
        EXPECT_NE(function_text(c.function).find(c.function), std::string::npos) << c.file;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Examples, ::testing::ValuesIn(example_cases));

} // namespace
