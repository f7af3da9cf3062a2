// JSON, XML and whole text files, the bach export of the score, and names back to values.
#include "Base/Error.h"
#include "Base/FileAccess.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Libraries/CollectionsSupport.h"
#include "Exp/Libraries/Function_system.h"
#include "Parser/parsedriver.h"
#include "Tree/Proc.h"
#include "Tree/Score.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The largest file "@read_file" reads: 16 MB.
constexpr size_t read_file_cap = size_t{16} << 20;

// Each read gets a driver of its own: the instance's, which loads scores, is not touched.
Value read_value(ScoreEnvironment* env, const std::string& text, bool is_file, bool json) {
    // `is_file` tells whether `text` is a path or the content itself. Without an environment the
    // driver gets a null core.
    ParseDriver driver;
    driver.core = env ? env->core() : nullptr;
    return json ? driver.parse_json(text, is_file) : driver.parse_xml(text, is_file);
}

} // namespace

StringJson::StringJson(ScoreEnvironment* env) : PredefinedFunction(env, "@json_string", 1, false) {}

Value StringJson::apply(_param_t& args) const {
    if (bad_arg_number(args.size())) return Value();
    // The function works both ways: text is parsed as JSON into a value, and anything else is
    // printed as JSON. A String is therefore always read, never quoted.
    if (args[0]->is<StringValue>() || args[0]->is<SymbValue>())
        return read_value(env, args[0]->get_ustring(), false, true);
    std::ostringstream os;
    args[0]->showJson(os);
    return string_value(os.str());
}

ReadJson::ReadJson(ScoreEnvironment* env) : PredefinedFunction(env, "@json_read", 1, false) {}

Value ReadJson::apply(_param_t& args) const {
    // The count is tested first: the || stops there, so args[0] is not touched when there is no
    // argument.
    if (bad_arg_number(args.size()) || bad_arg_type<StringOrSymb>(args[0], 1)) return Value();
    return read_value(env, args[0]->get_ustring(), true, true);
}

WriteJson::WriteJson(ScoreEnvironment* env) : PredefinedFunction(env, "@json_write", 2, false) {}

// A write that fails after the open (a full disk, a lost device) is reported: a score
// must not believe its data is saved when it is not.
Value WriteJson::apply(_param_t& args) const {
    if (bad_arg_number(args.size()) || bad_arg_type<StringOrSymb>(args[0], 1)) return Value();
    if (bad_arg_type(MapName::tag, args[1], 1, "")) return Value();
    const std::string path = args[0]->get_ustring();
    std::string why;
    // The file is opened before the map is printed, so a path that is refused costs no rendering.
    const int fd = open_regular_file_for_writing(path, why);
    if (fd < 0) {
        CORVALA_ERROR("%s: unable to open file `%s' : %s", name().c_str(), path.c_str(),
                      why.c_str());
        return Value();
    }
    std::ostringstream os;
    // 17 significant digits are enough to read a double back unchanged. The stream's default of 6
    // would print 0.123456789 as 0.123457.
    os.precision(17);
    args[1]->showJson(os);
    if (!write_all(fd, os.str(), why)) {
        // Closed without passing `why`, so that the report below gives the reason of the failed
        // write.
        close_file(fd);
        CORVALA_ERROR("%s: unable to write file `%s' : %s", name().c_str(), path.c_str(),
                      why.c_str());
        return Value();
    }
    // Some file systems report a failed write only at the close, so success is not known before
    // this call.
    if (!close_file(fd, &why)) {
        CORVALA_ERROR("%s: unable to write file `%s' : %s", name().c_str(), path.c_str(),
                      why.c_str());
        return Value();
    }
    // Reached only when the open, the write and the close have all succeeded; each failure answers
    // an empty value instead.
    return BoolValue(true);
}

StringXml::StringXml(ScoreEnvironment* env) : PredefinedFunction(env, "@xml_string", 1, false) {}

Value StringXml::apply(_param_t& args) const {
    if (bad_arg_number(args.size())) return Value();
    if (bad_arg_type(StringName::tag, args[0], 0, "")) return Value();
    // The first false means that the argument is the XML text and not a path, the second selects
    // XML over JSON.
    return read_value(env, args[0]->get_ustring(), false, false);
}

ReadXml::ReadXml(ScoreEnvironment* env) : PredefinedFunction(env, "@xml_read", 1, false) {}

Value ReadXml::apply(_param_t& args) const {
    if (bad_arg_number(args.size()) || bad_arg_type<StringOrSymb>(args[0], 1)) return Value();
    return read_value(env, args[0]->get_ustring(), true, false);
}

ReadString::ReadString(ScoreEnvironment* env) : PredefinedFunction(env, "@read_file", 1, false) {}

