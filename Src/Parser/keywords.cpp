#include "Parser/keywords.h"

#include <algorithm>

namespace {

using token = yy::Parser::token;

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// FNV-1a over the folded letters.
std::uint32_t folded_hash(std::string_view word) {
    std::uint32_t h = 2166136261u;
    for (char c : word) {
        h ^= static_cast<unsigned char>(lower(c));
        h *= 16777619u;
    }
    return h;
}

} // namespace

KeywordTable::KeywordTable(std::initializer_list<Keyword> entries) : entries_(entries) {
    auto less = [](const Keyword& a, const Keyword& b) {
        return std::string_view(a.name) < std::string_view(b.name);
    };
    std::stable_sort(entries_.begin(), entries_.end(), less);
    entries_.erase(std::unique(entries_.begin(), entries_.end(),
                               [](const Keyword& a, const Keyword& b) {
                                   return std::string_view(a.name) == std::string_view(b.name);
                               }),
                   entries_.end());
    std::size_t size = 16;
    while (size < 4 * entries_.size())
        size *= 2;
    slots_.resize(size);
    for (std::size_t e = 0; e < entries_.size(); ++e) {
        const std::string_view name(entries_[e].name);
        lengths_.push_back(name.size());
        longest_ = std::max(longest_, name.size());
        const std::uint32_t h = folded_hash(name);
        std::size_t i = h & (size - 1);
        while (slots_[i].entry >= 0)
            i = (i + 1) & (size - 1);
        slots_[i] = Slot{h, static_cast<std::int32_t>(e)};
    }
}

const Keyword* KeywordTable::find(std::string_view word) const {
    if (word.empty() || word.size() > longest_) return nullptr;
    const std::uint32_t h = folded_hash(word);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.entry < 0) return nullptr;
        const auto e = static_cast<std::size_t>(slot.entry);
        if (slot.hash != h || lengths_[e] != word.size()) continue;
        const Keyword& k = entries_[e];
        bool same = true;
        for (std::size_t c = 0; c < word.size() && same; ++c)
            same = lower(word[c]) == k.name[c];
        if (same) return &k;
    }
}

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

bool is_not_keyword(const char* text) {
    return !text || !keyword_table.find(text);
}

TokenValue token_value(int code) {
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
    if (token::TOK_LT <= code && code <= token::TOK_EQ_LE) return TokenValue::comparison;
    // "id" and the plain keywords up to "corvala::internal_command", then the string and
    // the name tokens up to the address: both runs carry their text.
    if (token::TOK_ID <= code && code <= token::TOK_INTERNAL_COMMAND) return TokenValue::text;
    if (token::TOK_STRING <= code && code <= token::TOK_IP_NUMBER) return TokenValue::text;
    return TokenValue::none;
}

int token_kind(int code) {
    if (code < 1) return 0;
    if (code == 256) return 1;
    if (258 <= code && code <= token::TOK_PRIORITY9) return code - 255;
    return 2;
}

std::string token_name(int code) {
    return yy::Parser::symbol_name(static_cast<yy::Parser::symbol_kind_type>(token_kind(code)));
}

void drop_token_value(int code, yy::Parser::semantic_type& slot) {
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
