/*
 * Walks a compiled "@parse" format over an input and collects the values it reads. apply compiles
 * the format, resets the state of the call, sets its work limit and takes one of two parallel
 * paths: tab input is tested element by element, string input is read through a cursor. On both
 * paths a sequence or set walker asks match about one element, and match turns back to the walkers
 * for a nested tab. The paths share the quiet and error_reported flags, which decide who explains
 * a failure, and the work count kept by charge, which ends the matching once it passes the limit.
 */
#include "Exp/Libraries/ParseMatcher.h"

#include "Base/Error.h"
#include "Base/Log.h"
#include "Exp/Values/StringConversions.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>

namespace {

// Moves the values into a new shared tab; the vector passed in must not be read afterwards.
Value tab_of(data_tab_t&& values) {
    return TabValue(std::make_shared<data_tab_t>(std::move(values)));
}

// The separators are single characters, one of which is enough, not a text to be found whole. With
// an empty `sep` nothing is a separator. The end test has to come first, because the lookup reads
// the character under the cursor.
bool is_separator(const ScanPattern& tab, const TextCursor& cursor) {
    return !cursor.at_end() && tab.sep.find(*cursor.at) != std::string::npos;
}

// A run of separators counts as one: with ", " as separators, the cursor after the 1 of "1, 2" or
// of "1,,2" ends on the 2, so no empty element arises between them.
void skip_separators(const ScanPattern& tab, TextCursor& cursor) {
    while (is_separator(tab, cursor))
        ++cursor.at;
}

// Room for a count written in the format, but never more than the input can fill: the
// count may be any number.
void reserve_for(data_tab_t& out, const ScanPattern& tab, std::size_t input_size) {
    // A count of 1000000 against an input of 5 characters reserves 6 places. The negative sizes,
    // which are no counts, reserve nothing.
    if (tab.size > 0) out.reserve(std::min<std::size_t>(tab.size, input_size + 1));
}

// In the text, the place of the bracket that closes the one already passed, brackets of
// the same kind nesting in between; npos when there is none. A bracket that closes
// itself closes at its next occurrence.
std::size_t closing_bracket(std::string_view text, char open) {
    char close = ScanPattern::end_bra(open);
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The closing character is tested before the opening one, so that a bracket that closes
        // itself returns here instead of nesting. For "a[b]c]" and '[', the depth rises to 1 at
        // index 1, falls to 0 at index 3, and the answer is 5.
        if (text[i] == close) {
            if (depth == 0) return i;
            --depth;
        } else if (text[i] == open) {
            ++depth;
        }
    }
    return std::string_view::npos;
}

// The white space a number reader passed before it failed: work done all the same.
std::size_t blank_run(TextCursor cursor) {
    // The cursor is a copy, so the caller's stays where it was.
    return cursor.skip_space();
}

// Gives the quiet flag back its value when a set is left, whatever the exit.
class KeepQuiet {
public:
    // Remembers the flag as it was before the set; the set may then change it freely, and sets
    // inside sets unwind in order.
    explicit KeepQuiet(bool& flag) : flag_(flag), saved_(flag) {}
    ~KeepQuiet() { flag_ = saved_; }
    // A copy would put the flag back a second time, possibly after an outer set has changed it.
    KeepQuiet(const KeepQuiet&) = delete;
    KeepQuiet& operator=(const KeepQuiet&) = delete;
    // The flag of the surrounding call: it tells a set whether its own failure may be explained,
    // while `quiet` itself is already raised for the elements.
    bool saved() const { return saved_; }

private:
    bool& flag_;
    bool saved_;
};

} // namespace

