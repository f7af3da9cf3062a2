/*
 * Runs the scanner without the grammar and turns its output into tokens and text lines that tests
 * can compare. scan_all requests one token at a time from the driver, moves its value out of the
 * parser's slot and then calls the optional hook. dump installs a scanner for one text around that
 * loop and formats the result; anyone calling scan_all directly must set the driver's scanner
 * first.
 */
#include "TokenDump.h"

#include "Parser/keywords.h"

#include <sstream>

namespace {

std::string position_text(const yy::position& p) {
    return std::to_string(p.line) + "." + std::to_string(p.column);
}

// Takes the value out of the slot and leaves the slot empty for the next token.
void take_value(int code, yy::Parser::semantic_type& slot, ScannedToken& token) {
    std::ostringstream os;
    token.has_value = true;
    // The slot does not know what it holds, so each case must read and destroy exactly the type
    // that the token's code implies.
    switch (token_value(code)) {
    case TokenValue::none:
        token.has_value = false;
        return;
    case TokenValue::text: {
        const std::string* text = slot.as<const std::string*>();
        os << (text ? *text : std::string("<null>"));
        // Ends only the pointer held in the slot; the string it points to is not freed here.
        slot.destroy<const std::string*>();
        break;
    }
    case TokenValue::owned_text:
        os << slot.as<std::string>();
        slot.destroy<std::string>();
        break;
    case TokenValue::integer:
        os << slot.as<std::int64_t>();
        slot.destroy<std::int64_t>();
        break;
    case TokenValue::real:
        os << slot.as<double>();
        slot.destroy<double>();
        break;
    case TokenValue::truth:
        os << (slot.as<bool>() ? "true" : "false");
        slot.destroy<bool>();
        break;
    case TokenValue::comparison:
        os << slot.as<int>();
        slot.destroy<int>();
        break;
    }
    token.value = os.str();
}

} // namespace

std::string ScannedToken::str(bool with_file) const {
    std::string text = name;
    if (has_value) text += " '" + value + "'";
    text += " ";
    if (with_file && location.begin.filename) text += *location.begin.filename + ":";
    text += position_text(location.begin) + "-" + position_text(location.end);
    return text;
}

std::vector<ScannedToken> scan_all(ParseDriver& driver, const ScanOptions& options) {
    std::vector<ScannedToken> tokens;
    yy::location location;
    // The limit stops a scanner that never reaches the end of its text.
    while (tokens.size() < options.max_tokens) {
        yy::Parser::semantic_type slot;
        ScannedToken token;
        token.code = driver.tokenify(&slot, &location);
        // Code 0 marks the end of the input; it is neither stored nor passed to the hook.
        if (token.code == 0) break;
        token.name = token_name(token.code);
        take_value(token.code, slot, token);
        token.location = location;
        tokens.push_back(token);
        // Called before the next token is read, so a mode switched here already applies to it.
        if (options.after) options.after(driver, token);
    }
    return tokens;
}

std::vector<std::string> dump(ParseDriver& driver, const std::string& text, Syntax syntax,
                              const ScanOptions& options) {
    Scanner scanner(text, &driver, syntax);
    driver.scanner = &scanner;
    std::vector<std::string> lines;
    for (const ScannedToken& token : scan_all(driver, options))
        lines.push_back(token.str());
    driver.scanner = nullptr;
    return lines;
}

std::vector<std::string> dump(const std::string& text, bool ignore_eol, Syntax syntax) {
    ParseDriver driver;
    driver.ignore_eol = ignore_eol;
    return dump(driver, text, syntax);
}

std::vector<std::string> names_and_values(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    // The position contains no blank, so cutting at the last one keeps any blanks inside the
    // value.
    for (const std::string& line : lines)
        out.push_back(line.substr(0, line.rfind(' ')));
    return out;
}
