/*
 * Turns a macro body into a list of text and argument pieces once, at construction, then builds
 * each call by walking that list. The constructor joins continued lines, locates the parameters
 * and cuts the text around them. A call first adds up the pieces' sizes, then appends them, so
 * expanded_size and expand of a piece must agree.
 */
#include "Tree/MacrosLexer.h"

#include "Base/Error.h"
#include "Base/Trace.h"

#include <algorithm>
#include <iostream>
#include <limits>

void MacroText::show(std::ostream& os) const {
    os << text;
}

void MacroText::expand(const std::vector<std::string>&, std::string& out) const {
    out += text;
}

void MacroArg::show(std::ostream& os) const {
    os << "$arg" << index + 1;
}

void MacroArg::expand(const std::vector<std::string>& args, std::string& out) const {
    // An index without an argument appends nothing, matching the 0 that expanded_size gives for
    // it.
    if (index >= 0 && static_cast<std::size_t>(index) < args.size()) out += args[index];
}

namespace {

struct Occurrence {
    std::size_t begin, end;
    int param;
};

// Replacing the backslash in place keeps the text's length and its line count.
std::string join_continued_lines(const std::string& body) {
    std::string text = body;
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '\\' && text[i + 1] == '\n') text[i] = ' ';
    return text;
}

std::vector<Occurrence> find_parameters(const std::string& text,
                                        const std::vector<std::string>& params) {
    std::vector<Occurrence> found;
    for (std::size_t p = 0; p < params.size(); ++p) {
        const std::string& param = params[p];
        // An empty name would match without advancing, and the search below would never end.
        if (param.empty()) continue;
        for (std::size_t at = text.find(param); at != std::string::npos;
             at = text.find(param, at + param.size()))
            found.push_back({at, at + param.size(), static_cast<int>(p)});
    }
    // Where "$x" and "$xy" both start, the longer parameter is the one meant.
    std::sort(found.begin(), found.end(), [](const Occurrence& a, const Occurrence& b) {
        return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
    });
    // In "a$xy", $x covers 1 to 3 and $xy 1 to 4. The longer sorts first and is kept; $x begins
    // before 4 and is dropped, so the kept ranges never overlap.
    std::vector<Occurrence> kept;
    for (const Occurrence& o : found)
        if (kept.empty() || o.begin >= kept.back().end) kept.push_back(o);
    return kept;
}

} // namespace

Macro::Macro(std::string name, const std::vector<std::string>& params, const std::string& body)
    : name(std::move(name)), param_count(params.size()) {
    std::string text = join_continued_lines(body);
    std::size_t done = 0;
    // With parameter $x, the body "f $x g" becomes the text "f ", argument 0 and the text " g".
    for (const Occurrence& o : find_parameters(text, params)) {
        if (o.begin != 0) add_elem(std::make_unique<MacroText>(text.substr(done, o.begin - done)));
        add_elem(std::make_unique<MacroArg>(o.param));
        done = o.end;
    }
    // The tail is added even when empty, so a body without parameters is still one element.
    add_elem(std::make_unique<MacroText>(text.substr(done)));
}

// Takes ownership; the order of adding is the order of expansion.
void Macro::add_elem(std::unique_ptr<MacroElem> element) {
    elements.push_back(std::move(element));
}

std::string Macro::expand(const std::vector<std::string>& args, int line) const {
    if (args.size() != param_count) {
        // The arguments as the scanner cut them, which may span lines: the console keeps
        // the one-line report.
        {
            Trace::Protect lock;
            std::cerr << "Error: incorrect macro call '" << name << "' line " << line
                      << ": bad argument number (" << args.size() << " arguments, " << param_count
                      << " expected)" << std::endl;
            if (!args.empty()) {
                std::cerr << " actual arguments:" << std::endl;
                for (std::size_t i = 0; i < args.size(); ++i)
                    std::cerr << "    " << i << ": " << args[i] << std::endl;
            }
        }
        CORVALA_ERROR("Invalid macro call '%s' line %d: bad argument number %zu expected, got %zu",
                      name.c_str(), line, param_count, args.size());
        error_location(noloc);
        return "<<invalid macro call>>";
    }
    // Each argument may stand many times in the body: bound the result before building
    // it, so that a hostile score cannot exhaust memory through one call.
    std::size_t size = 0;
    // The sum is checked after each element, so it stops at the first one that passes the limit. A
    // 1 MiB argument used 16 times in an otherwise empty body just fits; a 17th use is refused.
    for (const auto& element : elements) {
        size += element->expanded_size(args);
        if (size > max_expansion_size) {
            CORVALA_ERROR("Invalid macro call '%s' line %d: expansion larger than %zu bytes",
                          name.c_str(), line, max_expansion_size);
            return std::string();
        }
    }
    std::string out;
    // The size is already exact, so appending needs no further allocation.
    out.reserve(size);
    for (const auto& element : elements)
        element->expand(args, out);
    return out;
}

// Unlike expand, this neither checks the argument count nor applies max_expansion_size; a missing
// argument counts as 0 bytes.
std::size_t Macro::expansion_size(const std::vector<std::string>& args) const {
    std::size_t size = 0;
    for (const auto& element : elements) {
        const std::size_t more = element->expanded_size(args);
        // Comparing with the room left avoids an addition that could wrap.
        if (more > std::numeric_limits<std::size_t>::max() - size)
            return std::numeric_limits<std::size_t>::max();
        size += more;
    }
    return size;
}

void Macro::show(std::ostream& os) const {
    // Parameter names are not kept, so both header and body use numbered ones: a macro @f with two
    // parameters starts "@macro_def @f($arg1, $arg2) {".
    os << "@macro_def " << name << "(";
    for (std::size_t i = 0; i < param_count; ++i)
        os << (i ? ", " : "") << "$arg" << i + 1;
    os << ") {";
    for (const auto& element : elements)
        element->show(os);
    os << std::endl << "}" << std::endl;
}
