#include "Parser/scanner.h"

#include "Base/Error.h"
#include "Base/FileAccess.h"
#include "Base/TextUtils.h"
#include "Parser/keywords.h"
#include "Parser/parsedriver.h"

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <sstream>
#include <system_error>

namespace {

const std::string& string_input_name() {
    static const std::string name = "<parse from string>";
    return name;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Inputs

Scanner::Input::Input(Scanner* scanner, bool is_file, std::string name, const yy::location& entry)
    : scanner(scanner), is_file(is_file), name(std::move(name)), entry_location(entry) {}

Scanner::Input::~Input() {
    if (buffer) scanner->yy_delete_buffer(buffer);
    if (fd >= 0) ::close(fd);
}

void Scanner::Input::show() const {
    char line[REPORT_BUFFER_SIZE];
    std::snprintf(line, sizeof line, "\t %s '%s' : %s", is_file ? "in file" : "from macro",
                  name.c_str(), scanner->driver->loc2string(entry_location).c_str());
    scanner->driver->post_message(line);
}

int Scanner::Input::read(char* buf, int max_size) {
    if (max_size <= 0) return 0;
    std::size_t room = static_cast<std::size_t>(max_size);
    if (cap != 0) {
        room = std::min(room, cap);
        if (cap < (std::size_t(1) << 30)) cap *= 2;
    }
    while (!pending.empty()) {
        Segment& top = pending.back();
        if (top.pos == top.text.size()) {
            pending.pop_back();
            continue;
        }
        std::size_t n = std::min(room, top.text.size() - top.pos);
        std::memcpy(buf, top.text.data() + top.pos, n);
        top.pos += n;
        return static_cast<int>(n);
    }
    if (is_file) {
        if (fd < 0) return 0;
        for (;;) {
            ssize_t n = ::read(fd, buf, room);
            if (n >= 0) return static_cast<int>(n);
            if (errno != EINTR) return -errno;
        }
    }
    std::size_t n = std::min(room, source.size() - source_pos);
    std::memcpy(buf, source.data() + source_pos, n);
    source_pos += n;
    return static_cast<int>(n);
}

// ---------------------------------------------------------------------------------------
// Construction

Scanner::Scanner(ParseDriver* driver, const std::string& path, bool ignore_include_errors,
                 Syntax syntax)
    : macros(driver->macros), ignore_include_errors(ignore_include_errors), driver(driver),
      syntax_(syntax) {
    update_switches();
    set_debug(driver->trace_scanning ? 1 : 0);
    yylineno = 1;
    errors_at_start_ = driver->errors;
    max_errors = ParseDriver::max_errors;
    usable_ = begin_include_file(path);
}

Scanner::Scanner(const std::string& text, ParseDriver* driver, Syntax syntax)
    : macros(driver->macros), ignore_include_errors(false), driver(driver), syntax_(syntax) {
    update_switches();
    set_debug(driver->trace_scanning ? 1 : 0);
    yylineno = 1;
    errors_at_start_ = driver->errors;
    max_errors = ParseDriver::max_errors;
    if (nesting_check())
        enter_string(string_input_name(), text, string_input_name(), false);
    else
        usable_ = false;
}

Scanner::~Scanner() {
    // The inputs own the lexer's buffers: release them before the lexer goes.
    inputs.clear();
}

// The lexer's own failures (no memory for a buffer, an inconsistency of the matcher)
// must not end the host process: they end this parse, which then fails.
void Scanner::LexerError(const char* msg) {
    throw Failure(msg ? msg : "lexer error");
}

int Scanner::LexerInput(char* buf, int max_size) {
    if (inputs.empty()) return 0;
    Input& input = *inputs.front();
    int n = input.read(buf, max_size);
    if (n >= 0) return n;
    // A read error ends this input like its end would, and fails the load.
    std::string message = "unable to read file '" + input.name + "': " + system_text(-n);
    if (location)
        driver->error(*location, message);
    else
        CORVALA_ERROR("%s", message.c_str());
    set_ok(false);
    ::close(input.fd);
    input.fd = -1;
    return 0;
}

// ---------------------------------------------------------------------------------------
// The input stack

// Past the limit the parse ends: the load has failed, and going on would let a macro
// that calls itself several times run for a time exponential in the limit.
bool Scanner::nesting_check() {
    if (nesting >= 2 * max_inputs) {
        driver->trace_line("Error: too much inclusion or too much nested macro calls");
        driver->trace_line("current limit is " + std::to_string(nesting + 1));
        CORVALA_ERROR("%s", "Too much inclusion or too much nested macro calls: abort");
        // Sixteen inputs deep, the trace is a block of its own: it goes beside the copy
        // above, not to the console.
        std::ostringstream trace;
        localisation(trace);
        std::string lines = trace.str();
        if (!lines.empty() && lines.back() == '\n') lines.pop_back();
        driver->trace_line(lines);
        set_ok(false);
        return false;
    }
    return true;
}

void Scanner::push_input(std::unique_ptr<Input> input, std::string_view text) {
    if (input->is_file) {
        input->buffer = yy_create_buffer(yyin, file_buffer_size);
    } else {
        // A string or an expansion is copied once, straight into a buffer of its size,
        // which grows for a long token like any buffer; a call of a few words then costs
        // no full file buffer.
        if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2)) {
            CORVALA_ERROR("'%s' is too large to be read (%zu bytes)", input->name.c_str(),
                          text.size());
            set_ok(false);
            text = {};
        }
        input->buffer = yy_create_buffer(yyin, std::max(static_cast<int>(text.size()), 64));
        fill_buffer(input->buffer, text);
    }
    yy_buffer_state* buffer = input->buffer;
    if (input->is_macro) {
        ++macro_depth_;
        in_expansion_ = true;
    }
    inputs.push_front(std::move(input));
    nesting += 2;
    yylineno = 1;
    yy_switch_to_buffer(buffer);
}

