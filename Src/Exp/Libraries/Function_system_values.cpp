// Values kept between performances as score text: "@savevalue"/"@loadvalue" for one value,
// "@dumpvar"/"@loadvar" for named variables.
//
// Writing runs on a detached worker so that an instant never waits for the disk; the
// worker owns a deep copy of the arguments and names its object only by report number,
// so an object freed meanwhile is never touched. Reading accepts data only: each
// statement must assign a variable a value known without running anything (a literal,
// or what folds to one); nothing in a data file is fired.
#include "Base/Error.h"
#include "Base/FileAccess.h"
#include "Base/ThreadStart.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Expressions/Assignment.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Libraries/CollectionsSupport.h"
#include "Exp/Libraries/Function_system.h"
#include "Exp/Maps/InterpolationType.h"
#include "Exp/Values/LiteralCompounds.h"
#include "Parser/parsedriver.h"
#include "Tree/Actions/Assignments.h"
#include "Tree/Actions/AtomicSequence.h"
#include "Tree/Actions/Group.h"
#include "Tree/Event.h"
#include "Tree/Score.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <set>
#include <sstream>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

const std::string LoadValue::exchangevar = "$___save_then_load_value____system_dummy_variable___";

namespace {

std::vector<Value> deep_copies(const _param_t& args) {
    std::vector<Value> out;
    out.reserve(args.size());
    for (size_t i = 0; i < args.size(); ++i)
        out.push_back(args[i]->deep_copy());
    return out;
}

// One assignment line as the readers read it back: maps, floats and tabs in the forms that
// read back to the same value.
std::string assignment_line(const std::string& name, const Value& v) {
    LiteralCompounds literal;
    std::ostringstream os;
    os.precision(17);
    os << name << " := " << v->show() << '\n';
    return os.str();
}

// The mode a file created the ordinary way gets: 0666 less the process's umask, read
// without changing it (another thread may be creating files meanwhile).
mode_t ordinary_file_mode() {
    mode_t mask = 022;
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "Umask:", 6) == 0) {
                mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
                break;
            }
        std::fclose(f);
    }
    return 0666 & ~mask;
}

} // namespace

ReplacingFile::~ReplacingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

bool ReplacingFile::open(const std::string& path, std::string& why) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        why = "not a regular file";
        return false;
    }
    std::string name = path + ".XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        why = system_text(errno);
        return false;
    }
    // Readable as a file written in place would be: what replaces a file keeps its mode.
    const bool replaces = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    (void)::fchmod(fd, replaces ? (st.st_mode & 07777) : ordinary_file_mode());
    fd_ = fd;
    temp_ = name;
    path_ = path;
    return true;
}

bool ReplacingFile::commit(const std::string& text, std::string& why) {
    if (fd_ < 0) {
        why = "no file open";
        return false;
    }
    bool ok = write_all(fd_, text, why);
    if (ok && ::fsync(fd_) != 0) {
        why = system_text(errno);
        ok = false;
    }
    const int fd = fd_;
    fd_ = -1;
    std::string close_why;
    if (!close_file(fd, &close_why) && ok) {
        why = close_why;
        ok = false;
    }
    if (ok && ::rename(temp_.c_str(), path_.c_str()) != 0) {
        why = system_text(errno);
        ok = false;
    }
    if (ok) temp_.clear(); // renamed: nothing left to remove
    return ok;
}

