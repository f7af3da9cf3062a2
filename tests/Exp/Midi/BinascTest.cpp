/*
 * Feeds short texts to the converter that turns written words, such as hexadecimal, binary,
 * decimal, quoted strings and MIDI values, into bytes, and checks what comes out. Text goes
 * through convert(), which collects the bytes and the diagnostics on two separate string streams.
 * The tests then compare that pair with tables of expected results. A new converter and new
 * streams serve each conversion, so line numbers start again at 1 for every table entry. The
 * pitch-name test calls its function directly, without any stream.
 */
#include "Exp/Midi/Binasc.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

struct Conversion {
    std::string bytes;
    std::string diagnostics;
};

// The return value 1 is expected even for texts with a failing word: a bad word shows up in the
// diagnostics and the missing bytes, not in the status. The check is an EXPECT because gtest's
// ASSERT macros cannot be used in a function that returns a value.
Conversion convert(const std::string& text) {
    std::ostringstream diag, out;
    std::istringstream in(text);
    Binasc converter(&diag);
    EXPECT_EQ(converter.writeToBinary(out, in), 1);
    return {out.str(), diag.str()};
}

// Builds the expected bytes one at a time so that zeros survive. A string made from a plain
// literal would stop at the first zero byte, as in the eight bytes expected for 8u'1.5.
std::string b(std::initializer_list<unsigned> bytes) {
    std::string s;
    for (unsigned v : bytes)
        s += static_cast<char>(v);
    return s;
}

struct WordCase {
    const char* line;
    std::string bytes;
    const char* message; // the diagnostic's second line, or "" for none
};

TEST(Binasc, WordsAndTheirBytes) {
    // Some values worked out: 100 has three digits and is read as binary 4, while ff is
    // hexadecimal. 1,1 pads both halves to 0001 0001, which is 0x11. 1'300 keeps the low byte, 300
    // - 256 = 44 = 0x2C. v200 is 1 * 128 + 72, written 81 48. t120 is 60000000 / 120 = 500000
    // microseconds, 07 A1 20, and the sign is ignored. p0 is the centre 8192, low seven bits
    // first, and p2 is held at the maximum.
    const WordCase cases[] = {
        {"4d 54 68 64", "MThd", ""},
        {"+M +T +h +d", "MThd", ""},
        {"\"MThd\"", "MThd", ""},
        {"+", " ", ""},
        {"90 3c 40 ; note on", b({0x90, 0x3C, 0x40}), ""},
        {"10", b({0x10}), ""},
        {"a ff", b({0x0A, 0xFF}), ""},
        {"100", b({0x04}), ""},
        {"01000000", b({0x40}), ""},
        {"1,1", b({0x11}), ""},
        {"0100,0000", b({0x40}), ""},
        {"'255", b({0xFF}), ""},
        {"'-1", b({0xFF}), ""},
        {"1'300", b({0x2C}), ""},
        {"2'258", b({0x01, 0x02}), ""},
        {"2u'258 u2'258", b({0x02, 0x01, 0x02, 0x01}), ""},
        {"'1.5", b({0x3F, 0xC0, 0, 0}), ""},
        {"8'1.5", b({0x3F, 0xF8, 0, 0, 0, 0, 0, 0}), ""},
        {"8u'1.5", b({0, 0, 0, 0, 0, 0, 0xF8, 0x3F}), ""},
        {"4'-2", b({0xFF, 0xFF, 0xFF, 0xFE}), ""},
        {"v0", b({0x00}), ""},
        {"v128 v200", b({0x81, 0x00, 0x81, 0x48}), ""},
        {"v268435455", b({0xFF, 0xFF, 0xFF, 0x7F}), ""},
        {"t120 t-120", b({0x07, 0xA1, 0x20, 0x07, 0xA1, 0x20}), ""},
        {"p0 p1 p2 p-1", b({0x00, 0x40, 0x7F, 0x7F, 0x7F, 0x7F, 0x00, 0x00}), ""},
        {"\"say \\\"hi\\\"\"", "say \"hi\"", ""},
        {"\"a\\b\"", "a\\b", ""},
        {"90 \"", b({0x90}), ""},
        {"++", "+", ""},
        {"+ab", "", "character byte word is too long -- specify only one character"},
        {"0x", "", "Invalid character in hexadecimal number."},
        {"90;note", "", "Invalid character in binary number (character is 9)"},
        {"0100,00001", "", "too many digits to right of comma"},
        {"01000,0001", "", "too many digits to left of comma"},
        {",01", "", "cannot start binary number with a comma"},
        {"01,", "", "cannot end binary number with a comma"},
        {"0,1,0", "", "extra comma in binary number"},
        {"010000000", "", "too many digits in binary number"},
        {"'256", "", "Decimal number out of range from 0 to 255"},
        {"'-129", "", "Decimal number out of range from -128 to 127"},
        {"8'3", "", "only floating-point numbers can use 8 bytes"},
        {"3'-5", "", "negative decimal numbers cannot be stored in 3 bytes"},
        {"'--5", "", "cannot have more than two minus signs in number"},
        {"2-'5", "", "minus sign must immediately follow quote mark"},
        {"2'5'", "", "extra quote in decimal number"},
        {"2'", "", "there must be a decimal number after the quote"},
        {"5'1", "", "cannot have numbers before quote in decimal number"},
        {"12'1", "", "invalid byte specificaton before quote in decimal number"},
        {"uu'1", "", "extra \"u\" in decimal number"},
        {".'1", "", "cannot have decimal marker before quote"},
        {"'1.2.3", "", "extra period in decimal number"},
        {"'1u", "", "cannot have endian specified after quote"},
        {"2'1.5", "", "floating-point numbers can be only 4 or 8 bytes"},
        {"'1x", "", "Invalid character in decimal number (character number 2)"},
    };
    for (const WordCase& c : cases) {
        // The newline is needed: an unterminated last line is not converted, so without it the
        // cases would yield no bytes.
        const Conversion got = convert(std::string(c.line) + "\n");
        EXPECT_EQ(got.bytes, c.bytes) << c.line;
        // A failing word reports two lines, the first quoting the token. The token is taken as the
        // text up to the first space, or the whole line if there is none, so a new failing case
        // must start with its failing word.
        if (*c.message)
            EXPECT_EQ(got.diagnostics,
                      std::string("Error on line 1 at token: ") +
                          std::string(c.line).substr(0, std::string(c.line).find(' ')) + "\n" +
                          c.message + "\n")
                << c.line;
        else
            EXPECT_EQ(got.diagnostics, "") << c.line;
    }
}

