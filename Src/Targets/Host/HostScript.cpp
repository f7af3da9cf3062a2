/*
 * Turns the text of a patch script into a list of dated, typed lines, or into one error that
 * carries the number of the line at fault. parse_script trims each line, takes off its date prefix
 * and hands the rest to read_line, which picks the kind by the first word and fills in the text,
 * the inlet or the signal settings. Two things carry over from line to line: the running date,
 * which may not go back, and whether an object exists at that point. Nothing is run here.
 */
#include "Targets/Host/HostScript.h"

#include "Platform/Max/ext_atom.h"
#include "Targets/Host/HostOptions.h"

#include <cstring>
#include <sstream>

namespace corvala_host {

namespace {

// Every character the word splitter skips: a line the reader found blank must hold no
// word, or a vertical tab or form feed alone would leave a verb-less line.
constexpr const char* script_blanks = " \t\v\f\r";

// A file named in a directive may hold blanks: quoted, it is one word, as in a message.
std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    for (host_atom::box_word& w : host_atom::split(text))
        words.push_back(std::move(w.text));
    return words;
}

// What follows the first `words` words, with its inner blanks and quotes as typed; zero words just
// strips the leading blanks. For "inlet 1 list 62 90" and 2, `at` stops behind "1" and the answer
// is "list 62 90".
std::string rest_after(const std::string& text, std::size_t words) {
    std::size_t at = 0;
    for (std::size_t k = 0; k < words; ++k) {
        at = text.find_first_not_of(script_blanks, at);
        at = text.find_first_of(script_blanks, at);
        // Reached when the text ends inside the words to skip, and also when it has fewer of them:
        // a search from npos finds nothing either.
        if (at == std::string::npos) return {};
    }
    at = text.find_first_not_of(script_blanks, at);
    return at == std::string::npos ? std::string() : text.substr(at);
}

// What one line asks for, its date prefix already taken off; an error text otherwise.
std::string read_line(const std::string& body, ScriptLine& l) {
    // The split words serve for the verb, the counts and the single operands; free text is cut
    // from `body` instead, so that its quotes survive.
    const std::vector<std::string> w = words_of(body);
    if (w.empty()) return "a line with nothing to do";
    const std::string& verb = w[0];
    // A missing inlet word is no error: `l.inlet` keeps its default of 0.
    auto inlet_at = [&](std::size_t k) -> std::string {
        if (w.size() <= k) return {};
        auto n = parse_count(w[k]);
        if (!n || *n < 0) return "'" + w[k] + "' is not an inlet number";
        l.inlet = *n;
        return w.size() > k + 1 ? "too many words after " + verb : std::string();
    };
    if (verb == "new") {
        l.kind = ScriptKind::make;
        l.text = rest_after(body, 1);
    } else if (verb == "attr") {
        if (w.size() < 3) return "attr needs a name and a value";
        l.kind = ScriptKind::attribute;
        l.text = rest_after(body, 1);
    } else if (verb == "receive") {
        if (w.size() != 2) return "receive needs one name";
        l.kind = ScriptKind::receive;
        l.text = w[1];
    } else if (verb == "dsp") {
        if (w.size() >= 2 && w[1] == "off" && w.size() == 2) {
            l.kind = ScriptKind::dsp_off;
        } else if (w.size() >= 2 && w[1] == "on" && w.size() <= 4) {
            // The rate and the block are optional in that order; what is left out keeps the
            // defaults of ScriptLine, 44100 and 512.
            l.kind = ScriptKind::dsp_on;
            if (w.size() > 2) {
                auto rate = parse_number(w[2]);
                if (!rate || *rate < 1000 || *rate > 768000)
                    return "'" + w[2] + "' is not a sample rate (1000 to 768000)";
                l.samplerate = *rate;
            }
            if (w.size() > 3) {
                auto block = parse_count(w[3]);
                if (!block || *block < 1 || *block > 8192)
                    return "'" + w[3] + "' is not a block size (1 to 8192)";
                l.blocksize = *block;
            }
        } else {
            return "dsp takes on [RATE [BLOCK]] or off";
        }
    } else if (verb == "midi" || verb == "audio") {
        if (w.size() < 2) return verb + " needs a file";
        l.kind = verb == "midi" ? ScriptKind::midi : ScriptKind::audio;
        l.text = w[1];
        return inlet_at(2);
    } else if (verb == "free") {
        if (w.size() != 1) return "free takes nothing";
        l.kind = ScriptKind::free;
    } else if (verb == "inlet") {
        if (w.size() < 3) return "inlet needs a number and a message";
        auto n = parse_count(w[1]);
        if (!n || *n < 0) return "'" + w[1] + "' is not an inlet number";
        l.inlet = *n;
        l.text = rest_after(body, 2);
    } else {
        // An unknown first word is no mistake but a message: the whole line is kept, and the kind
        // and the inlet stay at their defaults, message and 0.
        l.text = body;
    }
    return {};
}

} // namespace

ParsedScript parse_script(const std::string& text) {
    ParsedScript r;
    std::istringstream in(text);
    std::string raw;
    double date = 0;
    bool object = false;
    for (int number = 1; std::getline(in, raw); ++number) {
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        auto fail = [&](const std::string& why) {
            r.error = "line " + std::to_string(number) + ": " + why;
            return r;
        };
        // Must come before the trimming below: strchr also finds the terminator of script_blanks,
        // so a NUL at the end would pass for a blank.
        if (raw.find('\0') != std::string::npos) return fail("a NUL byte");
        std::string body = rest_after(raw, 0);
        // A message box ends at its semicolon; so does a script line.
        if (!body.empty() && body.back() == ';') body.pop_back();
        while (!body.empty() && std::strchr(script_blanks, body.back()) != nullptr)
            body.pop_back();
        if (body.empty() || body[0] == '#') continue;
        // `@` gives a date from the start, `+` one from the previous line: "+0.25 list 60 100"
        // after a line at 1.5 is dated 1.75.
        if (body[0] == '@' || body[0] == '+') {
            const std::size_t end = body.find_first_of(script_blanks);
            const std::string prefix = body.substr(1, end == std::string::npos ? end : end - 1);
            auto value = parse_number(prefix);
            if (!value || *value < 0)
                return fail("'" + body.substr(0, end) + "' is not a date in seconds");
            const double at = body[0] == '@' ? *value : date + *value;
            // Equal dates pass, so several lines may share one.
            if (at < date) return fail("date " + prefix + " is before the previous line's date");
            date = at;
            body = end == std::string::npos ? std::string() : rest_after(body.substr(end), 0);
            if (body.empty()) return fail("a date with nothing to do");
        }
        ScriptLine l;
        l.line = number;
        l.date = date;
        if (auto why = read_line(body, l); !why.empty()) return fail(why);
        // Receivers and signal processing may be set up before any object exists; the other kinds
        // address one.
        const bool needs_object = l.kind != ScriptKind::make && l.kind != ScriptKind::receive &&
                                  l.kind != ScriptKind::dsp_on && l.kind != ScriptKind::dsp_off;
        if (needs_object && !object) return fail("no object yet: make one with a 'new' line");
        if (l.kind == ScriptKind::make) object = true;
        // After a `free`, a line that needs an object is refused until the next `new`.
        if (l.kind == ScriptKind::free) object = false;
        r.lines.push_back(std::move(l));
    }
    return r;
}

} // namespace corvala_host