namespace {

bool start_worker(const char* what, std::uint64_t owner, std::function<void()> body) {
    if (start_library_writer(what, owner, std::move(body))) return true;
    CORVALA_ERROR("%s: unable to start the writing thread", what);
    return false;
}

// Reading a file as a score would define what it holds in the running object (functions,
// external functions, processes) before anything could be checked. A data file is first
// read word by word: variables, ":=", numbers, strings, the brackets and commas of tabs
// and maps, signs, and the words of the written values. Anything else refuses it, and
// nothing of it is parsed. The variables it assigns are named in `assigned`.
bool only_data(const std::string& text, std::vector<std::string>& assigned) {
    static const char* const words[] = {"tab", "map", "nim", "true", "false"};
    const auto value_word = [](const std::string& word) {
        for (const char* w : words)
            if (strcasecmp(w, word.c_str()) == 0) return true;
        // The interpolation of a map's segments.
        return interpol_type_table().count(word.c_str()) != 0;
    };
    const auto word_char = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    };
    std::string last_variable;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i;
            continue;
        }
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
            if (i >= text.size()) return false;
            ++i;
        } else if (c == '$') {
            size_t end = i + 1;
            while (end < text.size() && word_char(text[end]))
                ++end;
            if (end == i + 1) return false;
            last_variable = text.substr(i, end - i);
            i = end;
            continue;
        } else if (c == ':' && i + 1 < text.size() && text[i + 1] == '=') {
            if (last_variable.empty()) return false;
            assigned.push_back(last_variable);
            i += 2;
        } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
            while (i < text.size() &&
                   (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.'))
                ++i;
            if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
                ++i;
                if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
                if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
                    return false;
                while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
                    ++i;
            }
            if (i < text.size() && word_char(text[i])) return false;
        } else if (c != '\0' && std::strchr("[](){},+-", c)) {
            ++i;
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t end = i;
            while (end < text.size() && word_char(text[end]))
                ++end;
            if (!value_word(text.substr(i, end - i))) return false;
            i = end;
        } else {
            return false;
        }
        last_variable.clear();
    }
    return true;
}

// The statements of a data file: the assignments attached to its start, in order.
struct DataFile {
    std::unique_ptr<Score> score;
    std::vector<const Action*> statements;
    bool holds_events = false;
    bool not_data = false;             // refused before parsing: it holds more than data
    std::vector<std::string> assigned; // the variables it assigns
    std::set<std::string> existing;    // those the object had before it was read
};

DataFile read_data_file(corvala_core* core, const std::string& path, bool& parsed) {
    DataFile file;
    std::vector<uint8_t> bytes;
    std::string why;
    parsed = false;
    if (!read_regular_file(path, bytes, why)) return file;
    const std::string text(bytes.begin(), bytes.end());
    if (!only_data(text, file.assigned)) {
        file.not_data = true;
        parsed = true;
        return file;
    }
    // What the object knew before the file was read, which parsing it declares.
    if (ScoreEnvironment* env = env_from(core))
        for (const std::string& name : file.assigned)
            if (env->frame().is_defined_var(name)) file.existing.insert(name);
    // A driver of its own, reading text: the instance's loaded score, tracks and rules stay.
    ParseDriver driver;
    driver.core = core;
    file.score = driver.parse_string(text);
    if (!file.score) return file;
    parsed = true;
    const auto& events = file.score->events();
    file.holds_events = events.size() > 1;
    const Action* top = events.empty() ? nullptr : events[0]->action();
    std::deque<const Action*> pending{top};
    while (!pending.empty()) {
        const Action* a = pending.front();
        pending.pop_front();
        if (!a) continue;
        const auto* group = dynamic_cast<const Gfwd*>(a);
        if (const_cast<Action*>(a)->is_atomic_sequence()) {
            pending.insert(pending.begin(), group->children.begin(), group->children.end());
            continue;
        }
        if (group && group->top_level) {
            pending.insert(pending.begin(), group->written_body().begin(),
                           group->written_body().end());
            continue;
        }
        file.statements.push_back(a);
    }
    return file;
}

// Constants and the tab, map and map-literal forms built of them (a sign included): what
// the writers write, and nothing that reads a variable or calls a function.
bool is_literal(const Expression* e) {
    if (!e) return true;
    switch (e->kind()) {
    case ExprKind::Value:
    case ExprKind::ScoreConstant:
    case ExprKind::Unary:
    case ExprKind::TabDefinition:
    case ExprKind::MapDefinition:
    case ExprKind::NimDefinition: {
        bool literal = true;
        e->for_each_child(Expression::ConstChildVisitor(
            [&literal](const Expression* child) { literal = literal && is_literal(child); }));
        return literal;
    }
    default:
        return false;
    }
}

