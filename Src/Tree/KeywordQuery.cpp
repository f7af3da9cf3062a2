/*
 * Tests a word's spelling character by character, _a1 passing and 1a failing, before asking
 * is_not_keyword about it.
 */
#include "Tree/KeywordQuery.h"

#include <cctype>

bool alphasimple(const char* text) {
    if (!text || !*text) return false;
    auto c0 = static_cast<unsigned char>(*text);
    if (!std::isalpha(c0) && c0 != '_') return false;
    for (const char* p = text + 1; *p; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (!std::isalnum(c) && c != '_') return false;
    }
    return is_not_keyword(text);
}