// Words starting with v, t or p report in another layout, with a colon after "line" and no token
// line, so they cannot share the table above.
TEST(Binasc, LetterWordsReportOnOneLine) {
    const struct {
        const char* line;
        const char* report;
    } cases[] = {
        {"vx", "Error on line: 1: 'v' needs to be followed immediately by a decimal digit\n"},
        {"v", "Error on line: 1: 'v' needs to be followed immediately by a decimal digit\n"},
        {"tx",
         "Error on line: 1: 't' needs to be followed immediately by a floating-point number\n"},
        {"p",
         "Error on line: 1: 'p' needs to be followed immediately by a floating-point number\n"},
    };
    for (const auto& c : cases) {
        const Conversion got = convert(std::string(c.line) + "\n");
        EXPECT_EQ(got.bytes, "") << c.line;
        EXPECT_EQ(got.diagnostics, c.report) << c.line;
    }
}

// Bytes written before the failing word stay, the rest of that line is skipped, and conversion
// resumes on the next line: 90 is kept, 40 is lost, 41 is converted.
TEST(Binasc, AFailingWordEndsItsLineOnly) {
    const Conversion got = convert("90 zz 40\n41\n");
    EXPECT_EQ(got.bytes, b({0x90, 0x41}));
    EXPECT_NE(got.diagnostics.find("Error on line 1 at token: zz"), std::string::npos);
}

TEST(Binasc, LinesEndingsAndCarriageReturns) {
    EXPECT_EQ(convert("").bytes, "");
    EXPECT_EQ(convert("41").bytes, "") << "a last line without its newline is not converted";
    EXPECT_EQ(convert("41\n42").bytes, "A");
    // The carriage return stays in the last word: a hexadecimal word fails, a
    // variable-length word ignores it.
    EXPECT_EQ(convert("41 42\r\n").bytes, "A");
    EXPECT_EQ(convert("v5\r\n").bytes, b({5}));
    // A zero tempo holds at the slowest tempo three bytes can carry.
    EXPECT_EQ(convert("t0\n").bytes, b({0xFF, 0xFF, 0xFF}));
}

TEST(Binasc, PitchNames) {
    // The octave is key / 12 - 1, so 60 gives 4 and 127 = 10 * 12 + 7 gives G9. Black keys are
    // spelled as sharps, and a negative key comes back as its number.
    const std::pair<long, const char*> cases[] = {{60, "C4"}, {61, "C#4"}, {69, "A4"},
                                                  {0, "C-1"}, {127, "G9"}, {-1, "-1"}};
    for (const auto& [key, name] : cases)
        EXPECT_EQ(Binasc::keyToPitchName(key), name) << key;
}

} // namespace
