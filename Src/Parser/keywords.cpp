/*
 * Turns words of the score language into token codes, and token codes into the sort of value they
 * carry and their parser kind and name. Both keyword tables are built by one constructor, which
 * sorts the entries, packs each name into a 64-bit signature and searches for a multiplier that
 * spreads the signatures over the slots. A lookup packs the word the same way, goes to one slot
 * and walks its chain, so building and finding must agree on signature, multiplier and shift. The
 * code-to-value table is worked out at compile time from ranges of token numbers.
 */
#include "Parser/keywords.h"

#include <algorithm>
#include <array>

namespace {

using token = yy::Parser::token;

// Letters folded to lower case by table: the comparisons run without a branch a byte.
constexpr std::array<unsigned char, 256> lower_case = [] {
    // Only A to Z change, as in 'Q' (81) to 81 - 65 + 97 = 113, 'q'. Bytes of 128 and above map to
    // themselves, so accented letters are compared exactly as written.
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[static_cast<std::size_t>(c)] =
            static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return table;
}();

// The cast keeps a negative char from indexing before the table. The result is 64 bits wide
// because signature() shifts it by up to 32.
std::uint64_t folded(char c) {
    return lower_case[static_cast<unsigned char>(c)];
}

// The length and the folded letters at 0, 1, the middle and the end of a non-empty word.
std::uint64_t signature(std::string_view word) {
    // Each part has its own byte as long as the length stays below 256. "of" packs to
    // 0x6666666F02: length 2, 'o' once, then 'f' for the second, middle and last letter. A
    // one-letter word repeats its letter four times, and from five letters on some positions are
    // left out, which is why find() still compares the rest.
    const std::size_t n = word.size();
    return n | folded(word[0]) << 8 | folded(word[n > 1 ? 1 : 0]) << 16 |
           folded(word[n / 2]) << 24 | folded(word[n - 1]) << 32;
}

} // namespace

// Sorting and dropping duplicates come first, because signatures_ and next_ are indexed by an
// entry's final position. Names must not be empty, since signature() reads their first letter.
KeywordTable::KeywordTable(std::initializer_list<Keyword> entries) : entries_(entries) {
    // The views compare the text; comparing the bare pointers would order the names by address.
    auto less = [](const Keyword& a, const Keyword& b) {
        return std::string_view(a.name) < std::string_view(b.name);
    };
    // Stable, so that of two equal names the one given first stays in front and is the one
    // std::unique keeps.
    std::stable_sort(entries_.begin(), entries_.end(), less);
    entries_.erase(std::unique(entries_.begin(), entries_.end(),
                               [](const Keyword& a, const Keyword& b) {
                                   return std::string_view(a.name) == std::string_view(b.name);
                               }),
                   entries_.end());
    for (const Keyword& k : entries_) {
        signatures_.push_back(signature(k.name));
        longest_ = std::max(longest_, std::string_view(k.name).size());
    }
    // Eight slots a name or more, and multipliers drawn in a fixed sequence until no two
    // names meet: a few dozen draws for these tables. Should two names ever share their
    // letters and length, the best draw is kept and the slot's names are chained.
    unsigned bits = 4;
    // The 75 plain keywords ask for 600 slots and get 1024, so bits is 10 and shift_ is 54.
    while ((std::size_t(1) << bits) < 8 * std::max<std::size_t>(entries_.size(), 1))
        ++bits;
    // The slot is the top bits of the product, which depend on every part of the signature; the
    // low ten would see only the length and two bits of the first letter. With bits at least 4,
    // the shift stays below 64, where it would be undefined.
    shift_ = 64 - bits;
    std::uint64_t draw = 0x9E3779B97F4A7C15u, best = 0;
    // One more than the names that could meet, so the first draw is always recorded and best never
    // stays 0, even for an empty table.
    std::size_t fewest = entries_.size() + 1;
    std::vector<char> used;
    for (int attempt = 0; attempt < 4096 && fewest > 0; ++attempt) {
        draw = draw * 6364136223846793005u + 1442695040888963407u;
        // An odd multiplier is invertible modulo 2^64: different signatures keep different
        // products, and only the shift can bring two names together. It is set in the member
        // because slot_of() reads it.
        multiplier_ = draw | 1;
        used.assign(std::size_t(1) << bits, 0);
        std::size_t met = 0;
        for (const Keyword& k : entries_) {
            char& u = used[slot_of(k.name)];
            // Adds 1 only when the slot was already taken, so three names in one slot count as 2.
            met += u;
            u = 1;
        }
        if (met < fewest) {
            fewest = met;
            best = multiplier_;
        }
    }
    // The last draw tried need not be the best one, so the winner is put back before slot_of()
    // places the entries for good.
    multiplier_ = best;
    collisions_ = fewest;
    slots_.assign(std::size_t(1) << bits, -1);
    next_.assign(entries_.size(), -1);
    // Each entry is pushed at the head of its chain, so going from last to first leaves every
    // chain in name order. Positions are stored in 16 bits, with -1 kept for the end of a chain.
    for (std::size_t e = entries_.size(); e-- > 0;) {
        std::int16_t& head = slots_[slot_of(entries_[e].name)];
        next_[e] = head;
        head = static_cast<std::int16_t>(e);
    }
}

