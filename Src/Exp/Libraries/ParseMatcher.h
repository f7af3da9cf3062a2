// The matching of one "@parse" call: the compiled format (ParseScanPattern.h) walked over
// a string, which is cut into values, or over a tab, whose elements are tested and
// converted where the format asks for it. Every failure is explained by error reports
// and gives Undef.
//
// A matcher is made for one call and holds that call's state (whether an error has been
// reported, whether a set is quietly trying its elements, the work done), so calls on
// several threads never share it.
//
// Matching answers, for one element:
//     -1  no match (on a string, the cursor has not moved)
//      0  matched without a value (a literal, no white space)
//      1  matched, a value appended (for a space element: white space passed)
//      2  the END element was reached while input remains
#pragma once

#include "Base/CLocaleText.h"
#include "Exp/Libraries/ParseScanPattern.h"
#include "Exp/Values/Values.h"

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

class ParseMatcher {
public:
    // `name` opens the reports of the call.
    explicit ParseMatcher(std::string name = "@parse") : name_(std::move(name)) {}

    // Compiles the format and matches the input, a String or a Tab: the Tab of the values
    // read, or Undef after the reports.
    Value apply(const std::string& format, const Value& input);

    // A format can make the matcher try the same input in very many ways (sets of nested
    // tabs retry each other's input). The work of one call, counted in elements tried and
    // characters read, is bounded by this floor plus this much per character of the
    // format and of the input; past it the call gives up with a report.
    static constexpr long work_floor = 1'000'000;
    static constexpr long work_per_character = 256;

    // Writes the opening text, the values in their printed form separated by the
    // separator, and the closing text.
    static void print(std::ostream& os, const data_tab_t& values, const char* open,
                      const char* separator, const char* close);

private:
    // Tab input.
    bool parse(data_tab_t& out, const data_tab_t& input, const ScanPattern& tab);
    bool parse_seq(data_tab_t& out, const data_tab_t& input, const ScanPattern& tab);
    bool parse_set(data_tab_t& out, const data_tab_t& input, const ScanPattern& tab);
    int match(data_tab_t& out, const ScanPattern& element, const Value& value);
    void err(const ScanPattern& element, const Value& value, std::size_t position);

    // String input.
    bool parse_seq(data_tab_t& out, const ScanPattern& tab, TextCursor& cursor);
    bool parse_set(data_tab_t& out, const ScanPattern& tab, TextCursor& cursor);
    int match(data_tab_t& out, const ScanPattern& element, TextCursor& cursor);
    bool read_tab(data_tab_t& out, const ScanPattern& tab, TextCursor& cursor);
    bool left_over(data_tab_t& out, const ScanPattern& tab, TextCursor& cursor);
    bool error_size(const ScanPattern& tab, const data_tab_t& out, std::string_view rest);
    bool count_fits(const ScanPattern& tab, const data_tab_t& out, bool report);
    void err(const ScanPattern& element, std::string_view rest);

    // Adds work; false once the call has given up.
    bool charge(std::size_t work);

    std::string name_;
    bool error_reported = false; // err and error_size report nothing more
    bool quiet = false;          // a set is trying its elements: their reports are dropped
    long work_ = 0;
    long work_limit_ = 0;
    bool gave_up_ = false;
};