Value ParseMatcher::apply(const std::string& format, const Value& input) {
    ScanPattern root;
    // `true` marks the outermost tab, which has no bracket and no separators unless the format
    // names them.
    if (!root.build_format(format, true)) {
        CORVALA_ERROR("@parse: bad format specification");
        return Value();
    }
    // The state is reset here and not only at construction, so that a second apply on the same
    // matcher starts with a full allowance and can report again.
    error_reported = false;
    quiet = false;
    work_ = 0;
    gave_up_ = false;
    data_tab_t out;
    bool matched;
    if (const TabValue* tab = input->as<TabValue>()) {
        // A Tab that holds no vector is matched like an empty one.
        static const data_tab_t no_elements;
        const data_tab_t& elements = tab->val ? *tab->val : no_elements;
        // A format of 10 characters and a tab of 90 elements give 1000000 + 256 * 100 = 1025600
        // steps. Only the outer elements are counted here; what nested tabs and strings hold does
        // not raise the limit.
        work_limit_ =
            work_floor + work_per_character * static_cast<long>(format.size() + elements.size());
        matched = parse(out, elements, root);
    } else if (const StringValue* text = input->as<StringValue>()) {
        const std::string& s = text->text();
        work_limit_ = work_floor + work_per_character * static_cast<long>(format.size() + s.size());
        TextCursor cursor(s);
        reserve_for(out, root, s.size());
        // The outermost tab is walked directly, so its values land in `out` itself and not in a
        // tab within it.
        matched = root.set_matching ? parse_set(out, root, cursor) : parse_seq(out, root, cursor);
    } else {
        CORVALA_ERROR("@parse: 2nd argument must be a string or a tab (got %s)", input->kindname());
        return Value();
    }
    // After giving up, the values read so far are dropped: a partial tab would look like a
    // complete match.
    if (!matched || gave_up_) return Value();
    return tab_of(std::move(out));
}

bool ParseMatcher::charge(std::size_t work) {
    if (gave_up_) return false;
    // One step is cut to the limit before it is added. As work_ is at most the limit at this
    // point, the sum stays within twice the limit however large `work` is.
    work_ += static_cast<long>(std::min<std::size_t>(work, work_limit_));
    if (work_ <= work_limit_) return true;
    // Giving up is final for the call: each later charge answers false at once, which makes the
    // walkers unwind. The report below is made even while a set is trying its elements, since it
    // concerns the whole call.
    gave_up_ = true;
    error_reported = true; // the failures that follow need no further explanation
    CORVALA_ERROR("%s: matching abandoned after %ld steps: the format tries too many ways to "
                  "read this input",
                  name_.c_str(), work_limit_);
    return false;
}

void ParseMatcher::print(std::ostream& os, const data_tab_t& values, const char* open,
                         const char* separator, const char* close) {
    os << open;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) os << separator;
        values[i]->show(os);
    }
    os << close;
}

// ---------------------------------------------------------------------------------------
// Tab input
// ---------------------------------------------------------------------------------------

bool ParseMatcher::parse(data_tab_t& out, const data_tab_t& input, const ScanPattern& tab) {
    // A written count must equal the number of input elements and is checked before any is
    // matched. The negative sizes pass this test.
    if (tab.size >= 0 && static_cast<std::size_t>(tab.size) != input.size()) {
        if (!quiet)
            CORVALA_ERROR("%s: format defines %li elements to match in a %s, input has %zu",
                          name_.c_str(), tab.size, tab.set_matching ? "set" : "seq", input.size());
        return false;
    }
    out.reserve(input.size());
    return tab.set_matching ? parse_set(out, input, tab) : parse_seq(out, input, tab);
}

// The input may be shorter than the format: matching then succeeds with the values there are. With
// three value elements and an input of two, two values come out, unless a count was written, which
// parse has checked.
bool ParseMatcher::parse_seq(data_tab_t& out, const data_tab_t& input, const ScanPattern& tab) {
    std::size_t index = 0;
    for (const ScanPattern& element : tab.elements) {
        if (index >= input.size()) return true;
        // Literals and white space only part the values of a string; the elements of a tab are
        // already apart, so these use up no input.
        if (element.kind == ScanPattern::SPACE || element.kind == ScanPattern::LIT) continue;
        if (element.kind == ScanPattern::END) {
            // Input beyond the last element of the format is appended as it is, without
            // conversion.
            out.insert(out.end(), input.begin() + static_cast<long>(index), input.end());
            return true;
        }
        if (match(out, element, input[index]) < 0) {
            err(element, input[index], index);
            return false;
        }
        ++index;
    }
    return true;
}