// Saves where the scanner stands as the entry of a new input and moves the location to
// the start of that input.
static yy::location enter_location(yy::location* location, const std::string& name) {
    const std::string* file = uniq(name);
    if (!location) return yy::location(file, 1, 1);
    location->step();
    yy::location entry = *location;
    location->initialize(file, 1, 1);
    return entry;
}

void Scanner::enter_string(const std::string& name, const std::string& source,
                           const std::string& text, bool is_macro) {
    auto input = std::make_unique<Input>(this, false, name, enter_location(location, name));
    input->is_macro = is_macro;
    input->text = text;
    push_input(std::move(input), source);
}

namespace {

// Decided on the file actually opened, so that links and ".." lead nowhere else.
bool inside_folder(int fd, const std::string& root) {
    std::error_code ec;
    std::filesystem::path opened =
        std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (ec) return false;
    const std::string text = opened.string();
    return text.size() > root.size() && text.compare(0, root.size(), root) == 0 &&
           (root == "/" || text[root.size()] == '/');
}

} // namespace

bool Scanner::begin_include_file(const std::string& name) {
    std::string path = name;
    if (!path.empty() && (path[0] == '"' || path[0] == '\''))
        path = path.size() >= 2 ? path.substr(1, path.size() - 2) : std::string();
    std::string why;
    int fd = open_regular_file(path, why);
    if (fd < 0) {
        std::string full = driver->GetFullFilePath(name);
        if (!full.empty()) {
            path = full;
            fd = open_regular_file(path, why);
        }
    }
    if (fd < 0) {
        if (ignore_include_errors) {
            driver->post_message("ignore include file '" + path + "'");
            return true;
        }
        CORVALA_ERROR("unable to include file '%s': %s", path.c_str(), why.c_str());
        set_ok(false);
        return false;
    }
    if (!driver->include_root.empty() && !inside_folder(fd, driver->include_root)) {
        ::close(fd);
        CORVALA_ERROR("unable to include file '%s': outside the folder of the loaded score",
                      path.c_str());
        set_ok(false);
        return false;
    }
    if (!nesting_check()) {
        ::close(fd);
        throw Stop();
    }
    if (entered_inputs_ >= max_entered_inputs) ::close(fd);
    count_entered_input("file", path);
    driver->add_included(path);
    auto input = std::make_unique<Input>(this, true, path, enter_location(location, path));
    input->fd = fd;
    push_input(std::move(input));
    return true;
}

bool Scanner::end_of_input() {
    std::unique_ptr<Input> ended = std::move(inputs.front());
    inputs.pop_front();
    nesting -= 2;
    if (ended->is_macro) in_expansion_ = --macro_depth_ > 0;
    if (!inputs.empty()) {
        if (location) *location = ended->entry_location;
        yylineno = ended->entry_location.end.line;
        yy_switch_to_buffer(inputs.front()->buffer);
        return false;
    }
    if (debug()) driver->trace_line("************************************** lexer end of input");
    return true;
}

void Scanner::localisation() {
    driver->post_message("line: " + std::to_string(yylineno));
    for (const auto& input : inputs)
        input->show();
}

void Scanner::localisation(std::ostream& os) {
    os << "line: " << yylineno << std::endl;
    for (const auto& input : inputs) {
        os << '\t' << (input->is_file ? "in file '" : "from macro '") << input->name << "' (line ";
        print_location(os, input->entry_location);
        os << ")" << std::endl;
    }
}