std::size_t KeywordTable::slot_of(std::string_view word) const {
    return static_cast<std::size_t>((signature(word) * multiplier_) >> shift_);
}

const Keyword* KeywordTable::find(std::string_view word) const {
    // Besides answering early, this keeps signature() from reading the first letter of an empty
    // word and keeps an overlong length from spilling into the letter bytes.
    if (word.empty() || word.size() > longest_) return nullptr;
    const std::uint64_t sign = signature(word);
    // The formula of slot_of(), written out because the signature is needed again below; the two
    // must change together.
    const auto slot = static_cast<std::size_t>((sign * multiplier_) >> shift_);
    for (int e = slots_[slot]; e >= 0; e = next_[static_cast<std::size_t>(e)]) {
        const auto i = static_cast<std::size_t>(e);
        // The length and four letters first: up to four letters, the whole word.
        if (signatures_[i] != sign) continue;
        const Keyword& k = entries_[i];
        // The signature has already settled the first two letters and the length, so k.name[c]
        // stays inside the name. A one-letter word skips the loop and matches at once. Only the
        // word is folded here: a capital in a table name would never match from the third letter
        // on.
        std::size_t c = 2;
        while (c < word.size() && folded(word[c]) == static_cast<unsigned char>(k.name[c]))
            ++c;
        if (c >= word.size()) return &k;
    }
    return nullptr;
}

