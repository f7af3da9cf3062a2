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
#include "Exp/Environment/GlobalEnvironment.h"
#include "Exp/Expressions/Assignment.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Libraries/CollectionsSupport.h"
#include "Exp/Libraries/Function_system.h"
#include "Exp/Values/LiteralCompounds.h"
#include "Parser/parsedriver.h"
#include "Tree/Actions/Assignments.h"
#include "Tree/Actions/AtomicSequence.h"
#include "Tree/Actions/Group.h"
#include "Tree/Event.h"
#include "Tree/Score.h"

#include <cctype>
#include <deque>
#include <functional>
#include <sstream>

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

// Writes the text to `path`; false with the reason when any step fails.
bool write_text_file(const std::string& path, const std::string& text, std::string& why) {
    const int fd = open_regular_file_for_writing(path, why);
    if (fd < 0) return false;
    const bool written = write_all(fd, text, why);
    std::string close_why;
    const bool closed = close_file(fd, &close_why);
    if (written && !closed) why = close_why;
    return written && closed;
}

void start_worker(const char* what, std::function<void()> body) {
    if (!start_detached_thread(what, std::size_t{8} << 20, std::move(body)))
        CORVALA_ERROR("%s: unable to start the writing thread", what);
}

// The statements of a data file: the assignments attached to its start, in order.
struct DataFile {
    std::unique_ptr<Score> score;
    std::vector<const Action*> statements;
    bool holds_events = false;
};

DataFile read_data_file(corvala_core* core, const std::string& path, bool& parsed) {
    DataFile file;
    std::vector<uint8_t> bytes;
    std::string why;
    parsed = false;
    if (!read_regular_file(path, bytes, why)) return file;
    // A driver of its own, reading text: the instance's loaded score, tracks and rules stay.
    ParseDriver driver;
    driver.core = core;
    file.score = driver.parse_string(std::string(bytes.begin(), bytes.end()));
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

SaveValue::SaveValue(GlobalEnvironment* env) : PredefinedFunction(env, "@savevalue", 2, false) {}

Value SaveValue::apply(_param_t& args) const {
    if (bad_arg_number(args.size())) return Value();
    if (bad_arg_type(StringName::tag, args[0], 0, "")) return Value();
    const std::uint64_t context = calling_report_context();
    start_worker("@savevalue", [fname = name(), copy = deep_copies(args), context] {
        report_in_context(context, [&] { make_save(fname, copy); });
    });
    return BoolValue(true);
}

void SaveValue::make_save(const std::string& fname, const std::vector<Value>& args) {
    const std::string path = args[0]->get_ustring();
    std::string why;
    if (!write_text_file(path, assignment_line(LoadValue::exchangevar, args[1]), why))
        CORVALA_ERROR("%s: unable to open file `%s' : %s [lsv7]", fname.c_str(), path.c_str(),
                      why.c_str());
}

DumpVariable::DumpVariable(GlobalEnvironment* env)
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
    start_worker("@dumpvar", [fname = name(), copy = deep_copies(args), context] {
        report_in_context(context, [&] { make_save(fname, copy[0]->get_ustring(), copy); });
    });
    return BoolValue(true);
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
    if (!write_text_file(file, text, why))
        CORVALA_ERROR("%s: unable to open file `%s' : %s [lsv17]", fname.c_str(), file.c_str(),
                      why.c_str());
}

LoadValue::LoadValue(GlobalEnvironment* env) : PredefinedFunction(env, "@loadvalue", 1, false) {}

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
    if (file.holds_events) {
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

LoadVariable::LoadVariable(GlobalEnvironment* env)
    : PredefinedFunction(env, "@loadvar", 1, false) {}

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
        if (var_management* vm = globals.get_vm(var->identifier)) {
            // Recorded as of this instant without waking what waits on the variable.
            vm->h_insert(v, env->now, env->rnow, env->current_event_index);
        } else {
            globals.define_var(var->identifier, 0, v, false, false);
            if (env->core() && verbose(env->core()) >= 1)
                post_on_reporting_objectf("%s(%s): create global variable %s", name().c_str(),
                                          path.c_str(), var->name.c_str());
        }
    }
    return BoolValue(false);
}
