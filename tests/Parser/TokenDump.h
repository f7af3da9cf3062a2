// Turns score text into the list of tokens the grammar would receive, one line per
// token: its display name, its value between apostrophes when it has one, and its span
// as line.column-line.column.
#pragma once

#include "Base/location.h"
#include "Parser/parsedriver.h"
#include "Parser/scanner.h"

#include <functional>
#include <string>
#include <vector>

struct ScannedToken {
    int code = 0;
    std::string name;
    std::string value; // empty when the token carries none
    bool has_value = false;
    yy::location location;

    std::string str(bool with_file = false) const;
};

struct ScanOptions {
    // Called after each token, where the grammar would flip the driver's switches.
    std::function<void(ParseDriver&, const ScannedToken&)> after;
    std::size_t max_tokens = 10000;
};

// Reads tokens from the driver's current scanner up to the end (not included).
std::vector<ScannedToken> scan_all(ParseDriver& driver, const ScanOptions& options = {});

// The lines of a whole string scan with a fresh driver.
std::vector<std::string> dump(const std::string& text, bool ignore_eol = true,
                              Syntax syntax = SCORE_SYNTAX);

// Same with a given driver (its macros and counters persist between calls).
std::vector<std::string> dump(ParseDriver& driver, const std::string& text,
                              Syntax syntax = SCORE_SYNTAX, const ScanOptions& options = {});

// Lines without their locations.
std::vector<std::string> names_and_values(const std::vector<std::string>& lines);
