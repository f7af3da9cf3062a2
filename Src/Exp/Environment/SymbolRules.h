// Symbol rules: a literal rule makes one exact symbol stand for the value of an
// expression; a pattern rule makes every symbol whose whole text matches a regular
// expression stand for a function applied to that text.
#pragma once

#include <regex>
#include <string>

class Expression;
class FunctionDefinition;

struct symbol_rule {
    bool literal;
    std::string pattern;
    const Expression* expression = nullptr;
    std::regex regex;
    const FunctionDefinition* function = nullptr;

    // Whether the rule rewrites that symbol text. Pattern matching is backtracking with
    // recursion as deep as the text is long, so texts from outside are bounded first.
    bool applies_to(const std::string& text) const;

    // The longest text a pattern rule is tried on.
    static constexpr size_t max_matched_length = 1024;
};