// A hit here is not final: keyword_to_token() turns all but "expr", "false" and "true" into plain
// identifiers in message mode, and lets only a few more through in argument mode.
const KeywordTable keyword_table = {
    {"abort", token::TOK_KW_ABORT},
    {"action", token::TOK_KW_ACTION},
    {"and", token::TOK_KW_AND},
    {"at", token::TOK_KW_AT},
    {"atempo", token::TOK_KW_ATEMPO},
    {"before", token::TOK_KW_BEFORE},
    {"bpm", token::TOK_KW_BPM},
    {"case", token::TOK_KW_CASE},
    {"chord", token::TOK_KW_CHORD},
    {"closefile", token::TOK_KW_CLOSEFILE},
    {"corvala_is_in_rehearsal_mode", token::TOK_KW_CORVALA_IS_IN_REHEARSAL_MODE},
    {"curve", token::TOK_KW_CURVE},
    {"do", token::TOK_KW_DO},
    {"dummysilence", token::TOK_KW_DUMMYSILENCE},
    {"during", token::TOK_KW_DURING},
    {"else", token::TOK_KW_ELSE},
    {"event", token::TOK_KW_EVENT},
    {"expr", token::TOK_KW_EXPR},
    {"false", token::TOK_KW_FALSE},
    {"fermata", token::TOK_KW_FERMATA},
    {"forall", token::TOK_KW_FORALL},
    {"gfwd", token::TOK_KW_GFWD},
    {"group", token::TOK_KW_GROUP},
    {"hook", token::TOK_KW_HOOK},
    {"if", token::TOK_KW_IF},
    {"in", token::TOK_KW_IN},
    {"jump", token::TOK_KW_JUMP},
    {"kill", token::TOK_KW_KILL},
    {"kestro_trace", token::TOK_KW_KESTRO_TRACE},
    {"let", token::TOK_KW_LET},
    {"lfwd", token::TOK_KW_LFWD},
    {"loop", token::TOK_KW_LOOP},
    {"map", token::TOK_KW_MAP},
    {"ms", token::TOK_KW_MS},
    {"multi", token::TOK_KW_MULTI},
    {"newtempo", token::TOK_KW_NEWTEMPO},
    {"nim", token::TOK_KW_NIM},
    {"noevent", token::TOK_KW_NOEVENT},
    {"nosyncsection", token::TOK_KW_NOSYNCSECTION},
    {"note", token::TOK_KW_NOTE},
    {"of", token::TOK_KW_OF},
    {"off", token::TOK_KW_OFF},
    {"on", token::TOK_KW_ON},
    {"openoutfile", token::TOK_KW_OPENOUTFILE},
    {"osc_client", token::TOK_KW_OSC_CLIENT},
    {"oscoff", token::TOK_KW_OSCOFF},
    {"oscon", token::TOK_KW_OSCON},
    {"oscrecv", token::TOK_KW_OSCRECV},
    {"oscsend", token::TOK_KW_OSCSEND},
    {"patch", token::TOK_KW_PATCH},
    {"pizz", token::TOK_KW_PIZZ},
    {"pizzsection", token::TOK_KW_PIZZSECTION},
    {"return", token::TOK_KW_RETURN},
    {"rubato", token::TOK_KW_RUBATO},
    {"s", token::TOK_KW_S},
    {"staccato", token::TOK_KW_STACCATO},
    {"start", token::TOK_KW_START},
    {"state", token::TOK_KW_STATE},
    {"stop", token::TOK_KW_STOP},
    {"switch", token::TOK_KW_SWITCH},
    {"symb", token::TOK_KW_SYMB},
    {"tab", token::TOK_KW_TAB},
    {"tempo", token::TOK_KW_TEMPO},
    {"top_level_groups_are_loose", token::TOK_KW_TOP_LEVEL_GROUPS_ARE_LOOSE},
    {"top_level_groups_are_tight", token::TOK_KW_TOP_LEVEL_GROUPS_ARE_TIGHT},
    {"transpose", token::TOK_KW_TRANSPOSE},
    {"trill", token::TOK_KW_TRILL},
    {"true", token::TOK_KW_TRUE},
    {"until", token::TOK_KW_UNTIL},
    {"value", token::TOK_KW_VALUE},
    {"variance", token::TOK_KW_VARIANCE},
    {"whenever", token::TOK_KW_WHENEVER},
    {"where", token::TOK_KW_WHERE},
    {"while", token::TOK_KW_WHILE},
    {"with", token::TOK_KW_WITH},
};

