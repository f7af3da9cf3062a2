#include "Parser/parsedriver.h"

#include "Base/Error.h"
#include "Base/Log.h"
#include "Base/ReportContext.h"
#include "Base/TextUtils.h"
#include "Base/Trace.h"
#include "Parser/keywords.h"
#include "Parser/scanner.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <limits>

using token = yy::Parser::token;

ParseDriver::ParseDriver() : macros(&own_macros_) {}

ParseDriver::~ParseDriver() = default;

int ParseDriver::tokenify(yy::Parser::semantic_type* value, yy::location* location) {
    if (!scanner) return 0;
    // The first token of a parse starts where the scanner's input starts.
    if (!scanner->location && !scanner->inputs.empty())
        *location = scanner->inputs.front()->entry_location;
    return scanner->tokenify(value, location);
}

void ParseDriver::post_message(const std::string& text) const {
    post_on_reporting_object(text.c_str());
}

void ParseDriver::trace_line(const std::string& text) const {
    Trace::Protect lock;
    std::cerr << text << std::endl;
}

namespace {

std::string file_of(const yy::location& location) {
    return location.begin.filename ? *location.begin.filename : std::string();
}

// "line L, characters B-E" or "line L, characters B -> line L2, characters E".
std::string span_text(const yy::location& location) {
    char text[REPORT_BUFFER_SIZE];
    if (location.begin.line == location.end.line)
        std::snprintf(text, sizeof text, "line %d, characters %d-%d", location.begin.line,
                      location.begin.column, location.end.column);
    else
        std::snprintf(text, sizeof text, "line %d, characters %d -> line %d, characters %d",
                      location.begin.line, location.begin.column, location.end.line,
                      location.end.column);
    return text;
}

std::string macro_span_text(const yy::location& location) {
    return "in macro '" + file_of(location) + "' " + span_text(location);
}

} // namespace

void ParseDriver::error(const yy::location& location, const std::string& message) {
    // Saturating: a wrapped count would make a failed parse look clean.
    if (errors < std::numeric_limits<std::uint16_t>::max()) ++errors;
    minimal_corvala_error_message(message);
    if (!scanner || scanner->inputs.empty()) return;

    auto expanded_as = [this](const std::string& text) {
        post_message("expanded as\n'" + text + "'");
        if (trace_parsing) trace_line(" expanded as \n" + text);
    };

    const Scanner::Input& innermost = *scanner->inputs.front();
    if (innermost.is_file)
        minimal_corvala_error_message(span_text(location) + " in file '" + file_of(location) + "'");
    else
        minimal_corvala_error_message(macro_span_text(location));
    if (!innermost.is_file) expanded_as(innermost.text);

    for (auto it = scanner->inputs.begin(); std::next(it) != scanner->inputs.end(); ++it) {
        const Scanner::Input& input = **it;
        const Scanner::Input& enclosing = **std::next(it);
        if (enclosing.is_file) {
            post_message(span_text(input.entry_location));
            post_message("in file '" + file_of(input.entry_location) + "'");
        } else {
            post_message(macro_span_text(input.entry_location));
            expanded_as(enclosing.text);
        }
    }
}

bool ParseDriver::ok() const {
    return scanner && scanner->usable() && errors == 0;
}

void ParseDriver::set_ok(bool flag) {
    if (scanner) scanner->set_ok(flag);
}

bool ParseDriver::ignore_include_file_error() const {
    return scanner && scanner->ignore_include_errors;
}

void ParseDriver::set_ifdef_cond(bool flag) {
    if (scanner) scanner->ifdef_cond = flag;
}

void ParseDriver::start_xml_syntax() {
    if (!scanner) return;
    scanner->xml_enter = true;
    scanner->xml_leave = false;
}

void ParseDriver::stop_xml_syntax() {
    if (!scanner) return;
    scanner->xml_enter = false;
    scanner->xml_leave = true;
}

int ParseDriver::ident_to_token(const char* text) const {
    return ident_to_token(std::string_view(text ? text : ""));
}

