// Token forms of the main state: what each text gives, with its value and its span.
#include "Parser/keywords.h"
#include "ScanFixture.h"

#include <bit>
#include <charconv>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using host_console::LineKind;

namespace {

struct Case {
    std::string text;
    std::vector<std::string> tokens;
};

class LexicalTest : public ScanTest {};

TEST_F(LexicalTest, NumbersAndDigitLedWords) {
    const Case cases[] = {
        {"2s ", {"<floating point value> '2'", "s 's'"}},
        {"2S(", {"<floating point value> '2'", "s 'S'", "("}},
        {"2s;", {"<integer> '2'", "s 's'"}},
        {"2s\n", {"<floating point value> '2'", "s 's'"}},
        {"2ms(", {"<floating point value> '2'", "ms 'ms'", "("}},
        {"2ms\n", {"<floating point value> '2'", "ms 'ms'"}},
        {"2ms", {"id '2ms'"}},
        {"2m 2sx 4a 2a-b 3E 2s",
         {"id '2m'", "id '2sx'", "id '4a'", "id '2a-b'", "id '3E'", "<integer> '2'", "s 's'"}},
        {"0x1F", {"id '0x'", "id '1F'"}},
        {"1e3 1E-3 .5 1. 2.25e+1",
         {"<floating point value> '1000'", "<floating point value> '0.001'",
          "<floating point value> '0.5'", "<floating point value> '1'",
          "<floating point value> '22.5'"}},
        {"1.2.3.4 1.2.3 1..2",
         {"128.0.0.01 (ip number) '1.2.3.4'", "<floating point value> '1.2'",
          "<floating point value> '0.3'", "<floating point value> '1'",
          "<floating point value> '0.2'"}},
        {"-1", {"-", "<integer> '1'"}},
        {"1e999 1e-999 12345678901234567890e300 0.000001e-400",
         {"<floating point value> 'inf'", "<floating point value> '0'",
          "<floating point value> 'inf'", "<floating point value> '0'"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(names_and_values(dump(c.text)), c.tokens) << c.text;
}

TEST_F(LexicalTest, IdentifiersWordsAndNames) {
    const Case cases[] = {
        {"x+1 x + 1", {"id 'x+1'", "id 'x'", "+", "<integer> '1'"}},
        {"a-b a.b.c dac~ !x foo? C#4 'q _u #h ~t",
         {"id 'a-b'", "id 'a.b.c'", "id 'dac~'", "id '!x'", "id 'foo?'", "id 'C#4'", "id ''q'",
          "id '_u'", "id '#h'", "id '~t'"}},
        {"! x", {"not", "id 'x'"}},
        {"a==>b", {"id 'a'", "==>", "id 'b'"}},
        {"a/b a//b", {"id 'a/b'", "id 'a//b'"}},
        {"\xC3\xA9t\xE2\x99\xAF", {"id '\xC3\xA9t\xE2\x99\xAF'"}},
        {"\xEF\xBB\xBF"
         "abc",
         {"id 'abc'"}},
        {"LOOP Loop loops", {"loop 'LOOP'", "loop 'Loop'", "id 'loops'"}},
        {"$x $$y ::p", {"$var '$x'", "$$dsp_var '$$y'", "::procname '::p'"}},
        {"@Foo @local @LOCAL @kill @label @type",
         {"@ident '@Foo'", "@local", "@local", "@abort", "name '@label'", "@type '@type'"}},
        {"@+ @^ @|| @<= @", {"@ident '@+'", "@", "^", "@ident '@||'", "@ident '@<='", "@"}},
        {"a.align Foo.ALIGN x.align.y", {"label.align 'a'", "label.align 'Foo'", "id 'x.align.y'"}},
        {"\"a\\\"b\" \"two\nlines\" \"t\\tab\"",
         {"<string value> 'a\"b'", "<string value> 'two\nlines'", "<string value> 't\tab'"}},
        {std::string("\"a\0b\"", 5), {std::string("<string value> 'a\0b'", 20)}},
        {"<undef> @dsp_def <UNDEF>", {"<undef>", "@dsp_def", "<undef>"}},
        {"xml:: JSON:: explicit:: implicit::",
         {"XML::", "JSON::", "implicit:: 'false'", "implicit:: 'true'"}},
        {"corvala::go.on? CORVALA::x faust::f dsp::d track::t pattern::p obj::o play::p cpu::c",
         {"corvala::internal_command 'corvala::go.on?'", "corvala::internal_command 'CORVALA::x'",
          "faust::name 'faust::f'", "dsp::name 'dsp::d'", "track::name 'track::t'",
          "pattern::name 'pattern::p'", "obj::name 'obj::o'", "play::name 'play::p'",
          "cpu::name 'cpu::c'"}},
        {"@fluidsynth_def @CSOUND_DEF fluidsynth::s CSound::c_2 csound:: fluidsynth::9",
         {"@fluidsynth_def", "@csound_def", "fluidsynth::name 'fluidsynth::s'",
          "csound::name 'CSound::c_2'", "id 'csound'", "::", "id 'fluidsynth'",
          "::", "<integer> '9'"}},
        {"attr:: @attribute:: Attr::", {"@ATTRIBUTE::", "@ATTRIBUTE::", "@ATTRIBUTE::"}},
        {"] : $x ]:x", {"]:", "$var '$x'", "]", ":", "id 'x'"}},
        {"/* a /* b */ c */", {"id 'c'", "*", "/"}},
        {"a // c\nb ; c\nd", {"id 'a'", "id 'b'", "id 'd'"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(names_and_values(dump(c.text)), c.tokens) << c.text;
}

TEST_F(LexicalTest, TokensLongerThanEveryBufferAreReadWhole) {
    // Past the input buffer, the lexer grows its buffer; each token must come out whole
    // and the next one must follow it, from a string and from a file.
    const std::size_t n = (std::size_t(1) << 18) + 3;
    const std::string x(n, 'x');
    // Every other byte a NUL: the lexer must not walk the token again from its start at
    // each one.
    std::string nuls(n, 'x');
    for (std::size_t i = 1; i < n; i += 2)
        nuls[i] = '\0';
    const struct {
        std::string text;
        std::vector<std::string> tokens;
    } cases[] = {
        {"a " + x + " b", {"id 'a'", "id '" + x + "'", "id 'b'"}},
        {"a \"" + x + "\" b", {"id 'a'", "<string value> '" + x + "'", "id 'b'"}},
        {"a // " + x + "\nb", {"id 'a'", "id 'b'"}},
        {"a" + std::string(n, ' ') + "b", {"id 'a'", "id 'b'"}},
        {"a $" + x + " b", {"id 'a'", "$var '$" + x + "'", "id 'b'"}},
        {"a @" + x + " b", {"id 'a'", "@ident '@" + x + "'", "id 'b'"}},
        {"a \"" + nuls + "\" b", {"id 'a'", "<string value> '" + nuls + "'", "id 'b'"}},
        {"a // " + nuls + "\nb", {"id 'a'", "id 'b'"}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        EXPECT_EQ(names_and_values(dump(c.text)), c.tokens) << c.text.substr(0, 5);
        const std::string path = dir.write("long.txt", c.text);
        EXPECT_EQ(names_and_values(lines_of(scan_file(path))), c.tokens) << c.text.substr(0, 5);
        EXPECT_TRUE(errors().empty());
    }
}

TEST_F(LexicalTest, TokensSplitByTheBufferEndAreReadWhole) {
    // A file is read a buffer at a time: a token that the buffer's end cuts must come out
    // as from the whole text, whichever byte of it the buffer ends on.
    const char* const tokens[] = {"==", "=>=", "=<=", "<=", "<>", "<-", ">=",  "+=", "+=>",
                                  "-=", "->",  "*=",  ":=", "ab", "12", "1.5", "$v", "\"s\""};
    TempDir dir;
    for (const char* token : tokens)
        for (std::size_t cut = 0; cut < 6; ++cut) {
            std::string text(Scanner::file_buffer_size - 2 - cut, '\n');
            text += "x\n" + std::string(token) + " b\n";
            const std::string path = dir.write("cut.txt", text);
            EXPECT_EQ(lines_of(scan_file(path)), dump(text)) << token << " cut " << cut;
        }
}

TEST_F(LexicalTest, OperatorsAndTheirCodes) {
    EXPECT_EQ(names_and_values(dump("=>= =<= == = != <> >= <= < >")),
              (std::vector<std::string>{"=>= '7'", "=<= '7'", "= '7'", "= '7'", "!= '8'", "!= '8'",
                                        ">= '10'", "<= '6'", "< '5'", "> '9'"}));
    EXPECT_EQ(
        names_and_values(dump("&& || .. %% :: \\ := += -= *= /= -> --> <- <-- + - * / % ' , : ^ "
                              "| # ? . ~ \xC2\xA7 ( ) [ ] { } _ ==> +=>")),
        (std::vector<std::string>{"&&", "||", "..", "%%", "::",    "\"'\\\\'\"", ":=", "+=",
                                  "-=", "*=", "/=", "->", "->",    "<-",         "<-", "+",
                                  "-",  "*",  "/",  "%",  "\"'\"", "\",\"",      ":",  "^",
                                  "|",  "#",  "?",  ".",  "~",     "\xC2\xA7",   "(",  ")",
                                  "[",  "]",  "{",  "}",  "_",     "==>",        "+=>"}));
}

TEST_F(LexicalTest, LabelsTakeTheRestOfTheLine) {
    const Case cases[] = {
        {"loop! ; note\nx", {"Additional-Label 'loop!'", "id 'x'"}},
        {"a&b\nx<  // c\nfoo+1\n",
         {"Additional-Label 'a&b'", "Additional-Label 'x<'", "Additional-Label 'foo+1'"}},
        {"d'\n:'\ntt?\n",
         {"Extended-Event-Label 'd''", "Extended-Event-Label ':''", "Extended-Event-Label 'tt?'"}},
        {"foo\na.b!\nloop! x\n", {"id 'foo'", "id 'a.b!'", "id 'loop!'", "id 'x'"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(names_and_values(dump(c.text)), c.tokens) << c.text;

    // The line end after a label is read again as a line end of the same line.
    EXPECT_EQ(dump("loop! ; note\nx", false),
              (std::vector<std::string>{"Additional-Label 'loop!' 1.0-1.13",
                                        "<end of line> 1.13-2.0", "id 'x' 2.0-2.1"}));
}

TEST_F(LexicalTest, LocationsOfTokensAndSkippedText) {
    const Case cases[] = {
        // The first line counts from the start of the call, later lines from column 0.
        {"abc def", {"id 'abc' 1.0-1.3", "id 'def' 1.4-1.7"}},
        {"a\n  b", {"id 'a' 1.0-1.1", "id 'b' 2.2-2.3"}},
        // Comments and blanks move the next token's start past them ...
        {"// c\nz", {"id 'z' 2.0-2.1"}},
        {"x ; c\ny", {"id 'x' 1.0-1.1", "id 'y' 2.0-2.1"}},
        {"/* x */y", {"id 'y' 1.7-1.8"}},
        {"a \\\nb", {"id 'a' 1.0-1.1", "id 'b' 2.0-2.1"}},
        // ... the byte-order mark does not.
        {"\xEF\xBB\xBF"
         "abc",
         {"id 'abc' 1.0-1.6"}},
        // A unique name is read again where it was written.
        {"@uid(v) w", {"id 'v_2' 1.0-1.10", "id 'w' 1.11-1.12"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dump(c.text), c.tokens) << c.text;
}

TEST_F(LexicalTest, BlanksBeforeATokenMoveOnlyItsStart) {
    const struct {
        std::string text;
        bool ignore_eol;
        std::vector<std::string> tokens;
    } cases[] = {
        {"a   b\tc \t d",
         true,
         {"id 'a' 1.0-1.1", "id 'b' 1.4-1.5", "id 'c' 1.6-1.7", "id 'd' 1.10-1.11"}},
        {"a  \n  b\t\n",
         false,
         {"id 'a' 1.0-1.1", "<end of line> 1.3-2.0", "id 'b' 2.2-2.3", "<end of line> 2.4-3.0"}},
        // After blanks a line has started already: "#if" is a word there.
        {"  #if 1\n#if 1",
         true,
         {"id '#if' 1.2-1.5", "<integer> '1' 1.6-1.7", "#IF 2.0-2.3", "<integer> '1' 2.4-2.5"}},
        {"x\n \t#if 1", true, {"id 'x' 1.0-1.1", "id '#if' 2.2-2.5", "<integer> '1' 2.6-2.7"}},
        // Blanks that end the input, or stop at a NUL byte.
        {"a   ", true, {"id 'a' 1.0-1.1"}},
        {std::string("a  \0b", 5), true, {"id 'a' 1.0-1.1", "id 'b' 1.3-1.5"}},
        {"  \"s t\"  \"e\\\\x\"",
         true,
         {"<string value> 's t' 1.2-1.7", "<string value> 'e\\x' 1.9-1.15"}},
        {"  @fermata   ; rest\n  NOTE",
         false,
         {"fermata '@fermata' 1.2-1.10", "<end of line> 1.19-2.0", "note 'NOTE' 2.2-2.6"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dump(c.text, c.ignore_eol), c.tokens) << c.text;
}

TEST_F(LexicalTest, PlainDecimalsReadAsTheFullConversionReadsThem) {
    // Short decimals take a quicker road than the full conversion; both must give the
    // same double to the last bit, on either side of the quicker road's limits.
    const char* texts[] = {"0.1",
                           "123.456",
                           "5.",
                           ".5",
                           "0.000000000000000000001",
                           "0.30000000000000004",
                           "0.3000000000000004",
                           "900719925474099.2",
                           "900719925474099.3",
                           "9007199254740992.0",
                           "9007199254740993.0",
                           "1234567890123456789.5",
                           "0.0000000000000000000000123",
                           "2.5e1",
                           "7s "};
    for (const char* text : texts) {
        ParseDriver d;
        Scanner scanner(text, &d, SCORE_SYNTAX);
        d.scanner = &scanner;
        yy::location location;
        yy::Parser::semantic_type slot;
        ASSERT_EQ(d.tokenify(&slot, &location), yy::Parser::token::TOK_FLOAT) << text;
        const std::string digits(text, std::strcspn(text, " "));
        double expected = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), expected);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(slot.as<double>()),
                  std::bit_cast<std::uint64_t>(expected))
            << text;
        slot.destroy<double>();
        d.scanner = nullptr;
    }
}

TEST_F(LexicalTest, SignificantLineEnds) {
    // A carriage return is a line end of its own that does not count a line.
    EXPECT_EQ(dump("a\r\nb", false),
              (std::vector<std::string>{"id 'a' 1.0-1.1", "<end of line> 1.1-1.0",
                                        "<end of line> 1.0-2.0", "id 'b' 2.0-2.1"}));
    EXPECT_EQ(names_and_values(dump("a\r\nb", true)),
              (std::vector<std::string>{"id 'a'", "id 'b'"}));
    // A joined line gives no line end.
    EXPECT_EQ(names_and_values(dump("a \\\nb", false)),
              (std::vector<std::string>{"id 'a'", "id 'b'"}));

    // An arrow or a closing brace first ends the line; once the grammar has turned line
    // ends off, the same text comes back as its own token.
    ScanOptions grammar_like;
    grammar_like.after = [](ParseDriver& d, const ScannedToken& t) {
        if (t.name == "<end of line>") d.ignore_eol = true;
    };
    const Case cases[] = {
        {"a ==> b", {"id 'a' 1.0-1.1", "<end of line> 1.4-1.4", "==> 1.4-1.7", "id 'b' 1.8-1.9"}},
        {"a +=> b", {"id 'a' 1.0-1.1", "<end of line> 1.4-1.4", "+=> 1.4-1.7", "id 'b' 1.8-1.9"}},
        {"a } b", {"id 'a' 1.0-1.1", "<end of line> 1.2-1.2", "} 1.2-1.3", "id 'b' 1.4-1.5"}},
    };
    for (const Case& c : cases) {
        ParseDriver d;
        d.ignore_eol = false;
        EXPECT_EQ(dump(d, c.text, SCORE_SYNTAX, grammar_like), c.tokens) << c.text;
    }
}

TEST_F(LexicalTest, AFileEndsItsLastLineWhileLineEndsCount) {
    TempDir dir;
    driver.ignore_eol = false;
    ScanOptions options;
    int line_ends = 0;
    options.after = [&line_ends](ParseDriver& d, const ScannedToken& t) {
        if (t.name == "<end of line>" && ++line_ends == 2) d.ignore_eol = true;
    };
    EXPECT_EQ(names_and_values(lines_of(scan_file(dir.write("s.txt", "a"), false, options))),
              (std::vector<std::string>{"id 'a'", "<end of line>", "<end of line>"}));
}

TEST_F(LexicalTest, InvalidCharacterIsReportedAndSkipped) {
    EXPECT_EQ(names_and_values(lines_of(scan_text("a & b"))),
              (std::vector<std::string>{"id 'a'", "id 'b'"}));
    EXPECT_EQ(errors(),
              (std::vector<std::string>{"invalid character (38):  '&' ",
                                        "in macro '<parse from string>' line 1, characters 2-3"}));
    EXPECT_EQ(posts(), (std::vector<std::string>{
                           "expanded as\n'<parse from string>'", "line: 1",
                           "\t from macro '<parse from string>' : <parse from string>:1.1"}));
    EXPECT_EQ(driver.errors, 1);
    EXPECT_FALSE(driver.ok());

    // Bytes from 0x80 up show as negative codes; a lone Latin-1 letter is not a letter.
    capture.clear();
    scan_text("\xE9");
    ASSERT_FALSE(errors().empty());
    EXPECT_EQ(errors()[0], "invalid character (-23):  '\xE9' ");
}

// A binary file read by mistake holds an error at nearly every byte: the reports stop
// at the load's budget and the rest of the text is not read. The budget counts this
// scanner's reports only, so a driver that served a failed scan still reads the next.
TEST_F(LexicalTest, ReportsStopAtTheErrorBudget) {
    struct Budget {
        std::size_t invalid;
        std::uint16_t errors_after;
        bool tail_read;
    };
    const unsigned budget = ParseDriver::max_errors;
    const Budget cases[] = {
        {budget, static_cast<std::uint16_t>(budget), true},
        {budget + 1, static_cast<std::uint16_t>(budget + 1), false},
        {5000, static_cast<std::uint16_t>(budget + 1), false},
    };
    for (const Budget& c : cases) {
        SCOPED_TRACE(c.invalid);
        driver.errors = 0;
        capture.clear();
        std::string text;
        for (std::size_t i = 0; i < c.invalid; ++i)
            text += "& ";
        const auto lines = names_and_values(lines_of(scan_text(text + "tail")));
        EXPECT_EQ(driver.errors, c.errors_after);
        EXPECT_EQ(lines == std::vector<std::string>{"id 'tail'"}, c.tail_read);
        EXPECT_EQ(usable(), c.tail_read);
        const auto reported = errors();
        const bool stopped =
            !reported.empty() && reported.back().find("Too many errors in one load") == 0;
        EXPECT_EQ(stopped, !c.tail_read);
    }
    // The first scan spent its budget; a new scanner on the same driver starts afresh.
    capture.clear();
    EXPECT_EQ(names_and_values(lines_of(scan_text("& tail"))),
              (std::vector<std::string>{"id 'tail'"}));
    EXPECT_TRUE(usable());
}

TEST_F(LexicalTest, IntegersFromTheLimitOnAreReportedButKept) {
    EXPECT_EQ(names_and_values(lines_of(scan_text("2147483646"))),
              (std::vector<std::string>{"<integer> '2147483646'"}));
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(
        names_and_values(lines_of(scan_text("2147483647 99999999999999999999999"))),
        (std::vector<std::string>{"<integer> '2147483647'", "<integer> '9223372036854775807'"}));
    auto reported = errors();
    ASSERT_EQ(reported.size(), 4u);
    EXPECT_EQ(reported[0], "integer is out of range");
    EXPECT_EQ(reported[2], "integer is out of range");
}

TEST_F(LexicalTest, UnterminatedCommentEndsTheParse) {
    EXPECT_EQ(names_and_values(lines_of(scan_text("a /* b\nc"))),
              (std::vector<std::string>{"id 'a'"}));
    EXPECT_EQ(errors(), (std::vector<std::string>{"Unterminated comment"}));
    EXPECT_FALSE(usable());
    EXPECT_EQ(get_global_error_counter(), 1);
    // Asking again gives the end again, without a second report.
    yy::Parser::semantic_type slot;
    yy::location where;
    EXPECT_EQ(driver.tokenify(&slot, &where), 0);
    EXPECT_EQ(errors().size(), 1u);
}

TEST_F(LexicalTest, NumbersIgnoreTheProcessLocale) {
    std::string before = std::setlocale(LC_ALL, nullptr);
    EXPECT_EQ(
        names_and_values(dump("1.5 2.5e1")),
        (std::vector<std::string>{"<floating point value> '1.5'", "<floating point value> '25'"}));
    // Scanning never changes the locale of the process it runs in.
    EXPECT_EQ(before, std::setlocale(LC_ALL, nullptr));

    const char* comma_locales[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "fr_FR"};
    for (const char* name : comma_locales) {
        if (!std::setlocale(LC_NUMERIC, name)) continue;
        auto tokens = names_and_values(dump("1.5"));
        std::setlocale(LC_NUMERIC, before.c_str());
        EXPECT_EQ(tokens, (std::vector<std::string>{"<floating point value> '1.5'"}));
        return;
    }
    std::setlocale(LC_ALL, before.c_str());
}

} // namespace

namespace {

TEST(ScannerWordTest, WordsAreClassifiedUnderTheDriversModesWithOrWithoutTrace) {
    // Without the trace the scanner classifies plain words itself: in every mode it must
    // answer what the driver answers, and the same text.
    const char* const words[] = {"loop", "LoOp", "true", "FALSE", "expr", "map",    "tab", "and",
                                 "in",   "let",  "nim",  "with",  "Nim",  "groups", "x",   "e12"};
    for (int mode = 0; mode < 8; ++mode) {
        ParseDriver d;
        d.message_mode = mode & 1;
        d.argument_mode = mode & 2;
        d.trace_scanning = mode & 4;
        if (d.trace_scanning) testing::internal::CaptureStderr();
        for (const char* word : words) {
            std::string expected = token_name(d.ident_to_token(word));
            if (token_value(d.ident_to_token(word)) == TokenValue::text)
                expected += std::string(" '") + word + "'";
            EXPECT_EQ(names_and_values(dump(d, word)), std::vector<std::string>{expected})
                << word << " in mode " << mode;
        }
        if (d.trace_scanning) testing::internal::GetCapturedStderr();
    }
}

TEST(ScannerTraceTest, TracingFollowsMatchesToTheEndOfInput) {
    ParseDriver d;
    d.trace_scanning = true;
    testing::internal::CaptureStderr();
    auto tokens = dump(d, "loop x");
    std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_EQ(names_and_values(tokens), (std::vector<std::string>{"loop 'loop'", "id 'x'"}));
    EXPECT_NE(trace.find("accepting rule"), std::string::npos) << trace;
    EXPECT_NE(trace.find("------ ident_to_token found keyword: loop"), std::string::npos);
    EXPECT_NE(trace.find("************************************** lexer end of input"),
              std::string::npos);
}

TEST_F(LexicalTest, AStringBrokenAfterNulsBacksUpAndGoesOn) {
    // The string cannot end (a line end follows a backslash): the lexer backs up to the
    // quote from past the NULs and scans on; it once looped there for ever.
    const std::string text("a \"xx\x01\0\0\0xx=x\\\nx\" b", 20);
    EXPECT_EQ(names_and_values(dump(text)),
              (std::vector<std::string>{"id 'a'", "id 'xx'", "id 'xx'", "= '7'", "id 'x'", "id 'x'",
                                        "id 'b'"}));
}

} // namespace

TEST(ScannerQuickRoadTest, TokensAreTheLexersOwnInEveryMode) {
    // Common tokens are read without the lexer's matcher unless the lexer traces: both
    // roads must give the same tokens, values and spans, next to every rule that could
    // read on, and for words met again after the driver's modes changed.
    const std::string texts[] = {
        "NOTE 60 1/2 e0\n  synth note 60 100\n  $count += 1\n  group g0 @tight {\n"
        "    1/2 synth pan $count\n    1/4 reverb mix @shape($count)\n  }\n",
        "CHORD (64 68 71) 1 @hook\nTRILL (50 (52 53)) 0.75 \"t 2\"\n"
        "  if ($count > 3) { lights flash } else { print low $count }\n",
        "  loop l2 1/4 {\n    click $count\n  } until ($count > 8)\n  $level := 0.5\n"
        "  whenever ($count = 4) {\n    lights off\n  } during [1 #]\n",
        "dig_x\n t_a ; c\nd_\n id_ x\n_ _a a_ gi_t?\n",
        "1.2.3.4 1. 2.5/3 7e2 8E 2s 2ms( 12_3 4a 5-x 6'x 9.75(\n",
        "x=y*z%w^v|u a;note\nb a\"s\" x.align y\n abc:: xml::y k:=1 w>2 v<3 u&t\n",
        "$x$y $ $$a $_z $q.r $w9(\n{a}\n}\n,x\n\n\n  y\n\t\tz\r\nw\n",
        "1/2/3 /x //c\n(a,b)[c] @x y loop let LOOP Let loop\n",
        "a = b == c => d =< e <> f <- g <-- h -> i --> j - k -= l * m *= n + o += p +=> q\n"
        "==> r <undef> <UNDEF> <u s<=t u>=v w=>=x y=<=z -1 +2 *3 =4 >5 <6 -$a +(b) 1-2 3+4\n",
        "\"\" \"a\\\"b\" \"x\ny\" \"\xE2\x80\x9Cq\xE2\x80\x9D\" := :== :::x ::y : = a:=b\n",
        std::string("a\0b 12\0 $v\0\n", 13),
        "[a] [b]:$c [d] \t: $e [f]  :g [h]\n[i]x [j],[k] -=1 a-=b +=1 a+=b +=\n",
        "[a] ",
        "x +=",
    };
    for (const std::string& text : texts)
        for (int mode = 0; mode < 4; ++mode) {
            auto scan = [&](bool trace) {
                ParseDriver d;
                d.ignore_eol = mode & 1;
                d.trace_scanning = trace;
                ScanOptions options;
                // Flip the modes a word is classified under, every few tokens.
                int count = 0;
                if (mode & 2)
                    options.after = [&count](ParseDriver& driver, const ScannedToken&) {
                        driver.message_mode = ++count % 3 == 0;
                    };
                if (trace) testing::internal::CaptureStderr();
                auto lines = dump(d, text, SCORE_SYNTAX, options);
                if (trace) testing::internal::GetCapturedStderr();
                return lines;
            };
            EXPECT_EQ(scan(false), scan(true)) << text << " in mode " << mode;
        }
}

TEST(ScannerQuickRoadTest, LookupsTracedFromAnyTokenOnGoThroughTheDriver) {
    // The driver's trace switch may be turned on after the scanner is made: a word met
    // before is then classified by the driver again, which traces it.
    ParseDriver d;
    ScanOptions options;
    options.after = [](ParseDriver& driver, const ScannedToken&) { driver.trace_scanning = true; };
    testing::internal::CaptureStderr();
    const auto tokens = dump(d, "loop loop ", SCORE_SYNTAX, options);
    const std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_EQ(names_and_values(tokens), (std::vector<std::string>{"loop 'loop'", "loop 'loop'"}));
    EXPECT_NE(trace.find("------ ident_to_token found keyword: loop"), std::string::npos) << trace;
}
