// The driver services the scanner relies on: labels, location texts, located errors and
// the usable flag.
#include "Base/TextUtils.h"
#include "Parser/keywords.h"
#include "ScanFixture.h"

namespace {

class DriverServicesTest : public ScanTest {};

yy::location span(const std::string* file, int l1, int c1, int l2, int c2,
                  const std::string* end_file = nullptr) {
    return yy::location(yy::position(file, l1, c1),
                        yy::position(end_file ? end_file : file, l2, c2));
}

TEST_F(DriverServicesTest, LabelExtraction) {
    const struct {
        std::string text, label;
    } cases[] = {
        {"abc.align", "abc"}, {"a.b.align", "a"},
        {"a/b.align", "a/b"}, {"a/*x*/b.align", "ab"},
        {"a//b\nc", "a"},     {"\xC3\xA9t\xE9.x", "\xC3\xA9t\xE9"},
        {"tab\there", "tab"}, {"semi;colon.x", "semi;colon"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(driver.extract_label(c.text.c_str()), c.label) << c.text;
    EXPECT_TRUE(errors().empty());

    std::string long_text(600, 'x');
    // The limit is 511 characters: 600 are cut to the first 511, and the report still quotes the
    // whole text.
    EXPECT_EQ(driver.extract_label(long_text.c_str()), std::string(511, 'x'));
    EXPECT_EQ(errors(), (std::vector<std::string>{"Label too large: '" + long_text + "'"}));
    // Without this the report above would still be there and fail the last check. Exactly 511
    // characters must pass uncut.
    capture.clear();
    std::string just_fits(511, 'y');
    EXPECT_EQ(driver.extract_label(just_fits.c_str()), just_fits);
    EXPECT_TRUE(errors().empty());
}

TEST_F(DriverServicesTest, LocationTexts) {
    const std::string* f = uniq("f.txt");
    const std::string* g = uniq("g.txt");
    // The end column is one past the last character, so 3 to 9 prints as 3-8, while 3 to 4 covers
    // one character and prints no range. A second file name appears when it differs from the
    // first.
    const struct {
        yy::location where;
        std::string text;
    } cases[] = {
        {span(f, 1, 1, 1, 1), "f.txt:1.1"},
        {span(f, 2, 3, 2, 9), "f.txt:2.3-8"},
        {span(f, 2, 3, 2, 4), "f.txt:2.3"},
        {span(f, 2, 3, 4, 2), "f.txt:2.3-4.1"},
        {span(f, 2, 3, 4, 2, g), "f.txt:2.3-g.txt:4.1"},
        {span(nullptr, 1, 5, 1, 5), "1.5-4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(driver.loc2string(c.where), c.text) << c.text;
}

// Symbols are remembered by their text: a text written over at the same address is the
// word it holds now.
TEST_F(DriverServicesTest, ASymbolIsTheWordItsTextHoldsNow) {
    // The string is reused, and words this short normally fit its buffer, so each is read from the
    // same address. A memory keyed on the address alone would answer alpha for beta.
    std::string word;
    for (const char* text : {"alpha", "alpha", "beta", "gamma", "beta", "alpha"}) {
        word = text;
        parse::ExprP symbol = driver.symbol(word);
        const TaggedValue* value = symbol ? symbol->is_value() : nullptr;
        ASSERT_NE(value, nullptr) << text;
        EXPECT_EQ(value->get_ustring(), text);
    }
}

TEST_F(DriverServicesTest, LocatedErrorsNameTheKindOfTheInnermostInput) {
    TempDir dir;
    const std::string path = dir.write("s.txt", "a");
    const std::string* file = uniq(path);
    const std::string* text = uniq("<parse from string>");
    // Scanners that have not read anything yet: their input is still on the stack. A
    // parsed string reads as a macro whose expansion is its name.
    // The macro case reads its first token, so that the expansion is innermost.
    const std::string plain = "x";
    const std::string macro_text = "@macro_def @m { y }\n @m";
    const struct {
        // Compared by address in the loop: &macro_text alone makes a token be read first.
        const std::string* source; // null for the file
        // Unlike loc2string, error prints the end column as given: columns 3 to 7 read as
        // characters 3-7.
        yy::location where;
        std::string line;
        std::vector<std::string> trace;
    } cases[] = {
        {nullptr, span(file, 2, 3, 2, 7), "line 2, characters 3-7 in file '" + path + "'", {}},
        {nullptr,
         span(file, 2, 3, 4, 5),
         "line 2, characters 3 -> line 4, characters 5 in file '" + path + "'",
         {}},
        {&plain,
         span(text, 1, 2, 1, 4),
         "in macro '<parse from string>' line 1, characters 2-4",
         {"expanded as\n'<parse from string>'"}},
        {&plain,
         span(text, 1, 2, 3, 4),
         "in macro '<parse from string>' line 1, characters 2 -> line 3, characters 4",
         {"expanded as\n'<parse from string>'"}},
        {&macro_text,
         span(uniq("@m"), 1, 2, 3, 4),
         "in macro '@m' line 1, characters 2 -> line 3, characters 4",
         {"expanded as\n'y'", "in macro '<parse from string>' line 2, characters 3-3",
          "expanded as\n'<parse from string>'"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The fixture owns the scanner and this assignment frees the last one, so the driver must
        // be pointed at the new one on each turn.
        scanner = c.source ? std::make_unique<Scanner>(*c.source, &driver, SCORE_SYNTAX)
                           : std::make_unique<Scanner>(&driver, path, false, SCORE_SYNTAX);
        driver.scanner = scanner.get();
        if (c.source == &macro_text) {
            yy::Parser::semantic_type slot;
            yy::location at;
            const int code = driver.tokenify(&slot, &at);
            EXPECT_NE(code, 0);
            // No parser takes this token, so the test disposes of its value itself.
            drop_token_value(code, slot);
        }
        capture.clear();
        driver.error(c.where, "boom");
        EXPECT_EQ(errors(), (std::vector<std::string>{"boom", c.line}));
        EXPECT_EQ(posts(), c.trace);
    }
}

TEST_F(DriverServicesTest, AFailedScannerStaysFailed) {
    scan_text("x");
    EXPECT_TRUE(driver.ok());
    driver.set_ok(false);
    // Raising the flag again has no effect, so a later success cannot hide an earlier failure.
    driver.set_ok(true);
    EXPECT_FALSE(driver.ok());
}

TEST_F(DriverServicesTest, WithoutAScannerTheDriverGivesTheEnd) {
    yy::Parser::semantic_type slot;
    yy::location where;
    // Zero is the end-of-input code of a Bison parser, so a parse without a scanner stops at once.
    EXPECT_EQ(driver.tokenify(&slot, &where), 0);
    EXPECT_FALSE(driver.ok());
    // With no scanner there is no input to name, so the message comes without a place line.
    driver.error(where, "alone");
    EXPECT_EQ(errors(), (std::vector<std::string>{"alone"}));
}

} // namespace