int ParseDriver::ident_to_token(std::string_view text) const {
    const Keyword* found = keyword_table.find(text);
    if (!found) {
        if (trace_scanning)
            trace_line("------ ident_to_token found identifier: " + std::string(text));
        return token::TOK_ID;
    }
    if (trace_scanning)
        trace_line(std::string("------ ident_to_token found keyword: ") + found->name);
    int word = found->token;
    if (word == token::TOK_KW_FALSE || word == token::TOK_KW_TRUE || word == token::TOK_KW_EXPR)
        return word;
    if (message_mode) return token::TOK_ID;
    if (!argument_mode) return word;
    switch (word) {
    case token::TOK_KW_AND:
    case token::TOK_KW_IN:
    case token::TOK_KW_LET:
    case token::TOK_KW_MAP:
    case token::TOK_KW_NIM:
    case token::TOK_KW_TAB:
    case token::TOK_KW_WITH:
        return word;
    default:
        return token::TOK_ID;
    }
}

int ParseDriver::atvar_to_token(const char* text) const {
    return atvar_to_token(std::string_view(text ? text : ""));
}

int ParseDriver::atvar_to_token(std::string_view text) const {
    const Keyword* found = at_keyword_table.find(text);
    if (!found) {
        if (trace_scanning) trace_line("------ atvar_to_token found @var: " + std::string(text));
        return token::TOK_AT_IDENT;
    }
    if (trace_scanning)
        trace_line(std::string("------ident_to_token found keyword: ") + found->name);
    return found->token;
}

const char* ParseDriver::extract_label(const char* text) {
    // One buffer per driver: two instances reading scores on two threads each have
    // their own.
    constexpr std::size_t max_label = 511;
    label_.clear();
    const char* p = text;
    while (*p && *p != '\t' && *p != '\n' && *p != ' ' && *p != '.') {
        if (p[0] == '/' && p[1] == '/') {
            while (*p && *p != '\n')
                ++p;
            break;
        }
        if (p[0] == '/' && p[1] == '*') {
            const char* close = std::strstr(p + 2, "*/");
            if (!close) break;
            p = close + 2;
            continue;
        }
        if (label_.size() == max_label) {
            CORVALA_ERROR("Label too large: '%s'", text);
            break;
        }
        label_ += *p++;
    }
    return label_.c_str();
}

std::string ParseDriver::loc2string(const yy::location& location) const {
    const yy::position& b = location.begin;
    const yy::position& e = location.end;
    int last = std::max(1, e.column - 1);
    std::string text;
    if (b.filename) text += *b.filename + ":";
    text += std::to_string(b.line) + "." + std::to_string(b.column);
    if (e.filename && e.filename != b.filename)
        text += "-" + *e.filename + ":" + std::to_string(e.line) + "." + std::to_string(last);
    else if (e.line != b.line)
        text += "-" + std::to_string(e.line) + "." + std::to_string(last);
    else if (last != b.column)
        text += "-" + std::to_string(last);
    return text;
}

std::string ParseDriver::computed_include(const std::string& line) {
    // Only the name itself: the directive text may carry blanks and comments after it.
    std::string variable = var_from_line(line);
    std::size_t end = 1;
    while (end < variable.size() &&
           (std::isalnum(static_cast<unsigned char>(variable[end])) || variable[end] == '_'))
        ++end;
    variable.resize(std::min(end, variable.size()));

    std::string text;
    if (variable.size() > 1 && include_variable_text(variable, text))
        return file_from_line(text, file_dir);

    std::string shown = line.substr(0, line.find_last_not_of(" \t\r\n") + 1);
    if (ignore_include_file_error()) {
        post_message("ignore bad include directive '" + shown + "'");
    } else {
        post_message("bad include directive '" + shown + "'");
        set_ok(false);
    }
    return std::string();
}

std::string ParseDriver::GetFullFilePath(const std::string&) {
    return std::string();
}

void ParseDriver::add_included(const std::string&) {}

bool ParseDriver::include_variable_text(const std::string&, std::string&) {
    return false;
}
