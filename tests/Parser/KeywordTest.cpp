// Keyword tables, the driver's keyword modes, token codes and the grammar frame.
#include "Parser/keywords.h"
#include "ScanFixture.h"

namespace {

// The sizes are fixed here, so a name added to or removed from a table must change them too.
// is_not_keyword looks at the plain table alone: "@local" is a word of the other table and still
// counts as no keyword.
TEST(KeywordTest, TablesHoldTheVocabulary) {
    EXPECT_EQ(keyword_table.size(), 75u);
    EXPECT_EQ(at_keyword_table.size(), 88u);
    EXPECT_FALSE(is_not_keyword("Group"));
    EXPECT_TRUE(is_not_keyword("groups"));
    EXPECT_TRUE(is_not_keyword("@local"));
}

// Walks both tables and looks up each name as stored, in capitals and with every second letter
// raised: "loop" is tried as "LOOP" and "lOoP". Comparing addresses proves that the very entry is
// found, not merely some entry.
TEST(KeywordTest, LookupsIgnoreCaseAndFindOnlyWholeNames) {
    for (const KeywordTable* table : {&keyword_table, &at_keyword_table}) {
        const Keyword* previous = nullptr;
        for (const Keyword& k : *table) {
            std::string name = k.name, upper = name, mixed = name;
            for (std::size_t i = 0; i < name.size(); ++i) {
                // The cast matters because toupper is undefined for negative values, which a plain
                // char may hold.
                upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
                if (i % 2) mixed[i] = upper[i];
            }
            EXPECT_EQ(table->find(name), &k) << name;
            EXPECT_EQ(table->find(upper), &k) << upper;
            EXPECT_EQ(table->find(mixed), &k) << mixed;
            // neither a prefix nor a longer word is the keyword
            EXPECT_NE(table->find(name + "x"), &k) << name;
            if (name.size() > 1) {
                // Only this entry is excluded, not every result, since a name cut by one letter
                // may be another keyword.
                EXPECT_NE(table->find(name.substr(0, name.size() - 1)), &k);
            }
            if (previous) {
                // Names are in strictly rising byte order, which also rules out duplicates.
                EXPECT_LT(std::string(previous->name), name);
            }
            previous = &k;
        }
    }
    EXPECT_EQ(keyword_table.find(""), nullptr);
    // A word far longer than the names must be refused like any other unknown word.
    EXPECT_EQ(keyword_table.find(std::string(5000, 'a')), nullptr);
    EXPECT_EQ(keyword_table.find("lo\xC3\xB6p"), nullptr);
    // the word is taken by its length, not up to a zero byte
    EXPECT_EQ(keyword_table.find(std::string_view("loop\0x", 6)), nullptr);
    ASSERT_NE(at_keyword_table.find("@COEF"), nullptr);
    EXPECT_EQ(at_keyword_table.find("@COEF")->token, yy::Parser::token::TOK_AT_COEF);
}

// Zero collisions is a condition on the vocabulary: a new name that lands in the slot of an old
// one fails here. The table below then checks that reaching a slot is not enough. "temxo" has the
// length of "tempo" and the same first two, middle and last letters, so it reaches that slot and
// only a comparison of the whole word can refuse it.
TEST(KeywordTest, EveryNameHasASlotOfItsOwn) {
    EXPECT_EQ(keyword_table.collisions(), 0u);
    EXPECT_EQ(at_keyword_table.collisions(), 0u);
    // A word is chosen by its length and four letters (the first two, the middle one, the
    // last one): words that share those with a name but not the other letters are words.
    const struct {
        const KeywordTable* table;
        const char* word;
        // Whether the lookup must find the word. One-letter words belong here because they have no
        // second letter to choose a slot by.
        bool keyword;
    } cases[] = {
        {&keyword_table, "tempo", true},
        {&keyword_table, "teMpO", true},
        {&keyword_table, "temxo", false},
        {&keyword_table, "whenever", true},
        {&keyword_table, "whXnever", false},
        {&keyword_table, "WHENEVXR", false},
        {&keyword_table, "s", true},
        {&keyword_table, "S", true},
        {&keyword_table, "x", false},
        {&keyword_table, "top_level_groups_are_tight", true},
        {&keyword_table, "top_level_groups_are_tighT", true},
        {&keyword_table, "top_level_grxups_are_tight", false},
        {&at_keyword_table, "@fermata", true},
        {&at_keyword_table, "@fXrmata", false},
        {&at_keyword_table, "@map_history_rdate", true},
        {&at_keyword_table, "@map_history_xdate", false},
    };
    for (const auto& c : cases) {
        const Keyword* found = c.table->find(c.word);
        EXPECT_EQ(found != nullptr, c.keyword) << c.word;
    }
}

// Message mode turns "loop" into an identifier but leaves true, false and expr. Argument mode also
// keeps map, tab, and, in, let, nim and with. With both on, message mode decides: "map" becomes an
// identifier.
TEST(KeywordTest, PlainWordsUnderTheDriverModes) {
    const struct {
        const char* word;
        bool message_mode, argument_mode;
        const char* token;
    } cases[] = {
        {"loop", false, false, "loop"}, {"LoOp", false, false, "loop"},
        {"loop", true, false, "id"},    {"true", true, false, "true"},
        {"FALSE", true, true, "false"}, {"expr", true, false, "expr"},
        {"map", false, true, "map"},    {"tab", false, true, "tab"},
        {"and", false, true, "and"},    {"in", false, true, "in"},
        {"let", false, true, "let"},    {"nim", false, true, "nim"},
        {"with", false, true, "with"},  {"loop", false, true, "id"},
        {"map", true, true, "id"},      {"groups", false, false, "id"},
    };
    for (const auto& c : cases) {
        // A new driver for each case, so no mode carries over from the one before.
        ParseDriver d;
        d.message_mode = c.message_mode;
        d.argument_mode = c.argument_mode;
        EXPECT_EQ(token_name(d.ident_to_token(c.word)), c.token)
            << c.word << " " << c.message_mode << c.argument_mode;
    }
}

// Both modes are on throughout, yet each word keeps its token. Several spellings share one:
// "@kill" gives that of "@abort", "@label" that of "@name". An unknown word is not an error but
// becomes "@ident".
TEST(KeywordTest, AtWordsIgnoreTheModes) {
    const struct {
        const char* word;
        const char* token;
    } cases[] = {
        {"@label", "name"},
        {"@LaBeL", "name"},
        {"@name", "name"},
        {"@kill", "@abort"},
        {"@abort", "@abort"},
        {"@signal", "@broadcast"},
        {"@dsp_link", "@dsp_channel"},
        {"@staticscope", "@StaticScope"},
        {"@guard", "cond"},
        {"@inlet", "inlet"},
        {"@tempo", "tempo"},
        {"@coef", "@coef"},
        {"@local", "@local"},
        {"@nothing", "@ident"},
    };
    ParseDriver d;
    d.message_mode = true;
    d.argument_mode = true;
    for (const auto& c : cases)
        EXPECT_EQ(token_name(d.atvar_to_token(c.word)), c.token) << c.word;
}

// A keyword is traced in the table's spelling, "loop" for "LOOP", while an unknown word is traced
// as it was written.
TEST(KeywordTest, TracingNamesWhatWasFound) {
    ParseDriver d;
    d.trace_scanning = true;
    testing::internal::CaptureStderr();
    d.ident_to_token("foo");
    d.ident_to_token("LOOP");
    d.atvar_to_token("@bar");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "------ ident_to_token found identifier: foo\n"
              "------ ident_to_token found keyword: loop\n"
              "------ atvar_to_token found @var: @bar\n");
}