// Each input element goes to the first pattern that takes it, in the order clean_tab gave them.
// One that no pattern takes fails the whole set. Patterns may serve many times or not at all.
bool ParseMatcher::parse_set(data_tab_t& out, const data_tab_t& input, const ScanPattern& tab) {
    KeepQuiet keep(quiet);
    quiet = true;
    for (const Value& value : input) {
        bool taken = false;
        for (const ScanPattern& element : tab.elements) {
            if (element.kind == ScanPattern::SPACE || element.kind == ScanPattern::LIT) continue;
            if (element.kind == ScanPattern::END) break;
            // A failed match on this path appends nothing, because nested values are gathered
            // apart, so `out` needs no cutting back between attempts.
            if (match(out, element, value) > 0) {
                taken = true;
                break;
            }
        }
        if (!taken) {
            // The set explains the failure itself, as the reports of its elements were dropped. It
            // stays silent inside another set that is still trying, and after giving up, which has
            // had its report.
            if (!keep.saved() && !gave_up_)
                CORVALA_ERROR("%s: an element '%s' cannot be matched by the given format '%s'",
                              name_.c_str(), value->get_string().c_str(), tab.printed().c_str());
            return false;
        }
    }
    return true;
}

int ParseMatcher::match(data_tab_t& out, const ScanPattern& element, const Value& value) {
    if (!charge(1)) return -1;
    switch (element.kind) {
    case ScanPattern::END:
        return 2;
    case ScanPattern::SPACE:
    case ScanPattern::LIT:
        CORVALA_INTERNAL_ERROR(); // sequences and sets pass them over
        return -1;
    // A String is not read with the string rules for this kind: those would cut it at a stop
    // character, while here the whole value is wanted.
    case ScanPattern::STR:
        break;
    default:
        // A string element is read with the string rules; what follows is ignored.
        if (const StringValue* s = value->as<StringValue>()) {
            TextCursor cursor(s->text());
            return match(out, element, cursor);
        }
    }
    switch (element.kind) {
    case ScanPattern::STR: {
        const StringValue* s = value->as<StringValue>();
        if (!s) return -1;
        std::size_t length = s->text().size();
        // Size -1 takes any length. With size 3, "abc" is kept and "abcd" is refused.
        if (element.size != -1 && static_cast<std::size_t>(element.size) != length) {
            CORVALA_ERROR("%s: string format mismatch length expect %li got %zu", name_.c_str(),
                          element.size, length);
            return -1;
        }
        out.push_back(value);
        return 1;
    }
    case ScanPattern::TAB: {
        const TabValue* t = value->as<TabValue>();
        if (!t) return -1;
        static const data_tab_t no_elements;
        // Nested values are gathered apart and appended as one Tab only on success, so a failure
        // halfway leaves `out` untouched.
        data_tab_t values;
        if (!parse(values, t->val ? *t->val : no_elements, element)) return -1;
        out.push_back(tab_of(std::move(values)));
        return 1;
    }
    case ScanPattern::ARITH:
        // Any numeric value is kept as it is, whereas FLOAT and INT below test the exact kind and
        // convert nothing.
        if (!value.is_numeric()) return -1;
        out.push_back(value);
        return 1;
    case ScanPattern::FLOAT:
        if (!value->is_double()) return -1;
        out.push_back(value);
        return 1;
    case ScanPattern::INT:
        if (!value->is_int()) return -1;
        out.push_back(value);
        return 1;
    case ScanPattern::BOOL:
        // No value that gets here is refused: its truth value is taken. Strings have gone through
        // the reading rules above instead.
        out.push_back(BoolValue(value->get_bool()));
        return 1;
    default:
        CORVALA_INTERNAL_ERROR();
        std::cerr << "pattern " << element.name() << " not handled" << std::endl;
        return -1;
    }
}