// ---------------------------------------------------------------------------------------
// Macros

void Scanner::add_param(const std::string& name) {
    params.push_back(name);
}

void Scanner::define_macro(const std::string& name, const std::string& body) {
    (*macros)[name] = std::make_unique<Macro>(name, params, body);
    params.clear();
}

int Scanner::begin_macro_call(std::string word) {
    if (word.empty()) return 0;
    if (word.back() == '(') word.pop_back();
    if (debug()) driver->trace_line("------ look for macro: " + word);
    auto found = macros->find(word);
    if (found == macros->end()) return 0;
    if (!pending_macro.empty() || arg_depth > 0) {
        // Reported once per pair of names: a failed call repeated in a loop of macros
        // would repeat the same report as often.
        if (bad_calls_reported_.insert(pending_macro + '\n' + word).second)
            CORVALA_ERROR("bad macro call line %d: '%s' and '%s'", yylineno, pending_macro.c_str(),
                          word.c_str());
        set_ok(false);
    }
    reset_macro_call();
    pending_macro = word;
    return found->second->param_count == 0 ? 1 : 2;
}

void Scanner::expand_macro() {
    auto found = macros->find(pending_macro);
    if (found == macros->end()) {
        CORVALA_INTERNAL_ERROR();
        reset_macro_call();
        return;
    }
    // A call that would pass the load's expansion budget is refused before its text is
    // made: one call may ask for many megabytes.
    const Macro& macro = *found->second;
    if (args.size() == macro.param_count &&
        macro.expansion_size(args) >
            max_total_expansion - std::min(expanded_bytes_, max_total_expansion))
        report_expansion_budget(pending_macro);
    std::string expansion = macro.expand(args, yylineno);
    std::string name = pending_macro;
    if (expansion.empty()) {
        // The load has failed; the call stays pending. A fan-out of such calls would
        // otherwise spin for minutes and flood the console: the trace is posted once per
        // macro, and failed calls count against the load's work budget like entered ones.
        if (failed_macros_.insert(name).second) localisation();
        set_ok(false);
        count_entered_input("macro", name);
        return;
    }
    reset_macro_call();
    if (!nesting_check()) throw Stop();
    // Nested calls can multiply the text at each level: bound the whole.
    expanded_bytes_ += expansion.size();
    if (expanded_bytes_ > max_total_expansion) report_expansion_budget(name);
    count_entered_input("macro", name);
    enter_string(name, expansion, expansion, true);
}

void Scanner::report_expansion_budget(const std::string& name) {
    CORVALA_ERROR("Too much macro expansion (more than %zu bytes): abort at macro '%s'",
                  max_total_expansion, name.c_str());
    localisation();
    set_ok(false);
    throw Stop();
}

void Scanner::count_entered_input(const char* kind, const std::string& name) {
    if (++entered_inputs_ <= max_entered_inputs) return;
    CORVALA_ERROR("Too many inclusions and macro expansions in one load (more than %zu): "
                  "abort at %s '%s'",
                  max_entered_inputs, kind, name.c_str());
    localisation();
    set_ok(false);
    throw Stop();
}

std::string Scanner::innermost_macro() const {
    for (const auto& input : inputs)
        if (input->is_macro) return input->name;
    return std::string();
}

void Scanner::macro_budget_exceeded(const char* what) {
    CORVALA_ERROR("Too much work from macros in one load (more than %zu %s): abort in macro '%s'",
                  max_macro_matches, what, innermost_macro().c_str());
    localisation();
    set_ok(false);
    throw Stop();
}

namespace {

std::string trim_spaces(const std::string& text) {
    std::size_t b = text.find_first_not_of(' ');
    if (b == std::string::npos) return std::string();
    return text.substr(b, text.find_last_not_of(' ') - b + 1);
}

} // namespace

void Scanner::comma() {
    if (arg_depth > 0) {
        current_arg += ',';
        return;
    }
    args.push_back(trim_spaces(current_arg));
    current_arg.clear();
}

bool Scanner::close_par() {
    if (arg_depth > 0) {
        --arg_depth;
        current_arg += ')';
        return false;
    }
    args.push_back(trim_spaces(current_arg));
    current_arg.clear();
    return true;
}

void Scanner::reset_macro_definition() {
    def_macro_name.clear();
    params.clear();
    body_text.clear();
    body_depth = 0;
}

void Scanner::reset_macro_call() {
    pending_macro.clear();
    args.clear();
    current_arg.clear();
    arg_depth = 0;
}

// ---------------------------------------------------------------------------------------
// Token values

void Scanner::set_text(std::string_view text) {
    value->emplace<const std::string*>(uniq(text));
}