TEST(KeywordTest, TokenCodesAndKinds) {
    using token = yy::Parser::token;
    EXPECT_EQ(token::TOK_ID, 394);
    EXPECT_EQ(token::TOK_KW_BPM, 402);
    // A token's code is its kind plus 255: kind 247 has code 502 here, and code 402 gives kind 147
    // below.
    EXPECT_EQ(token::TOK_UNDEF, 247 + 255);
    EXPECT_EQ(token::TOK_PRIORITY9, 513);
    EXPECT_EQ(token_kind(token::TOK_KW_BPM), 147);
    EXPECT_EQ(token_name(token::TOK_KW_BPM), "bpm");
    EXPECT_EQ(token_name(0), "END");
    // Subtracting 255 alone would turn 65 into -190 and 600 into 345, so token_name has to answer
    // for codes that lead to no entry.
    for (int invalid : {65, 255, 257, 600})
        EXPECT_EQ(token_name(invalid), "invalid token");
    // The value kind tells what a token's slot carries. A loop keyword keeps the text it was
    // written with, while @local needs nothing beyond its code.
    EXPECT_EQ(token_value(token::TOK_KW_LOOP), TokenValue::text);
    EXPECT_EQ(token_value(token::TOK_AT_LOCAL), TokenValue::none);
    EXPECT_EQ(token_value(token::TOK_AT_COMMAND), TokenValue::text);
    EXPECT_EQ(token_value(token::TOK_KW_INLET), TokenValue::none);
    EXPECT_EQ(token_value(token::TOK_ADDITIONAL_LABEL), TokenValue::owned_text);
    EXPECT_EQ(token_value(token::TOK_EQ_LE), TokenValue::comparison);
}

class ParserFrameTest : public ScanTest {};

TEST_F(ParserFrameTest, TheGrammarPullsTokensThroughTheDriver) {
    // Blanks and a comment give no token, so this shows that the grammar accepts an empty score.
    Scanner empty("  // nothing\n", &driver, SCORE_SYNTAX);
    driver.scanner = &empty;
    yy::Parser accepting(driver);
    EXPECT_EQ(accepting.parse(), 0);
    EXPECT_TRUE(errors().empty());

    Scanner wrong("}", &driver, SCORE_SYNTAX);
    driver.scanner = &wrong;
    yy::Parser rejecting(driver);
    // A Bison parser returns 1 when it gives up on a syntax error and 0 when it accepts.
    EXPECT_EQ(rejecting.parse(), 1);
    ASSERT_FALSE(errors().empty());
    // rfind with position 0 tests the beginning only; the rest of the message is left open.
    EXPECT_EQ(errors()[0].rfind("syntax error, unexpected }", 0), 0u) << errors()[0];
    EXPECT_EQ(errors()[1], "in macro '<parse from string>' line 1, characters 0-1");
    // Message and location are two captured lines but count as one error.
    EXPECT_EQ(driver.errors, 1);
    // The scanners are locals and the driver belongs to the fixture, which outlives them, so the
    // pointer is cleared before they are destroyed.
    driver.scanner = nullptr;
}

} // namespace