void ParseMatcher::err(const ScanPattern& element, const Value& value, std::size_t position) {
    // Only the first failure of a call is explained. As calls unwind from the inside out, that is
    // the innermost one, which names the actual mismatch.
    if (quiet || error_reported) return;
    error_reported = true;
    CORVALA_ERROR("%s: format specifies a %s and got a %s at position %zu", name_.c_str(),
                  element.name().c_str(), value->kindname(), position);
}

// ---------------------------------------------------------------------------------------
// String input
// ---------------------------------------------------------------------------------------

bool ParseMatcher::read_tab(data_tab_t& out, const ScanPattern& tab, TextCursor& cursor) {
    // On failure `out` is unchanged, but the cursor may have moved; a caller that goes on must put
    // it back, as match does.
    data_tab_t values;
    reserve_for(values, tab, cursor.left());
    bool matched =
        tab.set_matching ? parse_set(values, tab, cursor) : parse_seq(values, tab, cursor);
    if (!matched) return false;
    out.push_back(tab_of(std::move(values)));
    return true;
}

// Reads the elements in order, with separators passed between them. It ends in one of three ways:
// the tab closes after some element, the input runs out inside a bracket, or END is reached with
// input left, which left_over deals with.
bool ParseMatcher::parse_seq(data_tab_t& out, const ScanPattern& tab, TextCursor& cursor) {
    if (!charge(1)) return false;
    const char close = ScanPattern::end_bra(tab.bra);
    // Without a bracket, the tab closes at the end of the input.
    auto at_close = [&] {
        // The end has to be tested along with the character, because peek alone cannot tell a
        // closing bracket from the end of the input.
        return tab.bra ? cursor.peek() == close && !cursor.at_end() : cursor.at_end();
    };
    if (tab.bra) {
        // The bracket must be the very next character; white space before it is not passed here.
        if (cursor.at_end() || *cursor.at != tab.bra) {
            err(tab, cursor.rest());
            return false;
        }
        ++cursor.at;
        skip_separators(tab, cursor);
    }
    bool first = true;
    for (const ScanPattern& element : tab.elements) {
        // Separators before END are left in place, so that left_over sees the rest exactly as it
        // stands. None are passed before the first element of a tab without a bracket.
        if (!first && element.kind != ScanPattern::END) skip_separators(tab, cursor);
        first = false;
        const TextCursor start = cursor;
        bool produced;
        if (element.kind == ScanPattern::TAB) {
            // Nested tabs are read here and not through match, which refuses them at the end of
            // the input, where a set can still read an empty tab.
            if (!read_tab(out, element, cursor)) {
                err(element, start.rest());
                return false;
            }
            produced = true;
        } else {
            int answer = match(out, element, cursor);
            if (answer < 0) {
                err(element, cursor.rest());
                return false;
            }
            if (answer == 2) return left_over(out, tab, cursor);
            produced = answer == 1;
        }
        // The tab may close before the format is used up: "[1, 2]" against three number elements
        // gives two values. Only a written count makes that a failure.
        if (at_close()) {
            if (!count_fits(tab, out, true)) return false;
            if (tab.bra) ++cursor.at;
            return true;
        }
        if (tab.bra && cursor.at_end()) return true; // a missing closing bracket is tolerated
        // An element that answers with a value must have used up input. Literals and optional
        // white space answer 0 when they have nothing to add and are exempt.
        if (produced && cursor.at == start.at) {
            err(element, start.rest());
            return false;
        }
    }
    CORVALA_INTERNAL_ERROR(); // a compiled tab always ends with END, which returns above
    return false;
}

