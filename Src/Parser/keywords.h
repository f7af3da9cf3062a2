// The keyword vocabulary of the score language and what each token carries. The two
// tables are filled before main and only read afterwards, so every scanner of every
// instance may consult them at once.
#pragma once

#include "Base/TextUtils.h"
#include "Parser/parser.h"
#include "Tree/KeywordQuery.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

struct Keyword {
    const char* name; // a string literal, in lower case
    yy::Parser::token_kind_type token;
};

// A table of lower-case names, kept in name order for listings. Most words the scanner
// asks about are no keyword, so a lookup must say no quickly: the length and four folded
// letters (the first two, the middle and the last one), which tell every name of a table
// apart, pick one slot through a multiplier searched for when the table is built so that
// no two names share a slot. A word is then compared with at most that slot's name: no
// allocation, no locale and no pass over the word before the answer is nearly known.
class KeywordTable {
public:
    // Entries may come in any order; a name given twice keeps its first token.
    KeywordTable(std::initializer_list<Keyword> entries);

    // The entry of the word, whatever its letter case; null when it is no keyword.
    const Keyword* find(std::string_view word) const;
    std::size_t size() const { return entries_.size(); }
    const Keyword* begin() const { return entries_.data(); }
    const Keyword* end() const { return entries_.data() + entries_.size(); }
    // The names that share their slot with an earlier name (0 once the search succeeds).
    std::size_t collisions() const { return collisions_; }

private:
    std::size_t slot_of(std::string_view word) const;

    std::vector<Keyword> entries_;
    std::vector<std::uint64_t> signatures_;
    // Per slot, the first entry there; per entry, the next one in its slot (-1: none).
    std::vector<std::int16_t> slots_;
    std::vector<std::int16_t> next_;
    std::uint64_t multiplier_ = 0;
    unsigned shift_ = 0;
    std::size_t longest_ = 0;
    std::size_t collisions_ = 0;
};

// Plain words that are keywords, and words beginning with "@" that are keywords.
extern const KeywordTable keyword_table;
extern const KeywordTable at_keyword_table;

// The slot of the semantic value a token fills, by token code.
enum class TokenValue { none, text, owned_text, integer, real, truth, comparison };
inline constexpr int token_value_codes = yy::Parser::token::TOK_PRIORITY9 + 1;
extern const std::array<TokenValue, token_value_codes> token_values;
inline TokenValue token_value(int code) {
    return code >= 0 && code < token_value_codes ? token_values[static_cast<std::size_t>(code)]
                                                 : TokenValue::none;
}

// Frees the semantic value a token of this code left in its slot (callers that read
// tokens without the grammar: the fuzz target, benchmarks).
inline void drop_token_value(int code, yy::Parser::semantic_type& slot) {
    switch (token_value(code)) {
    case TokenValue::none:
        break;
    case TokenValue::text:
        slot.destroy<const std::string*>();
        break;
    case TokenValue::owned_text:
        slot.destroy<std::string>();
        break;
    case TokenValue::integer:
        slot.destroy<std::int64_t>();
        break;
    case TokenValue::real:
        slot.destroy<double>();
        break;
    case TokenValue::truth:
        slot.destroy<bool>();
        break;
    case TokenValue::comparison:
        slot.destroy<int>();
        break;
    }
}

// The grammar's kind of a token code (0 end, 2 invalid token) and its display name.
int token_kind(int code);
std::string token_name(int code);
