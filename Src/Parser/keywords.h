// The keyword vocabulary of the score language and what each token carries. The two
// tables are filled before main and only read afterwards, so every scanner of every
// instance may consult them at once.
#pragma once

#include "Base/TextUtils.h"
#include "Parser/parser.h"

#include <map>
#include <string>

struct KeywordLess {
    bool operator()(const char* a, const char* b) const { return case_insensitive_less(a, b); }
};

// Keys are string literals; lookups ignore letter case and copy nothing.
using KeywordTable = std::map<const char*, yy::Parser::token_kind_type, KeywordLess>;

// Plain words that are keywords, and words beginning with "@" that are keywords.
extern const KeywordTable keyword_table;
extern const KeywordTable at_keyword_table;

// True when the word is not a plain keyword (printers quote keywords to read them back).
bool is_not_keyword(const char* text);

// The slot of the semantic value a token fills, by token code.
enum class TokenValue { none, text, owned_text, integer, real, truth, comparison };
TokenValue token_value(int code);

// The grammar's kind of a token code (0 end, 2 invalid token) and its display name.
int token_kind(int code);
std::string token_name(int code);
