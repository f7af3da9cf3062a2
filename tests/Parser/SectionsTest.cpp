// Conditional sections, Faust definitions, and the XML and JSON modes.
#include "ScanFixture.h"

namespace {

// The expected tokens are written as names_and_values returns them: display name, then the value
// between apostrophes if there is one, without the position.
struct Case {
    std::string text;
    std::vector<std::string> tokens;
};

class SectionsTest : public ScanTest {
protected:
    // Hands the scanner the condition after "#IF", as the grammar does once it has read
    // the condition: here a single integer.
    static ScanOptions condition_reader() {
        ScanOptions options;
        options.after = [](ParseDriver& d, const ScannedToken& t) {
            // Runs right after the integer is scanned and before the next token is requested, so
            // the scanner knows whether to skip when it moves on. Every integer token sets the
            // condition, which is why the texts have no other integer outside skipped parts.
            if (t.name == "<integer>") d.set_ifdef_cond(t.value != "0");
        };
        return options;
    }
};

TEST_F(SectionsTest, ConditionalSections) {
    // The third row shows that sections nest while skipping: the first #endif closes only the
    // inner #if, so y is still skipped and z is the first token to come out. Directive names are
    // accepted in either case and with a blank after the #.
    const Case cases[] = {
        {"#if 0\na\n#else\nb\n#endif\nc", {"#IF", "<integer> '0'", "id 'b'", "id 'c'"}},
        {"#if 1\na\n#else\nb\n#endif\nc", {"#IF", "<integer> '1'", "id 'a'", "id 'c'"}},
        {"# IF 0\n#if 1\nx\n#endif\ny\n#ENDIF\nz", {"#IF", "<integer> '0'", "id 'z'"}},
        // nothing is recognised in a skipped section but its directives at line start
        {"#if 0\n@insert missing.txt\n@macro_def @m {\n/*\n#endif\n*/\n#endif\nz",
         {"#IF", "<integer> '0'", "id 'z'"}},
        {"#ifdef x #if", {"id '#ifdef'", "id 'x'", "id '#if'"}},
        {"#else", {"id '#else'"}},
    };
    for (const Case& c : cases) {
        // errors() reads everything captured so far, so each row starts from an empty capture.
        capture.clear();
        EXPECT_EQ(names_and_values(lines_of(scan_text(c.text, condition_reader()))), c.tokens)
            << c.text;
        EXPECT_TRUE(errors().empty()) << c.text;
        EXPECT_TRUE(usable()) << c.text;
    }
}

// With its #endif unseen, the section runs to the end of the text: y is lost as well as x, and
// only the two tokens read before skipping began remain.
TEST_F(SectionsTest, AnIndentedEndifIsNotSeen) {
    EXPECT_EQ(names_and_values(lines_of(scan_text("#if 0\nx\n  #endif\ny", condition_reader()))),
              (std::vector<std::string>{"#IF", "<integer> '0'"}));
    EXPECT_EQ(errors(), (std::vector<std::string>{"Unterminated #if"}));
    EXPECT_EQ(posts(),
              (std::vector<std::string>{
                  "line: 4", "\t from macro '<parse from string>' : <parse from string>:1.1"}));
    EXPECT_FALSE(usable());
}

TEST_F(SectionsTest, FaustDefinitions) {
    // The body ends at the brace that balances the first one, so "{ a { b } c }" keeps its inner
    // pair and scanning resumes at x. In the last row the brace between the quotes is counted like
    // any other and closes the body early.
    const Case cases[] = {
        {"@faust_def faust::f($a, 2) { process = +; }",
         {"@faust_def", "faust::name 'faust::f'", "(", "$var '$a'", "\",\"", "<integer> '2'", ")",
          "<Faust Program> ' process = +; '"}},
        {"@FAUST_DEF faust::g($$s : 3) // c\n { a { b } c } x",
         {"@faust_def", "faust::name 'faust::g'", "(", "$$dsp_var '$$s'", ":", "<integer> '3'", ")",
          "<Faust Program> ' a { b } c '", "id 'x'"}},
        // the body is taken as it is: strings and comments are not read
        {"@faust_def faust::h { s = \"}\" }",
         {"@faust_def", "faust::name 'faust::h'", "<Faust Program> ' s = \"'", "}"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(names_and_values(dump(c.text)), c.tokens) << c.text;
}

TEST_F(SectionsTest, FaustFailures) {
    // Running out of text gives the same message whether it happens inside the body or right after
    // the keyword, before any name.
    const struct {
        std::string text, error;
    } cases[] = {
        {"@faust_def faust::f(x) { }", "Invalid char 'x' in Faust parameter list. Abort Parsing. "},
        {"@faust_def faust::f { a", "Unterminated faust clause. Abort parsing. "},
        {"@faust_def", "Unterminated faust clause. Abort parsing. "},
    };
    for (const auto& c : cases) {
        capture.clear();
        scan_text(c.text);
        EXPECT_EQ(errors(), (std::vector<std::string>{c.error})) << c.text;
        // Each of these errors must also leave the scan marked as unusable, not just reported.
        EXPECT_FALSE(usable()) << c.text;
    }
}

TEST_F(SectionsTest, XmlValues) {
    // A tag's content is a number only when nothing surrounds it: "12" is an integer, but " 12 "
    // is text and keeps its blanks. Single-quoted attributes keep their quotes in the value, while
    // double-quoted ones lose them and have their escapes resolved. The prolog, the DOCTYPE and
    // the comment yield no token.
    const Case cases[] = {
        {"<a x='1'>text</a>",
         {"\"'virtual token to start xml parsing'\"", "\"'<id' (xml)\" 'a'",
          "\"'xml tag name'\" 'x'", "\"'=' (xml)\"", "\"'xml string'\" ''1''", "\"'>' (xml)\"",
          "\"'xml tag value'\" 'text'", "\"'</' (xml)\"", "\"'xml tag name'\" 'a'",
          "\"'>' (xml)\""}},
        {"<?xml version=\"1.0\"?>\n<!DOCTYPE x>\n<!-- c -->\n< b y=\"\\\"q\">12</b>",
         {"\"'virtual token to start xml parsing'\"", "\"'<id' (xml)\" 'b'",
          "\"'xml tag name'\" 'y'", "\"'=' (xml)\"", "\"'xml string'\" '\"q'", "\"'>' (xml)\"",
          "<integer> '12'", "\"'</' (xml)\"", "\"'xml tag name'\" 'b'", "\"'>' (xml)\""}},
        {"<c> 12 </c><d>-1.5e3</d><e/>",
         {"\"'virtual token to start xml parsing'\"", "\"'<id' (xml)\" 'c'", "\"'>' (xml)\"",
          "\"'xml tag value'\" ' 12 '", "\"'</' (xml)\"", "\"'xml tag name'\" 'c'", "\"'>' (xml)\"",
          "\"'<id' (xml)\" 'd'", "\"'>' (xml)\"", "<floating point value> '-1500'",
          "\"'</' (xml)\"", "\"'xml tag name'\" 'd'", "\"'>' (xml)\"", "\"'<id' (xml)\" 'e'",
          "\"'/' (xml)\"", "\"'>' (xml)\""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(names_and_values(dump(c.text, true, XML_SYNTAX)), c.tokens) << c.text;
        EXPECT_TRUE(errors().empty()) << c.text;
    }
}

TEST_F(SectionsTest, XmlInvalidCharacters) {
    ParseDriver d;
    Scanner s("<a %><1</a>", &d, XML_SYNTAX);
    d.scanner = &s;
    auto tokens = scan_all(d);
    std::vector<std::string> reported;
    // Keeps only the messages that begin with "invalid"; others are left out of the comparison.
    for (const std::string& e : errors())
        if (e.rfind("invalid", 0) == 0) reported.push_back(e);
    // The number in parentheses is the character's code: 37 for % and 60 for <.
    EXPECT_EQ(reported,
              (std::vector<std::string>{"invalid character in XML section (37):  '%' ",
                                        "invalid character in XML data section (60):  '<' "}));
    // The seven are the virtual token, the opening of a, its >, the value 1, the </, the name a
    // and the last >.
    EXPECT_EQ(tokens.size(), 7u); // scanning went on after each
    // The scanner is declared after the driver and so is destroyed first; clearing the pointer
    // keeps the driver from holding a dead one.
    d.scanner = nullptr;
}

TEST_F(SectionsTest, XmlModeInsideScoreText) {
    // The grammar switches the scanner into XML around a value and back out after it.
    ScanOptions grammar_like;
    // The first > already switches back, which is enough because the value is the single empty
    // element <a/>. No virtual token is expected here, unlike a scan that starts in XML mode.
    grammar_like.after = [](ParseDriver& d, const ScannedToken& t) {
        if (t.name == "XML::") d.start_xml_syntax();
        if (t.name == "\"'>' (xml)\"") d.stop_xml_syntax();
    };
    ParseDriver d;
    EXPECT_EQ(names_and_values(dump(d, "x XML:: <a/> y", SCORE_SYNTAX, grammar_like)),
              (std::vector<std::string>{"id 'x'", "XML::", "\"'<id' (xml)\" 'a'", "\"'/' (xml)\"",
                                        "\"'>' (xml)\"", "id 'y'"}));
}

// The first token has no counterpart in the text; it comes from starting the scan in JSON mode.
TEST_F(SectionsTest, JsonStartsWithItsVirtualToken) {
    EXPECT_EQ(names_and_values(dump("{\"a\": [1, 2.5, true, \"s\"]}", true, JSON_SYNTAX)),
              (std::vector<std::string>{"\"'virtual token to start json parsing'\"", "{",
                                        "<string value> 'a'", ":", "[", "<integer> '1'", "\",\"",
                                        "<floating point value> '2.5'", "\",\"", "true 'true'",
                                        "\",\"", "<string value> 's'", "]", "}"}));
}

} // namespace