void Scanner::set_owned(std::string text) {
    value->emplace<std::string>(std::move(text));
}

void Scanner::set_quoted(std::string_view quoted) {
    // Most strings hold neither an escape nor a typographic quote (its warning): their
    // value is what stands between the quotes, stored without a copy first.
    const std::string_view inner = quoted.substr(1, quoted.size() - 2);
    if (inner.find_first_of("\\\xE2") == std::string_view::npos)
        set_text(inner);
    else
        set_text(normalize_string(std::string(quoted)));
}

int Scanner::keyword_token(int token, std::string_view text) {
    switch (token_value(token)) {
    case TokenValue::text:
        set_text(text);
        break;
    case TokenValue::none:
        break;
    default:
        CORVALA_INTERNAL_ERROR();
        break;
    }
    return token;
}

void Scanner::invalid_character(const char* format, char c) {
    char message[128];
    std::snprintf(message, sizeof message, format, static_cast<int>(static_cast<signed char>(c)),
                  c);
    driver->error(*location, message);
    localisation();
    check_error_budget();
}

void Scanner::check_error_budget() {
    // A binary file read by mistake holds an error at nearly every byte: once the load has
    // failed past its budget, more reports would only bury the first ones.
    if (driver->errors <= errors_at_start_ || driver->errors - errors_at_start_ <= max_errors)
        return;
    CORVALA_ERROR("Too many errors in one load (more than %u): abort", max_errors);
    set_ok(false);
    throw Stop();
}

std::int64_t Scanner::read_integer(std::string_view digits, bool report_range) {
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    std::int64_t n = 0;
    if (digits.size() <= 18) {
        // Eighteen digits stay below the largest value: no test a digit.
        for (const char c : digits)
            n = n * 10 + (c - '0');
    } else {
        for (const char c : digits) {
            const int d = c - '0';
            // Below a tenth of the largest value no digit can overflow: no division then.
            if (n < max / 10)
                n = n * 10 + d;
            else
                n = n > (max - d) / 10 ? max : n * 10 + d;
        }
    }
    if (report_range && n >= std::numeric_limits<std::int32_t>::max()) {
        driver->error(*location, "integer is out of range");
        check_error_budget();
    }
    return n;
}

// Decimal conversion that ignores the process locale. Out of range, the result is what
// the usual conversion gives: an infinity for a huge value, zero for a tiny one.
double Scanner::read_double(const char* text) {
    // Digits with at most one point and no exponent, at most 2^53 without the point and
    // at most 22 places after it: the value is that whole number divided by a power of
    // ten, both exact in a double, and one division rounds as the full conversion does.
    static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    std::uint64_t whole = 0;
    int digits = 0, places = -1;
    const char* q = text;
    for (;; ++q) {
        if (*q >= '0' && *q <= '9') {
            whole = whole * 10 + static_cast<std::uint64_t>(*q - '0');
            if (places >= 0) ++places;
            if (++digits > 19) break;
        } else if (*q == '.' && places < 0) {
            places = 0;
        } else {
            break;
        }
    }
    if (*q == '\0' && digits > 0 && digits <= 19 && whole <= (std::uint64_t(1) << 53) &&
        places <= 22)
        return static_cast<double>(whole) / powers[places < 0 ? 0 : places];
    const char* end = text + std::strlen(text);
    double result = 0;
    if (std::from_chars(text, end, result).ec != std::errc::result_out_of_range) return result;
    bool negative = *text == '-';
    const char* p = negative ? text + 1 : text;
    const char* int_begin = p;
    while (p < end && *p >= '0' && *p <= '9')
        ++p;
    const char* int_end = p;
    // The decimal exponent of the first significant digit decides the side.
    long lead = 0;
    const char* first = std::find_if(int_begin, int_end, [](char c) { return c != '0'; });
    if (first != int_end) {
        lead = int_end - first - 1;
    } else if (p < end && *p == '.') {
        const char* frac = ++p;
        while (p < end && *p == '0')
            ++p;
        lead = -(p - frac + 1);
        while (p < end && *p >= '0' && *p <= '9')
            ++p;
    }
    long exponent = 0;
    if (p < end && *p == '.') ++p;
    while (p < end && *p >= '0' && *p <= '9')
        ++p;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool minus = p < end && *p == '-';
        if (p < end && (*p == '-' || *p == '+')) ++p;
        // A huge exponent saturates: either way the side is known.
        if (std::from_chars(p, end, exponent).ec == std::errc::result_out_of_range)
            exponent = std::numeric_limits<int>::max();
        if (minus) exponent = -exponent;
    }
    double value = lead + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -value : value;
}