// atvar_to_token() returns these tokens in every mode, and TOK_AT_IDENT for a word not listed. An
// @-form need not mean the same token as its plain word: "@kill" gives TOK_AT_ABORT, while "kill"
// gives TOK_KW_KILL.
const KeywordTable at_keyword_table = {
    {"@abort", token::TOK_AT_ABORT},
    {"@assert", token::TOK_AT_ASSERT},
    {"@broadcast", token::TOK_AT_BROADCAST},
    {"@coef", token::TOK_AT_COEF},
    {"@command", token::TOK_AT_COMMAND},
    {"@conservative", token::TOK_AT_CONSERVATIVE},
    {"@conservative_no_sil", token::TOK_AT_CONSERVATIVE_NO_SIL},
    {"@corv", token::TOK_AT_CORV},
    {"@cpu_def", token::TOK_AT_CPU_DEF},
    {"@date", token::TOK_AT_DATE},
    {"@dsp_channel", token::TOK_AT_DSP_CHANNEL},
    {"@dsp_cvar", token::TOK_AT_DSP_CVAR},
    {"@dsp_inlet", token::TOK_AT_DSP_INLET},
    {"@dsp_outlet", token::TOK_AT_DSP_OUTLET},
    {"@dump", token::TOK_AT_DUMP},
    {"@eval_when_load", token::TOK_AT_EVAL_WHEN_LOAD},
    {"@eval_when_start", token::TOK_AT_EVAL_WHEN_START},
    {"@exclusive", token::TOK_AT_EXCLUSIVE},
    {"@external_def", token::TOK_AT_EXTERNAL_DEF},
    {"@fun_def", token::TOK_AT_FUN_DEF},
    {"@global", token::TOK_AT_GLOBAL},
    {"@grain", token::TOK_AT_GRAIN},
    {"@handling_double", token::TOK_AT_HANDLING_DOUBLE},
    {"@handling_int64", token::TOK_AT_HANDLING_INT64},
    {"@handling_tab", token::TOK_AT_HANDLING_TAB},
    {"@history_length", token::TOK_AT_HISTORY_LENGTH},
    {"@immediate", token::TOK_AT_IMMEDIATE},
    {"@init", token::TOK_AT_INIT},
    {"@is_undef", token::TOK_AT_IS_UNDEF},
    {"@latency", token::TOK_AT_LATENCY},
    {"@linear_catch_up", token::TOK_AT_LINEAR_CATCH_UP},
    {"@local", token::TOK_AT_LOCAL},
    {"@loose", token::TOK_AT_LOOSE},
    {"@map_history", token::TOK_AT_MAP_HISTORY},
    {"@map_history_date", token::TOK_AT_MAP_HISTORY_DATE},
    {"@map_history_rdate", token::TOK_AT_MAP_HISTORY_RDATE},
    {"@message_def", token::TOK_AT_MESSAGE_DEF},
    {"@method_def", token::TOK_AT_METHOD_DEF},
    {"@modulate", token::TOK_AT_MODULATE},
    {"@mute", token::TOK_AT_MUTE},
    {"@norec", token::TOK_AT_NOREC},
    {"@nosync", token::TOK_AT_NOSYNC},
    {"@obj_def", token::TOK_AT_OBJ_DEF},
    {"@override", token::TOK_AT_OVERRIDE},
    {"@pattern_def", token::TOK_AT_PATTERN_DEF},
    {"@persistent", token::TOK_AT_PERSISTENT},
    {"@plot", token::TOK_AT_PLOT},
    {"@position", token::TOK_AT_POSITION},
    {"@post", token::TOK_AT_POST},
    {"@proc_def", token::TOK_AT_PROC_DEF},
    {"@progressive", token::TOK_AT_PROGRESSIVE},
    {"@rdate", token::TOK_AT_RDATE},
    {"@react", token::TOK_AT_REACT},
    {"@rec_if_alive", token::TOK_AT_REC_IF_ALIVE},
    {"@refractory", token::TOK_AT_REFRACTORY},
    {"@rplot", token::TOK_AT_RPLOT},
    {"@script_def", token::TOK_AT_SCRIPT_DEF},
    {"@solo", token::TOK_AT_SOLO},
    {"@symbol_def", token::TOK_AT_SYMBOL_DEF},
    {"@sync", token::TOK_AT_SYNC},
    {"@tab_history", token::TOK_AT_TAB_HISTORY},
    {"@tab_history_date", token::TOK_AT_TAB_HISTORY_DATE},
    {"@tab_history_rdate", token::TOK_AT_TAB_HISTORY_RDATE},
    {"@target", token::TOK_AT_TARGET},
    {"@tempo_max", token::TOK_AT_TEMPO_MAX},
    {"@tempo_min", token::TOK_AT_TEMPO_MIN},
    {"@temporalscope", token::TOK_AT_TEMPORALSCOPE},
    {"@tempovar", token::TOK_AT_TEMPOVAR},
    {"@tight", token::TOK_AT_TIGHT},
    {"@track_def", token::TOK_AT_TRACK_DEF},
    {"@type", token::TOK_AT_TYPE},
    {"@whenever", token::TOK_AT_WHENEVER},
    // "@coef" a second time, as the table always had it: the entry changes nothing.
    {"@coef", token::TOK_AT_COEF},
    // Aliases: @-forms of plain keywords, and older spellings.
    {"@action", token::TOK_KW_ACTION},
    {"@fermata", token::TOK_KW_FERMATA},
    {"@hook", token::TOK_KW_HOOK},
    {"@jump", token::TOK_KW_JUMP},
    {"@pizz", token::TOK_KW_PIZZ},
    {"@staccato", token::TOK_KW_STACCATO},
    {"@tempo", token::TOK_KW_TEMPO},
    {"@transpose", token::TOK_KW_TRANSPOSE},
    {"@inlet", token::TOK_KW_INLET},
    {"@guard", token::TOK_KW_COND},
    {"@label", token::TOK_KW_NAME},
    {"@name", token::TOK_KW_NAME},
    {"@kill", token::TOK_AT_ABORT},
    {"@signal", token::TOK_AT_BROADCAST},
    {"@dsp_link", token::TOK_AT_DSP_CHANNEL},
    {"@staticscope", token::TOK_AT_STATICSCOPE},
};