bool ParseMatcher::left_over(data_tab_t& out, const ScanPattern& tab, TextCursor& cursor) {
    std::string_view rest = cursor.rest();
    // The count is judged before the rest is added, so the left-over string is not one of the
    // counted values.
    if (error_size(tab, out, rest)) return false;
    if (!tab.bra) {
        // The rest becomes one last string value. It is not empty, as END answers 2 only while
        // input remains.
        out.push_back(string_value(std::string(rest)));
        cursor.at = cursor.end();
        return true;
    }
    // Inside a bracket, what is left goes up to the bracket that closes the tab, and an
    // empty rest adds nothing: '[]' against an empty format is an empty tab.
    std::size_t close = closing_bracket(rest, tab.bra);
    // The search has looked at every character up to the bracket, or at the whole rest when there
    // is none, and is paid for accordingly.
    if (!charge(close == std::string_view::npos ? rest.size() : close)) return false;
    if (close == std::string_view::npos) {
        CORVALA_ERROR("%s: unbalenced tab: try to match %s in \"%.*s\"", name_.c_str(),
                      tab.printed().c_str(), shown_length(rest), rest.data());
        return false;
    }
    // With "[1, 2, x] y" and two number elements, the rest is ", x] y" and the bracket is at index
    // 3: ", x" is appended with its separator, and the cursor moves 4 places to " y".
    if (close > 0) out.push_back(string_value(std::string(rest.substr(0, close))));
    cursor.at += close + 1;
    return true;
}

bool ParseMatcher::error_size(const ScanPattern& tab, const data_tab_t& out,
                              std::string_view rest) {
    // The answer depends on the sizes alone; whether it is explained depends on the flags.
    // A quiet attempt does not mark the call as reported, so that a later failure of the
    // call is still explained.
    long expected = tab.size;
    // Without a written count, the elements that give a value are counted: literals, white space
    // and END do not.
    if (tab.size == ScanPattern::NO_SIZE)
        expected = std::count_if(tab.elements.begin(), tab.elements.end(), [](const auto& e) {
            return e.kind != ScanPattern::LIT && e.kind != ScanPattern::SPACE &&
                   e.kind != ScanPattern::END;
        });
    // ANY_SIZE accepts any number of values, NONEMPTY_SIZE needs one or more, and the others need
    // equality. A written count of 3 with two values read is wrong even though input is left.
    bool wrong = tab.size == ScanPattern::ANY_SIZE ? false
                 : tab.size == ScanPattern::NONEMPTY_SIZE
                     ? out.empty()
                     : out.size() != static_cast<std::size_t>(expected);
    if (!wrong) return false;
    if (quiet || error_reported) return true;
    error_reported = true;
    const char* name = name_.c_str();
    int shown = shown_length(rest);
    if (tab.size == ScanPattern::NONEMPTY_SIZE) {
        CORVALA_ERROR("%s: expect to match a strictly positive number of element, got 0", name);
        CORVALA_ERROR("     remaining string not matched is '%.*s'", shown, rest.data());
    } else if (tab.size >= 0) {
        std::ostringstream matching;
        print(matching, out, "[", ", ", "]");
        CORVALA_ERROR("%s: incorrect tab size: %li element expected and %zu matched", name,
                      tab.size, out.size());
        CORVALA_ERROR("        current format is %s", tab.printed().c_str());
        CORVALA_ERROR("        current matching is %s", matching.str().c_str());
        CORVALA_ERROR("        remaining string not matched is '%.*s'", shown, rest.data());
    } else {
        CORVALA_ERROR("%s: expect to match %li elements, got %zu", name, expected, out.size());
        if (!rest.empty())
            CORVALA_ERROR("        remaining string not matched is '%.*s'", shown, rest.data());
    }
    return true;
}

