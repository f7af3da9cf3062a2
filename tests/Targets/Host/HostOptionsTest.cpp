/*
 * Checks how the host's command line is read: each test splits a typed line into words, hands them
 * to parse_options, and looks at either the filled options or the error text. One table drives the
 * refusals, and one long accepted line covers the stored fields. The remaining tests fix the
 * precedence of help and the exact texts that the number readers take.
 */
#include "Targets/Host/HostOptions.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace corvala_host;

namespace {

// Extraction with >> skips runs of blanks and never yields an empty word, so "" gives an empty
// list, which is what the "no mode given" case needs. Quotes have no meaning here, so an argument
// holding a blank cannot be written this way.
std::vector<std::string> split(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

struct RefusedCase {
    const char* line;
    // A fragment to find in the message, not the whole of it, so the wording around it may change
    // freely.
    const char* error_part;
};

TEST(HostOptions, RefusesBadCommandLinesWithOneLineNamingTheProblem) {
    // A well-formed number can still be refused for its option: 1e300 is a finite double, yet
    // --limit reports it as not valid. The word after --from-beat is taken as its value even with
    // a leading dash, so -1 is a bad number and not an unknown option.
    const RefusedCase cases[] = {
        {"", "no mode given"},
        {"dance a.score", "unknown mode 'dance'"},
        {"play", "no score file given"},
        {"script", "no script file given"},
        {"play a.score b.score", "unexpected argument 'b.score'"},
        {"play a.score --bogus", "unknown option '--bogus'"},
        {"play a.score --from", "--from needs a name"},
        {"play a.score --from-beat x", "'x' is not a valid number"},
        {"play a.score --from-beat -1", "'-1' is not a valid number"},
        {"play a.score --from-beat inf", "'inf' is not a valid number"},
        {"play a.score --from A --from-beat 2", "not both"},
        {"play a.score --from-beat 4 --to-beat 2", "--from-beat is after --to-beat"},
        {"follow a.score", "needs one performance"},
        {"follow a.score --midi p.mid --audio p.wav", "needs one performance"},
        {"follow a.score --midi p.mid --track 0", "'0' is not a valid number"},
        {"follow a.score --audio p.wav --track 1", "--track goes with --midi"},
        {"play a.score --midi p.mid", "options of follow"},
        {"script s.txt --to-beat 3", "options of play"},
        {"script s.txt --outlet TRACE", "--outlet is an option of play and follow"},
        {"play a.score --verbosity -2", "'-2' is not a valid number"},
        {"play a.score --setvar $x", "needs a value"},
        {"play a.score --setvar $x --fast", "needs a value"},
        {"play a.score --tail 100 --limit 10", "--tail is longer than --limit"},
        {"play a.score --limit 1e300", "'1e300' is not a valid number"},
        {"play a.score --tail 86401", "'86401' is not a valid number"},
        {"play a.score -o", "-o needs a file name"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.line);
        ParsedOptions r = parse_options(split(c.line));
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error.find(c.error_part), std::string::npos) << r.error;
        EXPECT_EQ(r.error.find('\n'), std::string::npos);
    }
}

TEST(HostOptions, ReadsEveryOption) {
    // Options may stand before the mode and on either side of the file. The values of --setvar run
    // on until the next option, and -1.5 counts as a value despite its dash.
    ParsedOptions r = parse_options(
        split("--realtime play -I inc a.score --from-beat 2.5 --to intro -I more --verbosity 3 "
              "--setvar $tempo 60 -1.5 --setvar $name x --receive synth -o out.txt --strict "
              "--outlet MIDIOUT --outlet TRACE "
              "--tail 5 --limit 100"));
    ASSERT_TRUE(r.ok()) << r.error;
    const HostOptions& o = r.options;
    EXPECT_EQ(o.mode, HostMode::play);
    EXPECT_EQ(o.file, "a.score");
    EXPECT_EQ(o.from_beat, 2.5);
    EXPECT_EQ(o.to_label, "intro");
    EXPECT_TRUE(o.realtime);
    EXPECT_EQ(o.include_dirs, (std::vector<std::string>{"inc", "more"}));
    EXPECT_EQ(o.verbosity, 3);
    // Must stop the test on a wrong size, because the lines below index both elements.
    ASSERT_EQ(o.setvars.size(), 2u);
    EXPECT_EQ(o.setvars[0].name, "$tempo");
    EXPECT_EQ(o.setvars[0].values, (std::vector<std::string>{"60", "-1.5"}));
    EXPECT_EQ(o.setvars[1].values, (std::vector<std::string>{"x"}));
    EXPECT_EQ(o.receivers, (std::vector<std::string>{"synth"}));
    EXPECT_EQ(o.outlets, (std::vector<std::string>{"MIDIOUT", "TRACE"}));
    EXPECT_EQ(o.output, "out.txt");
    EXPECT_TRUE(o.strict);
    EXPECT_EQ(o.tail, 5);
    EXPECT_EQ(o.limit, 100);
}

TEST(HostOptions, FollowTakesATrackAndHelpWinsOverEverythingElse) {
    ParsedOptions r = parse_options(split("follow a.score --midi p.mid --track 2 --fast"));
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.options.track, 2);
    EXPECT_FALSE(r.options.realtime);
    // Without --help these words are refused, so the success that follows is due to --help alone.
    ParsedOptions help = parse_options(split("play --bogus"));
    EXPECT_FALSE(help.ok());
    help = parse_options(split("--help play --bogus"));
    EXPECT_TRUE(help.ok());
    EXPECT_EQ(help.options.mode, HostMode::help);
}

TEST(HostOptions, NumbersReadTheSameInEveryLocale) {
    EXPECT_EQ(parse_number("1.25"), 1.25);
    EXPECT_EQ(parse_number("+3"), 3.0);
    EXPECT_FALSE(parse_number("1,25"));
    EXPECT_FALSE(parse_number("nan"));
    // Beyond the largest double, about 1.8e308: refused, not turned into infinity.
    EXPECT_FALSE(parse_number("1e999"));
    // A count has to be written as an integer, so even a whole value with a decimal point is
    // refused.
    EXPECT_FALSE(parse_count("2.0"));
    EXPECT_EQ(parse_count("-4"), -4);
}

} // namespace