// The variable and the value of a data statement; false when it is not one.
bool data_assignment(const Action* a, const Var*& var, Value& value) {
    const Var* target = nullptr;
    const Expression* source = nullptr;
    if (const auto* assignment = dynamic_cast<const AssignmentAction*>(a)) {
        target = assignment->var.get();
        source = assignment->value.get();
    } else if (const Expression* e = const_cast<Action*>(a)->is_simple_var_assignment();
               e && e->kind() == ExprKind::SimpleAssignment) {
        const auto* assignment = static_cast<const SimpleAssignment*>(e);
        target = assignment->target();
        source = assignment->get_value();
    }
    if (!target || !source || !is_literal(source)) return false;
    var = target;
    value = source->eval();
    return true;
}

} // namespace

SaveValue::SaveValue(ScoreEnvironment* env) : PredefinedFunction(env, "@savevalue", 2, false) {}

Value SaveValue::apply(_param_t& args) const {
    if (bad_arg_number(args.size())) return Value();
    if (bad_arg_type(StringName::tag, args[0], 0, "")) return Value();
    // The new file is made here, so that a folder that refuses it answers false at once;
    // only its writing is left to the worker.
    const std::string path = args[0]->get_ustring();
    auto file = std::make_shared<ReplacingFile>();
    std::string why;
    if (!file->open(path, why)) {
        CORVALA_ERROR("%s: unable to open file `%s' : %s [lsv7]", name().c_str(), path.c_str(),
                      why.c_str());
        return BoolValue(false);
    }
    const std::uint64_t context = calling_report_context();
    const bool started = start_worker(
        "@savevalue", context, [fname = name(), copy = deep_copies(args), file, context] {
            report_in_context(context, [&] { make_save(fname, copy, *file); });
        });
    return BoolValue(started);
}

void SaveValue::make_save(const std::string& fname, const std::vector<Value>& args,
                          ReplacingFile& file) {
    std::string why;
    if (!file.commit(assignment_line(LoadValue::exchangevar, args[1]), why))
        CORVALA_ERROR("%s: unable to write file `%s' : %s [lsv7]", fname.c_str(),
                      file.path().c_str(), why.c_str());
}

DumpVariable::DumpVariable(ScoreEnvironment* env)
    : PredefinedFunction(env, "@dumpvar", -1, false) {}

Value DumpVariable::apply(_param_t& args) const {
    if (args.size() % 2 == 0) {
        CORVALA_ERROR(
            "Bad arguments number in %s call (odd number expected, %zuu provided) [lsv15]",
            name().c_str(), args.size());
        return BoolValue(false);
    }
    if (!is_text(args[0])) {
        CORVALA_ERROR("Bad first argument in function call %s: must be a string, got a %s [lsv16]",
                      name().c_str(), args[0]->kindname());
        return BoolValue(false);
    }
    const std::uint64_t context = calling_report_context();
    const bool started =
        start_worker("@dumpvar", context, [fname = name(), copy = deep_copies(args), context] {
            report_in_context(context, [&] { make_save(fname, copy[0]->get_ustring(), copy); });
        });
    return BoolValue(started);
}

// A name must be a variable's ("$" and an identifier), so that the file reads back as
// plain assignments and never as code.
void DumpVariable::make_save(const std::string& fname, const std::string& file,
                             const std::vector<Value>& args) {
    std::string text;
    for (size_t i = 1; i + 1 < args.size(); i += 2) {
        if (!args[i]->is<StringValue>()) {
            CORVALA_ERROR("%s: bad argument %d: expect a string, got a %s [lsv18]", fname.c_str(),
                          static_cast<int>(i), args[i]->kindname());
            continue;
        }
        const std::string var = args[i]->get_ustring();
        bool identifier = var.size() > 1 && var[0] == '$';
        for (size_t k = 1; identifier && k < var.size(); ++k)
            identifier = std::isalnum(static_cast<unsigned char>(var[k])) || var[k] == '_';
        if (!identifier) {
            CORVALA_ERROR("%s: bad argument %d: '%s' is not a variable name [lsv18]", fname.c_str(),
                          static_cast<int>(i), var.c_str());
            continue;
        }
        text += assignment_line(var, args[i + 1]);
    }
    std::string why;
    ReplacingFile out;
    if (!out.open(file, why)) {
        CORVALA_ERROR("%s: unable to open file `%s' : %s [lsv17]", fname.c_str(), file.c_str(),
                      why.c_str());
        return;
    }
    if (!out.commit(text, why))
        CORVALA_ERROR("%s: unable to write file `%s' : %s [lsv17]", fname.c_str(), file.c_str(),
                      why.c_str());
}

