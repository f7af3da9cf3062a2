/*
 * Turns the command line into a filled-in options record or a single error text, touching no file
 * and printing nothing. Arguments are read once from left to right: each is either an option,
 * which takes its own values from those that follow, or a positional, of which there must be two,
 * the mode and its file. Rules that join several options are checked only after the last argument,
 * so options may stand before or after the mode. An empty string means success in the whole error
 * chain, and the first problem found ends the parse.
 */
#include "Targets/Host/HostOptions.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace corvala_host {

// The whole text must be one finite number: "3x" fails because reading stops before the x, "1e999"
// because it is out of range, and "inf" or "nan", which from_chars accepts, at the isfinite test.
// The option reader also uses a failure here to tell an option from a negative number.
std::optional<double> parse_number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    const char* begin = text.data();
    if (*begin == '+') ++begin; // from_chars refuses a leading plus
    double value = 0;
    auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Stricter than parse_number: "+3" and "2.5" are both refused. A negative count passes, so the
// caller must set the lower bound.
std::optional<long> parse_count(const std::string& text) {
    long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The figures in this text are plain characters: changing max_run_seconds or a default does not
// change them.
std::string usage_text() {
    return "usage:\n"
           "  corvala-host play SCORE [--from LABEL | --from-beat B] [--to LABEL | --to-beat B]\n"
           "  corvala-host follow SCORE --midi PERF.mid [--track N]\n"
           "  corvala-host follow SCORE --audio PERF.wav [--channel C]\n"
           "  corvala-host script FILE\n"
           "options:\n"
           "  --fast            simulated time, as fast as the machine goes (the default)\n"
           "  --realtime        wall-clock time\n"
           "  -I DIR            also look for files in DIR\n"
           "  --verbosity N     the object's verbosity\n"
           "  --setvar NAME V...  set a score variable once the score is loaded\n"
           "  --receive NAME    show what the object sends to the receiver NAME\n"
           "  --outlet KIND     give the object this outlet too (MIDIOUT, TRACE, NOTENUM...)\n"
           "  -o FILE           write the output to FILE instead of standard output\n"
           "  --strict          exit with status 1 when the object reported an error\n"
           "  --tail SEC        keep running SEC seconds after the last input; play ends\n"
           "                    after SEC seconds without output (10)\n"
           "  --limit SEC       never run past SEC seconds (3600; at most a day)\n"
           "  --help            this text\n"
           "Tracks and channels count from 1. Each output line is one of\n"
           "  SECONDS out[I] SELECTOR ATOMS | SECONDS recv NAME SELECTOR ATOMS |\n"
           "  SECONDS post|warn|error \"TEXT\"\n";
}

namespace {

// The longest run --limit and --tail may ask for: a day.
constexpr double max_run_seconds = 86400;

// The position only moves forward, so one Reader serves one run(). It refers to the caller's
// arguments without copying them, and they must outlive it.
class Reader {
public:
    explicit Reader(const std::vector<std::string>& args) : args_(args) {}

    ParsedOptions run() {
        ParsedOptions r;
        HostOptions& o = r.options;
        std::vector<std::string> positional;
        while (i_ < args_.size() && r.error.empty()) {
            const std::string a = args_[i_++];
            // Help wins over whatever stands to its right and needs no mode, but an error further
            // left has already ended the loop. Taken as an option's value, as in "-o --help", it
            // never gets here.
            if (a == "--help" || a == "-h") {
                o.mode = HostMode::help;
                return r;
            }
            // A lone "-" and a negative number such as "-5" count as positionals; "-inf" is no
            // finite number, so it goes to option() and is refused as unknown. The loop that
            // gathers --setvar values applies the same test, and the two must stay alike.
            if (a.size() > 1 && a[0] == '-' && !parse_number(a))
                r.error = option(o, a);
            else
                positional.push_back(a);
        }
        if (!r.error.empty()) return r;
        if (positional.empty()) {
            r.error = "no mode given (play, follow or script); see --help";
            return r;
        }
        const std::string& mode = positional[0];
        if (mode == "play")
            o.mode = HostMode::play;
        else if (mode == "follow")
            o.mode = HostMode::follow;
        else if (mode == "script")
            o.mode = HostMode::script;
        else {
            r.error = "unknown mode '" + mode + "' (play, follow or script)";
            return r;
        }
        if (positional.size() < 2) {
            r.error = mode + (o.mode == HostMode::script ? ": no script file given"
                                                         : ": no score file given");
            return r;
        }
        if (positional.size() > 2) {
            r.error = "unexpected argument '" + positional[2] + "'";
            return r;
        }
        o.file = positional[1];
        // Has to wait until the mode is known and all options are in, since either may come first.
        r.error = check(o);
        return r;
    }

private:
    // Takes the next argument whatever it looks like, even one that starts with a dash. At the end
    // of the list it leaves the value untouched.
    bool next(std::string& value) {
        if (i_ >= args_.size()) return false;
        value = args_[i_++];
        return true;
    }

    std::string option(HostOptions& o, const std::string& a) {
        std::string v;
        // Puts the option's value in v and answers an empty string, or answers the error when no
        // argument is left.
        auto needs = [&](const char* what) {
            return next(v) ? std::string() : "option " + a + " needs " + what;
        };
        // Both bounds are allowed values. The target is written only on success, and an option
        // given twice keeps its last value.
        auto number = [&](std::optional<double>& into, double low,
                          double high = std::numeric_limits<double>::max()) -> std::string {
            if (auto e = needs("a number"); !e.empty()) return e;
            auto n = parse_number(v);
            if (!n || *n < low || *n > high)
                return "option " + a + ": '" + v + "' is not a valid number";
            into = n;
            return {};
        };
        auto count = [&](std::optional<long>& into, long low) -> std::string {
            if (auto e = needs("a whole number"); !e.empty()) return e;
            auto n = parse_count(v);
            if (!n || *n < low) return "option " + a + ": '" + v + "' is not a valid number";
            into = n;
            return {};
        };
        if (a == "--fast") {
            o.realtime = false;
        } else if (a == "--realtime") {
            o.realtime = true;
        } else if (a == "--strict") {
            o.strict = true;
        } else if (a == "--from" || a == "--to" || a == "--receive" || a == "--outlet") {
            if (auto e = needs("a name"); !e.empty()) return e;
            if (a == "--receive")
                o.receivers.push_back(v);
            else if (a == "--outlet")
                o.outlets.push_back(v);
            else
                (a == "--from" ? o.from_label : o.to_label) = v;
        } else if (a == "--from-beat" || a == "--to-beat") {
            return number(a == "--from-beat" ? o.from_beat : o.to_beat, 0);
        } else if (a == "--midi" || a == "--audio" || a == "-o" || a == "-I") {
            if (auto e = needs("a file name"); !e.empty()) return e;
            if (a == "-I")
                o.include_dirs.push_back(v);
            else
                (a == "--midi" ? o.midi : a == "--audio" ? o.audio : o.output) = v;
        } else if (a == "--track") {
            return count(o.track, 1);
        } else if (a == "--channel") {
            return count(o.channel, 1);
        } else if (a == "--verbosity") {
            return count(o.verbosity, 0);
        } else if (a == "--tail" || a == "--limit") {
            std::optional<double> n;
            // A run's dates are milliseconds in a double: past a day, a figure is a typing
            // mistake, and past about 1e305 it would overflow to infinity.
            if (auto e = number(n, 0, max_run_seconds); !e.empty()) return e;
            (a == "--tail" ? o.tail : o.limit) = *n;
        } else if (a == "--setvar") {
            // Values are taken greedily: "--setvar x 90 -3 --strict" gives x the values 90 and -3,
            // but "--setvar x 1 play s" takes "play" and "s" as values too, leaving no mode.
            // Another option has to come between the values and a positional.
            if (auto e = needs("a variable name"); !e.empty()) return e;
            SetVar s{v, {}};
            // The values run up to the next option; negative numbers are values.
            while (i_ < args_.size() &&
                   !(args_[i_].size() > 1 && args_[i_][0] == '-' && !parse_number(args_[i_])))
                s.values.push_back(args_[i_++]);
            if (s.values.empty()) return "option --setvar " + s.name + " needs a value";
            o.setvars.push_back(std::move(s));
        } else {
            return "unknown option '" + a + "'; see --help";
        }
        return {};
    }

    // Answers the first broken rule, or an empty string when the options fit together.
    static std::string check(const HostOptions& o) {
        const bool play_options = !o.from_label.empty() || !o.to_label.empty() ||
                                  o.from_beat.has_value() || o.to_beat.has_value();
        const bool follow_options =
            !o.midi.empty() || !o.audio.empty() || o.track.has_value() || o.channel.has_value();
        if (!o.from_label.empty() && o.from_beat) return "give --from or --from-beat, not both";
        if (!o.to_label.empty() && o.to_beat) return "give --to or --to-beat, not both";
        // Equal beats pass. A label cannot be compared with a beat here, as the score has not been
        // read.
        if (o.from_beat && o.to_beat && *o.from_beat > *o.to_beat)
            return "--from-beat is after --to-beat";
        if (o.mode != HostMode::play && play_options)
            return "--from, --to, --from-beat and --to-beat are options of play";
        if (o.mode == HostMode::script && !o.outlets.empty())
            return "--outlet is an option of play and follow (a script says 'new')";
        if (o.mode != HostMode::follow && follow_options)
            return "--midi, --audio, --track and --channel are options of follow";
        if (o.mode == HostMode::follow) {
            // The two sides are equal when both files are given or neither is, so exactly one
            // remains after this line. The next two checks rely on that: --track beside --audio
            // finds the MIDI name empty.
            if (o.midi.empty() == o.audio.empty())
                return "follow needs one performance: --midi FILE or --audio FILE";
            if (o.track && o.midi.empty()) return "--track goes with --midi";
            if (o.channel && o.audio.empty()) return "--channel goes with --audio";
        }
        // Defaults take part as well: with a tail of 10, "--limit 5" alone is refused until --tail
        // is lowered too.
        if (o.tail > o.limit) return "--tail is longer than --limit";
        return {};
    }

    const std::vector<std::string>& args_;
    std::size_t i_ = 0;
};

} // namespace

ParsedOptions parse_options(const std::vector<std::string>& args) {
    return Reader(args).run();
}

} // namespace corvala_host
