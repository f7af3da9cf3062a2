/*
 * Feeds script texts to parse_script and compares the result: a list of entries with source line,
 * date, kind, text and inlet, or a single error. The date is a state carried from line to line,
 * which "@" sets, "+" advances and an undated line keeps. The tests go from one full script,
 * through quoting and blank characters, to the refusals. The files that the scripts name are not
 * created here; just their parsed names are compared.
 */
#include "Targets/Host/HostScript.h"

#include <gtest/gtest.h>

using namespace corvala_host;

namespace {

TEST(HostScript, ReadsDatesDirectivesAndMessages) {
    ParsedScript s = parse_script("# a patch\n"
                                  "new MIDI @OUTLET TRACE\n"
                                  "receive synth\n"
                                  "\n"
                                  "read  piece.score ;\r\n"
                                  "@1.5 start\n"
                                  "+0.25 list 60 100\n"
                                  "inlet 1 list 62 90\n"
                                  "+1 attr tune 442.7\n"
                                  "dsp on 48000 256\n"
                                  "midi perf.mid 2\n"
                                  "@4 dsp off\n"
                                  "free\n");
    ASSERT_TRUE(s.ok()) << s.error;
    struct Expected {
        int line;
        // Absolute seconds, already summed: @1.5 followed by +0.25 gives 1.75, the undated inlet
        // line keeps 1.75, +1 gives 2.75, and that holds until @4.
        double date;
        ScriptKind kind;
        const char* text;
        // Comes from the inlet prefix, which is then dropped from the text, or from the number
        // after a midi file's name; 0 where neither is written.
        long inlet;
    };
    const Expected expected[] = {
        {2, 0, ScriptKind::make, "MIDI @OUTLET TRACE", 0},
        {3, 0, ScriptKind::receive, "synth", 0},
        {5, 0, ScriptKind::message, "read  piece.score", 0},
        {6, 1.5, ScriptKind::message, "start", 0},
        {7, 1.75, ScriptKind::message, "list 60 100", 0},
        {8, 1.75, ScriptKind::message, "list 62 90", 1},
        {9, 2.75, ScriptKind::attribute, "tune 442.7", 0},
        {10, 2.75, ScriptKind::dsp_on, "", 0},
        {11, 2.75, ScriptKind::midi, "perf.mid", 2},
        {12, 4, ScriptKind::dsp_off, "", 0},
        {13, 4, ScriptKind::free, "", 0},
    };
    // Stops here on a wrong count, since the loop uses the same index for both lists.
    ASSERT_EQ(s.lines.size(), std::size(expected));
    for (std::size_t k = 0; k < s.lines.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(s.lines[k].line, expected[k].line);
        EXPECT_DOUBLE_EQ(s.lines[k].date, expected[k].date);
        EXPECT_EQ(s.lines[k].kind, expected[k].kind);
        EXPECT_EQ(s.lines[k].text, expected[k].text);
        EXPECT_EQ(s.lines[k].inlet, expected[k].inlet);
    }
    // Entry 7 is "dsp on 48000 256": its text is empty because both numbers go into fields of
    // their own.
    EXPECT_EQ(s.lines[7].samplerate, 48000);
    EXPECT_EQ(s.lines[7].blocksize, 256);
}

TEST(HostScript, AQuotedFileNameHoldsItsBlanks) {
    ParsedScript s = parse_script("new MIDI\n"
                                  "midi \"my dir/two notes.mid\" 1\n"
                                  "read \"my dir/score.txt\"\n");
    ASSERT_TRUE(s.ok()) << s.error;
    ASSERT_EQ(s.lines.size(), 3u);
    EXPECT_EQ(s.lines[1].kind, ScriptKind::midi);
    // The quotes come off and the blank inside does not end the name, so the 1 after it is still
    // read as the inlet.
    EXPECT_EQ(s.lines[1].text, "my dir/two notes.mid");
    EXPECT_EQ(s.lines[1].inlet, 1);
    // A message keeps its text: the object's message parsing takes the quotes off.
    EXPECT_EQ(s.lines[2].text, "read \"my dir/score.txt\"");
}

// The word splitter skips every blank character, so the reader must too: a line of a
// vertical tab or a form feed is blank, and after a date it is a date with nothing to do.
TEST(HostScript, EveryBlankCharacterSeparatesWordsAndBlankLinesAreSkipped) {
    ParsedScript s = parse_script("new\n\v\n\f\n \v\f\t\r\n\vstart\f;\n+1\fstop\vnow\n");
    ASSERT_TRUE(s.ok()) << s.error;
    ASSERT_EQ(s.lines.size(), 3u);
    EXPECT_EQ(s.lines[1].text, "start");
    EXPECT_EQ(s.lines[1].line, 5);
    EXPECT_EQ(s.lines[2].text, "stop\vnow");
    EXPECT_DOUBLE_EQ(s.lines[2].date, 1);
    for (const char* script : {"new\n@1\v\n", "new\n+2 \f\n"}) {
        ParsedScript dated = parse_script(script);
        EXPECT_EQ(dated.error, "line 2: a date with nothing to do");
    }
}

TEST(HostScript, RefusesTheWholeScriptAtTheFirstBadLine) {
    struct Case {
        // A std::string with an explicit length, because the last case has a NUL inside its 11
        // bytes and a plain C string would end there.
        std::string script;
        const char* error;
    };
    // The scripts that open with "dsp on" or "receive" have no object, yet the error expected is
    // about their own words. "+-1" is refused as a date, so a relative date cannot step backwards.
    const Case cases[] = {
        {"start\n", "line 1: no object yet"},
        {"new\nfree\nstart\n", "line 3: no object yet"},
        {"new\n@2 start\n@1 stop\n", "line 3: date 1 is before the previous line's date"},
        {"new\n@x start\n", "line 2: '@x' is not a date in seconds"},
        {"new\n+-1 start\n", "line 2: '+-1' is not a date in seconds"},
        {"new\n@nan start\n", "is not a date"},
        {"new\n@1\n", "line 2: a date with nothing to do"},
        {"new\ndsp maybe\n", "dsp takes on [RATE [BLOCK]] or off"},
        {"dsp on 10\n", "is not a sample rate"},
        {"dsp on 44100 0\n", "is not a block size"},
        {"new\nmidi\n", "midi needs a file"},
        {"new\nmidi p.mid one\n", "'one' is not an inlet number"},
        {"new\naudio p.wav 0 1\n", "too many words after audio"},
        {"new\nattr tune\n", "attr needs a name and a value"},
        {"receive\n", "receive needs one name"},
        {"new\nfree now\n", "free takes nothing"},
        {"new\ninlet x list 1\n", "'x' is not an inlet number"},
        {std::string("new\nst\0art\n", 11), "line 2: a NUL byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        ParsedScript s = parse_script(c.script);
        ASSERT_FALSE(s.ok());
        EXPECT_NE(s.error.find(c.error), std::string::npos) << s.error;
    }
}

} // namespace