bool ParseMatcher::count_fits(const ScanPattern& tab, const data_tab_t& out, bool report) {
    // Only written counts are judged here; the negative sizes pass, and the rule that a tab must
    // not be empty belongs to error_size.
    if (tab.size < 0 || static_cast<std::size_t>(tab.size) == out.size()) return true;
    if (report)
        CORVALA_ERROR("%s: tab size mismatch, expect %ld element, get %zu", name_.c_str(), tab.size,
                      out.size());
    return false;
}

// Cuts the input into elements, each read by the first pattern that can, until the closing bracket
// or the end of the input. Elements may come in any order and number, within a written count.
bool ParseMatcher::parse_set(data_tab_t& out, const ScanPattern& tab, TextCursor& cursor) {
    if (!charge(1)) return false;
    KeepQuiet keep(quiet);
    const bool report = !keep.saved();
    const char close = ScanPattern::end_bra(tab.bra);
    bool bracket_passed = false;
    // An opening bracket is passed when it is there; without one the set still tries its patterns
    // from the current character.
    if (tab.bra && cursor.peek() == tab.bra && !cursor.at_end()) {
        ++cursor.at;
        bracket_passed = true;
    }
    if (cursor.at_end()) return true;
    for (bool first = true;; first = false) {
        if (!first || bracket_passed) skip_separators(tab, cursor);
        if (tab.bra ? (!cursor.at_end() && *cursor.at == close) : cursor.at_end()) {
            if (!count_fits(tab, out, report)) return false;
            if (tab.bra) ++cursor.at;
            return true;
        }
        // The first element that reads something takes the input. One that reads nothing
        // does not, so that every turn of this loop moves on.
        quiet = true;
        bool taken = false;
        for (const ScanPattern& element : tab.elements) {
            // Each pattern reads from a copy, so a failed attempt leaves the cursor at the start
            // for the next one.
            TextCursor attempt = cursor;
            std::size_t before = out.size();
            int answer = match(out, element, attempt);
            // END is sorted behind the other kinds a compiled set holds, so reaching it means that
            // all have been tried.
            if (answer == 2) break;
            if (answer >= 0 && attempt.at != cursor.at) {
                cursor = attempt;
                taken = true;
                break;
            }
            // Drops a value appended by a pattern that matched without moving, for its attempt is
            // not accepted.
            out.resize(before);
        }
        quiet = keep.saved();
        if (!taken) return false;
        // At the end of the input a missing closing bracket is tolerated here too.
        if (cursor.at_end()) return !tab.bra ? count_fits(tab, out, report) : true;
        // Without separators the elements may follow each other directly, and the next turn looks
        // for the closing bracket.
        if (tab.sep.empty()) continue;
        if (tab.bra && *cursor.at == close) {
            if (!count_fits(tab, out, report)) return false;
            ++cursor.at;
            return true;
        }
        // One separator is required after an element; the next turn passes further ones. A
        // separator that ends the input is accepted, so "1,2," gives two values.
        if (is_separator(tab, cursor)) {
            ++cursor.at;
            if (!tab.bra && cursor.at_end()) return count_fits(tab, out, report);
            continue;
        }
        CORVALA_ERROR("%s: no element separator in input string, expect '%s' or end of tab [2]",
                      name_.c_str(), tab.sep.c_str());
        CORVALA_LOG(LogLevel::DEBUG) << "INPUT '" << cursor.rest() << "'";
        return false;
    }
}

