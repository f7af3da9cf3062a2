// Strings written as the score language reads them.
#pragma once

#include <ostream>
#include <string>

// A double quote, the bytes with tab, new line, double quote and backslash escaped and a
// backslash before the curly quotation marks (UTF-8 E2 80 9C / E2 80 9D), a double
// quote: it reads back as the same string.
void write_score_string(std::ostream& os, const std::string& s);