Value ReadString::apply(_param_t& args) const {
    if (bad_arg_number(args.size()) || bad_arg_type<StringOrSymb>(args[0], 1)) return Value();
    const std::string path = args[0]->get_ustring();
    std::string why;
    const int fd = open_regular_file(path, why);
    if (fd < 0) {
        CORVALA_ERROR("@read_file: cannot open '%s'", path.c_str());
        return Value();
    }
    // The file is read on the score's thread, into one string: a file past the cap is
    // refused rather than holding up the performance or exhausting the memory. The size is
    // checked while reading too, as a file may grow or not tell its size.
    struct stat st {};
    // The cap is 16777216 bytes, and a file of exactly that size is accepted. When fstat fails,
    // the test in the loop is the one that decides.
    bool too_large = ::fstat(fd, &st) == 0 && st.st_size > static_cast<off_t>(read_file_cap);
    std::string text;
    bool failed = false;
    char chunk[1 << 16];
    while (!too_large && !failed) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        // A signal interrupted the call before anything was read: the same read is made again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Taken at once, since the close after the loop may change errno.
            why = system_text(errno);
            failed = true;
        } else if (n == 0) {
            break;
        } else if (text.size() + static_cast<size_t>(n) > read_file_cap) {
            // Tested before the append, so the string never grows past the cap. After 256 full
            // chunks of 65536 bytes it is exactly full: an end of file then succeeds, while one
            // more byte refuses the file.
            too_large = true;
        } else {
            text.append(chunk, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    // A refused or failed read drops what was already gathered; the score never gets part of a
    // file.
    if (too_large) {
        CORVALA_ERROR("@read_file: '%s' is larger than %zu bytes and is not read", path.c_str(),
                      read_file_cap);
        return Value();
    }
    if (failed) {
        CORVALA_ERROR("@read_file: cannot read '%s': %s", path.c_str(), why.c_str());
        return Value();
    }
    return string_value(std::move(text));
}

BachScore::BachScore(ScoreEnvironment* env) : PredefinedFunction(env, "@bach_score", 0, false) {}

Value BachScore::apply(_param_t& args) const {
    if (bad_arg_number(args.size())) return Value();
    // Without an environment, a core or a score the answer is an empty value, with no report.
    const Score* score = env && env->core() ? score_from(env->core()) : nullptr;
    if (!score) return Value();
    std::vector<std::string> lines;
    // The score appends its export line by line, and the tab keeps that order with one String for
    // each line.
    score->bach_score(lines);
    data_tab_t out;
    for (const std::string& line : lines)
        out.push_back(string_value(line));
    return new_tab(std::move(out));
}

String2Proc::String2Proc(ScoreEnvironment* env)
    : PredefinedFunction(env, "@string2proc", 1, false) {}

Value String2Proc::apply(_param_t& args) const {
    if (bad_arg_number(args.size())) return Value();
    if (!args[0]->is<StringValue>() && !args[0]->is<SymbValue>()) {
        CORVALA_ERROR("@string2proc: string expected, got: %s [sf1b]", args[0]->kindname());
        return Value();
    }
    std::string text = args[0]->get_ustring();
    // Also protects the next line, which looks at the first character.
    if (text.empty() || !env) return Value();
    // "P" becomes "::P"; a name that already begins with a colon is kept as written.
    if (text[0] != ':') text = "::" + text;
    if (!env->get_proc(text)) return Value();
    // The value is built from the environment and the identifier of the name, not from the pointer
    // just found: the lookup only makes sure that the process is known at this moment.
    return ProcValue(proc_t{env, unique_id(text)});
}

String2Fun::String2Fun(ScoreEnvironment* env) : PredefinedFunction(env, "@string2fun", 1, false) {}

Value String2Fun::apply(_param_t& args) const {
    if (bad_arg_number(args.size()) || bad_arg_type<StringOrSymb>(args[0], 1)) return Value();
    std::string text = args[0]->get_ustring();
    if (text.empty() || !env) return Value();
    // The at sign is optional in the argument: "sin" and "@sin" look up the same function.
    if (text[0] != '@') text = "@" + text;
    const FunctionDefinition* f = env->get_function(text);
    // An unknown name gives an empty value without a report, so a score can use the call to test
    // whether a function exists.
    if (!f) return Value();
    return FctValue(f);
}

String2Obj::String2Obj(ScoreEnvironment* env) : PredefinedFunction(env, "@string2obj", 1, false) {}

Value String2Obj::apply(_param_t& args) const {
    if (bad_arg_number(args.size()) || bad_arg_type<StringOrSymb>(args[0], 1)) return Value();
    std::string text = args[0]->get_ustring();
    if (text.empty() || !env) return Value();
    if (text[0] != 'o') text = "obj::" + text;
    if (!env->get_proc(text)) return Value();
    // Objects are looked up among the processes, so the answer is a Proc value like that of
    // "@string2proc".
    return ProcValue(proc_t{env, unique_id(text)});
}
