// The keyword vocabulary of the score language and what each token carries. The two
// tables are filled before main and only read afterwards, so every scanner of every
// instance may consult them at once.
#pragma once

#include "Base/TextUtils.h"
#include "Parser/parser.h"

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

// A table of lower-case names, kept in name order for listings. A word is found by a
// hash of its letters folded to lower case, computed in the same pass that folds them,
// and one comparison: no allocation and no locale on the scanner's path. A word longer
// than the longest name is no keyword without a look.
class KeywordTable {
public:
    // Entries may come in any order; a name given twice keeps its first token.
    KeywordTable(std::initializer_list<Keyword> entries);

    // The entry of the word, whatever its letter case; null when it is no keyword.
    const Keyword* find(std::string_view word) const;
    std::size_t size() const { return entries_.size(); }
    const Keyword* begin() const { return entries_.data(); }
    const Keyword* end() const { return entries_.data() + entries_.size(); }

private:
    struct Slot {
        std::uint32_t hash = 0;
        std::int32_t entry = -1; // -1: empty
    };

    std::vector<Keyword> entries_;
    std::vector<std::size_t> lengths_;
    std::vector<Slot> slots_; // a power of two, at most a quarter full
    std::size_t longest_ = 0;
};

// Plain words that are keywords, and words beginning with "@" that are keywords.
extern const KeywordTable keyword_table;
extern const KeywordTable at_keyword_table;

// True when the word is not a plain keyword (printers quote keywords to read them back).
bool is_not_keyword(const char* text);

// The slot of the semantic value a token fills, by token code.
enum class TokenValue { none, text, owned_text, integer, real, truth, comparison };
TokenValue token_value(int code);
// Frees the semantic value a token of this code left in its slot (callers that read
// tokens without the grammar: the fuzz target, benchmarks).
void drop_token_value(int code, yy::Parser::semantic_type& slot);

// The grammar's kind of a token code (0 end, 2 invalid token) and its display name.
int token_kind(int code);
std::string token_name(int code);