// Null is tested first because a string_view cannot be made from it; null and the empty string
// both count as no keyword. Only the plain table is asked, so "@abort" gives true as well.
bool is_not_keyword(const char* text) {
    return !text || !keyword_table.find(text);
}

namespace {

// The answer must match the type the scanner stores for the token, since drop_token_value()
// chooses what to destroy by it. Codes named in the switch are decided before the ranges below are
// tried.
constexpr TokenValue value_of(int code) {
    switch (code) {
    case token::TOK_INT:
        return TokenValue::integer;
    case token::TOK_FLOAT:
        return TokenValue::real;
    case token::TOK_IMPLICIT:
        return TokenValue::truth;
    case token::TOK_ADDITIONAL_LABEL:
    case token::TOK_EXTENDED_EVENT_LABEL:
    case token::TOK_XML_OPEN_TAG:
        return TokenValue::owned_text;
    case token::TOK_AT_TYPE:
    case token::TOK_AT_COMMAND:
    case token::TOK_XML_TAG_VALUE:
    case token::TOK_XML_TAG_NAME:
    case token::TOK_XML_STRING:
        return TokenValue::text;
    default:
        break;
    }
    // The range tests, ends included, rest on the order in which the grammar numbers its tokens: a
    // token moved into or out of a run changes what it is taken to carry.
    if (token::TOK_LT <= code && code <= token::TOK_EQ_LE) return TokenValue::comparison;
    // "id" and the plain keywords up to "corvala::internal_command", then the string and
    // the name tokens up to the address: both runs carry their text.
    if (token::TOK_ID <= code && code <= token::TOK_INTERNAL_COMMAND) return TokenValue::text;
    if (token::TOK_STRING <= code && code <= token::TOK_IP_NUMBER) return TokenValue::text;
    return TokenValue::none;
}

} // namespace

// Read once a token (by the scanner, and by whoever frees the token's value): a table.
extern constexpr std::array<TokenValue, token_value_codes> token_values = [] {
    std::array<TokenValue, token_value_codes> table{};
    // Runs up to and including TOK_PRIORITY9; token_value() answers none for codes outside the
    // table.
    for (int code = 0; code < token_value_codes; ++code)
        table[static_cast<std::size_t>(code)] = value_of(code);
    return table;
}();

// The parser numbers its kinds without the gap the codes have: 0 and below is the end, 256 the
// error token, and 258, the first named token, becomes 3. Single characters, 257 and codes past
// TOK_PRIORITY9 all fall to 2. The subtraction holds only while the named codes run without a
// hole.
int token_kind(int code) {
    if (code < 1) return 0;
    if (code == 256) return 1;
    if (258 <= code && code <= token::TOK_PRIORITY9) return code - 255;
    return 2;
}

// Any int may be passed, because token_kind() first brings it to a kind the parser has a name for.
std::string token_name(int code) {
    return yy::Parser::symbol_name(static_cast<yy::Parser::symbol_kind_type>(token_kind(code)));
}
