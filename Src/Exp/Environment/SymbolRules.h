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

    // Whether the rule rewrites that symbol text. The matcher recurses as deep as the
    // text is long: matching runs where the stack holds it, and a text too long even for
    // that is not rewritten.
    bool applies_to(const std::string& text) const;

    static constexpr size_t max_pattern_length = 4096;
};