LoadValue::LoadValue(ScoreEnvironment* env) : PredefinedFunction(env, "@loadvalue", 1, false) {}

Value LoadValue::apply(_param_t& args) const {
    if (bad_arg_number(args.size())) return Value();
    if (!is_text(args[0])) {
        CORVALA_ERROR("Bad argument type in function call %s: first argument must be a string, "
                      "got a %s [lsv2]",
                      name().c_str(), args[0]->kindname());
        return Value();
    }
    const std::string path = args[0]->get_ustring();
    ProtectEnv hold(env);
    bool parsed = false;
    DataFile file = read_data_file(env ? env->core() : nullptr, path, parsed);
    if (!parsed) {
        CORVALA_ERROR("%s: unable to parse file '%s' [lsv3]", name().c_str(), path.c_str());
        return Value();
    }
    if (file.holds_events || file.not_data) {
        CORVALA_ERROR("%s: the file does not appear to containe one value [lsv4]", name().c_str());
        return Value();
    }
    Value result;
    bool assigned = false;
    for (const Action* a : file.statements) {
        const Var* var = nullptr;
        Value v;
        if (!data_assignment(a, var, v)) {
            CORVALA_ERROR("%s: the file does not appear to containe one value [lsv4]",
                          name().c_str());
            return Value();
        }
        if (var->name == exchangevar) {
            result = v;
            assigned = true;
        }
    }
    // A file that did not assign the exchange variable holds no saved value.
    if (!file.statements.empty() && !assigned)
        CORVALA_ERROR("%s: file '%s' does not hold a saved value", name().c_str(), path.c_str());
    return result;
}

LoadVariable::LoadVariable(ScoreEnvironment* env) : PredefinedFunction(env, "@loadvar", 1, false) {}

Value LoadVariable::apply(_param_t& args) const {
    if (bad_arg_number(args.size())) return Value();
    if (bad_arg_type<StringOrSymb>(args[0], 1)) return Value();
    const std::string path = args[0]->get_ustring();
    if (!env) return BoolValue(true);
    ProtectEnv hold(env);
    bool parsed = false;
    DataFile file = read_data_file(env->core(), path, parsed);
    if (!parsed) {
        CORVALA_ERROR("%s: unable to parse file '%s' [lsv10]", name().c_str(), path.c_str());
        return BoolValue(true);
    }
    if (file.not_data) {
        CORVALA_ERROR("%s: file '%s' is not a dump file [lsv13]", name().c_str(), path.c_str());
        return BoolValue(true);
    }
    if (file.holds_events) {
        CORVALA_ERROR("%s: file '%s' is not a dump file [lsv11]", name().c_str(), path.c_str());
        return BoolValue(true);
    }
    const bool sequence = file.statements.size() > 1;
    for (const Action* a : file.statements) {
        const Var* var = nullptr;
        Value v;
        if (!data_assignment(a, var, v)) {
            CORVALA_ERROR(sequence ? "%s: file '%s' is not a dump file [lsv13]"
                                   : "%s: file '%s' is not a dump file [lsv12]",
                          name().c_str(), path.c_str());
            return BoolValue(true);
        }
        Environment& globals = env->frame();
        // Reading the file declared its variables: what is new is what the object did not
        // have before.
        const bool created = !file.existing.count(var->name);
        if (var_management* vm = globals.get_vm(var->identifier)) {
            // Recorded as of this instant without waking what waits on the variable.
            vm->h_insert(v, env->now, env->rnow, env->current_event_index);
        } else {
            globals.define_var(var->identifier, 0, v, false, false);
        }
        if (created) {
            if (env->core() && verbose(env->core()) >= 1)
                post_on_reporting_objectf("%s(%s): create global variable %s", name().c_str(),
                                          path.c_str(), var->name.c_str());
            file.existing.insert(var->name);
        }
    }
    return BoolValue(false);
}