int ParseMatcher::match(data_tab_t& out, const ScanPattern& element, TextCursor& cursor) {
    if (!charge(1)) return -1;
    // At the end of the input END alone matches. The cases below can therefore count on at least
    // one character.
    if (cursor.at_end()) return element.kind == ScanPattern::END ? 0 : -1;
    const char* start = cursor.at;
    switch (element.kind) {
    case ScanPattern::END:
        return 2;
    case ScanPattern::SPACE: {
        TextCursor read = cursor;
        std::size_t passed = read.skip_space();
        if (!charge(passed)) return -1;
        cursor = read;
        // White space in a format is optional: 0 is a match as well, not a failure.
        return passed ? 1 : 0;
    }
    case ScanPattern::LIT:
        // The literal is paid for before it is compared, whether or not it matches.
        if (!charge(element.text.size()) || !cursor.starts_with(element.text)) return -1;
        cursor.at += element.text.size();
        return 0;
    case ScanPattern::TAB:
        if (!read_tab(out, element, cursor)) {
            // Puts back what read_tab used up, as an answer of -1 promises an unmoved cursor.
            cursor.at = start;
            err(element, cursor.rest());
            return -1;
        }
        return 1;
    case ScanPattern::ARITH: {
        ArithmeticReader reader;
        TextCursor read = cursor;
        double x = reader.parse_sum(read);
        // The reader may look far ahead and then fall back or fail. Its furthest point is charged,
        // not the place where it stopped, so that failed attempts count as work.
        std::size_t looked_at =
            reader.furthest ? static_cast<std::size_t>(reader.furthest - start) : 0;
        // An expression is refused when nothing was read, when its result is not a number, or when
        // `open` has not come back to zero. The cursor and `out` change only after these tests.
        if (!charge(looked_at) || read.at == start || std::isnan(x) || reader.open != 0) return -1;
        cursor = read;
        out.push_back(numeric_value(x));
        return 1;
    }
    case ScanPattern::BOOL: {
        bool b = ScanPattern::eat_bool(cursor);
        // eat_bool answers false both for a false value and for no value; only the cursor tells
        // them apart.
        if (cursor.at == start) return -1;
        out.push_back(BoolValue(b));
        return 1;
    }
    case ScanPattern::FLOAT: {
        TextCursor read = cursor;
        double x;
        bool found = read_c_double(read, x);
        // A failed read is charged for the blanks it passed; otherwise a set could have long runs
        // of white space read again and again for nothing. `x` is used only when a number was
        // found.
        if (!charge(found ? static_cast<std::size_t>(read.at - start) : blank_run(cursor)) ||
            !found)
            return -1;
        cursor = read;
        out.push_back(FloatValue(x));
        return 1;
    }
    case ScanPattern::INT: {
        TextCursor read = cursor;
        long n;
        bool found = read_c_long(read, n);
        if (!charge(found ? static_cast<std::size_t>(read.at - start) : blank_run(cursor)) ||
            !found)
            return -1;
        cursor = read;
        out.push_back(IntValue(n));
        return 1;
    }
    case ScanPattern::STR: {
        // Not at the end: at least one character is read, if only a stop character.
        TextCursor read = cursor;
        // The stop character is used up too. With the stop ' ', " ab" gives an empty string and
        // leaves "ab", so the cursor moves even when the string is empty.
        std::string s = ScanPattern::eat_string(read, element.sep);
        if (!charge(static_cast<std::size_t>(read.at - start))) return -1;
        cursor = read;
        out.push_back(string_value(s));
        return 1;
    }
    default:
        CORVALA_INTERNAL_ERROR();
        std::cerr << "pattern " << element.name() << " not handled" << std::endl;
        return -1;
    }
}

void ParseMatcher::err(const ScanPattern& element, std::string_view rest) {
    // A nested tab reports before the tabs around it, so the report shows the element that failed
    // and not the outer format.
    if (quiet || error_reported) return;
    error_reported = true;
    if (element.kind == ScanPattern::LIT)
        CORVALA_ERROR("%s: cannot match the literal '%s' in '%.*s'.", name_.c_str(),
                      element.text.c_str(), shown_length(rest), rest.data());
    else
        CORVALA_ERROR("%s: cannot match a %s in '%.*s'. Format is: %s", name_.c_str(),
                      element.name().c_str(), shown_length(rest), rest.data(),
                      element.printed().c_str());
}
