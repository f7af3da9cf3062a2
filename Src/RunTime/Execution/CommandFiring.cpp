// The commands' side in the object: an internal command is found in the object's command
// table when built and run through it when fired; an abort reaches the object's running
// instances, a process call starts one. They sit with the run time that defines the table
// and the instances, so that the commands' model need not see them.
#include "Base/Error.h"
#include "Base/ExecutionState.h"
#include "Exp/Expressions/MethodCall.h"
#include "Exp/Functions/CallArguments.h"
#include "Exp/Maps/NewInterpolatedMap.h"
#include "Exp/Values/Values.h"
#include "RunTime/Core/CommandTable.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "RunTime/Execution/exec.h"
#include "Tree/Actions/Commands.h"
#include "Tree/Proc.h"

#include <cstring>

// ---- internal commands ----

namespace {

// Strips one leading "corvala::" and returns any other text unchanged, so "corvala::loadscore" and
// "loadscore" both become "loadscore", the bare form that the table lookups and the comparison in
// Fire work with.
std::string without_prefix(const std::string& text) {
    static constexpr const char* prefix = "corvala::";
    if (text.compare(0, std::strlen(prefix), prefix) == 0) return text.substr(std::strlen(prefix));
    return text;
}

} // namespace

// Checks name and argument count at construction, so that a bad command is reported before it is
// ever fired. The action's name is made from the text as written, prefix included, while the
// lookup uses the stripped one.
Internal_comm::Internal_comm(corvala_core* core, const CorvDuration* delay,
                             AttributeList* attributes, const std::string& text,
                             const std::vector<Expression*>& args, const yy::location& loc,
                             const CommandTable* table)
    : AtomicAction(core, make_action_name(nullptr, attributes, text), delay, attributes, loc),
      command(without_prefix(text)), cmd_args(args), nb_args(static_cast<int64_t>(args.size())) {
    // A table given by the caller wins over the core's. With neither, nothing is checked and
    // command_entry is not assigned here.
    if (!table && core) table = &core->command_table();
    if (table) {
        // command_entry is assigned only when the name is found and the count agrees; a required
        // count of -1 accepts any number. An entry requiring 2 arguments but given 3 is reported
        // and not kept.
        const CommandEntry* entry = table->find(command);
        if (!entry)
            CORVALA_ERROR("%s command is not defined", command.c_str());
        else if (entry->required_nb_args != -1 && entry->required_nb_args != nb_args)
            CORVALA_ERROR("%s command requires %d arguments, %ld provided", command.c_str(),
                          entry->required_nb_args, static_cast<long>(nb_args));
        else
            command_entry = entry;
    }
    for (Expression* e : cmd_args)
        if (e) e->set_ambiant_action(this);
}

// ---- running an internal command ----

namespace {

bool number_argument(const Value& v) {
    return v->is<IntValue>() || v->is<FloatValue>();
}

bool text_argument(const Value& v) {
    return v->is<StringValue>() || v->is<SymbValue>();
}

// Each number goes into both vectors, so argument i sits at index i of either one, and a command
// mixing floats and integers reads each position from the vector it wants. Pushing to one alone
// would shift the indices of the other.
void push_number(command_args& call, const Value& v) {
    call.floats.push_back(v->get_double());
    call.ints.push_back(v->get_int());
}

} // namespace

// Each argument is evaluated in written order and checked at once: the first one of the
// wrong kind stops the call, and the later ones are not evaluated.
bool Internal_comm::build_arguments(int kind, command_args& call) const {
    std::size_t next = 0;
    // Moves on even when the argument is null or past the end, and then yields a default Value,
    // leaving the kind tests below to judge it.
    auto eval_next = [&]() -> Value {
        const Expression* e = next < cmd_args.size() ? cmd_args[next] : nullptr;
        ++next;
        return e ? e->eval() : Value();
    };
    // Reports the failure with the statement's location and returns false, so that a case can end
    // with "return bad()".
    auto bad = [&]() {
        CORVALA_ERROR("Bad argument type in internal command '%s'", command.c_str());
        ::error_location(location);
        return false;
    };
    switch (kind) {
    case cmd_void:
        return true;
    // These kinds share one loop, since they differ only in how many numbers required_nb_args
    // gives. Integers and floats are accepted alike in each position.
    case cmd_int:
    case cmd_float:
    case cmd_float_int:
    case cmd_int_int:
    case cmd_int_int_int: {
        const int n = required_nb_args(static_cast<cmd>(kind));
        for (int i = 0; i < n; ++i) {
            const Value v = eval_next();
            if (!number_argument(v)) return bad();
            push_number(call, v);
        }
        return true;
    }
    case cmd_string:
    case cmd_string_string: {
        const int n = required_nb_args(static_cast<cmd>(kind));
        for (int i = 0; i < n; ++i) {
            const Value v = eval_next();
            if (!text_argument(v)) return bad();
            call.strings.push_back(v->get_string());
        }
        return true;
    }
    // Only the first argument is tested; the second is passed on whatever its kind.
    case cmd_string_value: {
        const Value name = eval_next();
        if (!text_argument(name)) return bad();
        call.strings.push_back(name->get_string());
        call.value = eval_next();
        return true;
    }
    // The list kinds take as many arguments as were written, so an empty list succeeds with
    // nothing pushed. One element of the wrong kind refuses the whole call.
    case cmd_float_list:
    case cmd_string_list:
        for (std::size_t i = 0; i < cmd_args.size(); ++i) {
            const Value v = eval_next();
            if (kind == cmd_float_list && number_argument(v)) {
                push_number(call, v);
            } else if (kind == cmd_string_list && text_argument(v)) {
                call.strings.push_back(v->get_string());
            } else {
                CORVALA_ERROR(kind == cmd_float_list
                                  ? "Bad type in internal command. Vector of float expected."
                                  : "Bad type in internal command. Vector of string expected.");
                return false;
            }
        }
        return true;
    case cmd_nim: {
        const Value v = eval_next();
        const NimValue* nim = v->as<NimValue>();
        if (!nim || !nim->val) return bad();
        if (nim->val->dimension() == 0) {
            CORVALA_ERROR("nim est empty in internal command '%s'", command.c_str());
            return bad();
        }
        call.nim = nim->val;
        return true;
    }
    // A kind with no case above refuses the call, rather than letting the method run on arguments
    // that were never filled.
    default:
        CORVALA_ERROR("Unrecognizd argument type specification for internal command '%s'",
                      command.c_str());
        return bad();
    }
}

// Whether the command runs, is skipped or has its arguments refused, the continuation is fired and
// its result returned.
unsigned long Internal_comm::Fire(double position, double late, duration_type unit) {
    // command_entry serves only as a gate here: the function to run is looked up by name at each
    // firing, in the core's own table, even if the constructor checked against another.
    const internal_function* f =
        command_entry && core ? core->command_table().find_function(command) : nullptr;
    // A fast-forward replays only what the score marks as global.
    const bool skipped = core && core->ff_message_mode != scrub_all && locality == LOCAL;
    // The guard is evaluated before the skip is considered, so a skipped local command still has
    // its guard evaluated. The trace is sent before the arguments are built, so it also shows a
    // call they then refuse.
    if (f && guard_holds() && !skipped) {
        trace("internal_commande");
        command_args call;
        if (build_arguments(f->kind, call)) {
            // The editor follows the score's own loads.
            if (command == "loadscore" && !call.strings.empty())
                core->send_vist_mess("loadscore", call.strings[0]);
            f->method(*core, call);
        }
    }
    return Fire_continuation(position, late, unit);
}

// ---- firing ----

unsigned long KillAction::Fire(double position, double late, duration_type unit) {
    // Without a core or its environment there is no instance to abort, and the firing just passes
    // to the continuation.
    GlobalEnvironment* genv = core ? core->global_environment() : nullptr;
    if (genv && guard_holds()) {
        trace("abort");
        genv->kill_by_name(target.get(), static_cast<rec_type>(rec_mode), location);
    }
    return Fire_continuation(position, late, unit);
}

// The action's own location, so that a report names the statement at fault.
unsigned long KillActionOf::Fire(double position, double late, duration_type unit) {
    GlobalEnvironment* genv = core ? core->global_environment() : nullptr;
    if (genv && guard_holds()) {
        trace("abortof");
        // The object expression is handed over unevaluated; both pointers stay owned by this
        // action.
        genv->kill_of_by_name(target.get(), of_expr.get(), location);
    }
    return Fire_continuation(position, late, unit);
}

// Fire and Fire_late share Fire_X and differ only in the run mode that it forwards to the process.
unsigned long ProcCall::Fire(double position, double late, duration_type unit) {
    return Fire_X(position, late, unit, EXE_ON_TIME);
}

unsigned long ProcCall::Fire_late(double position, double late, duration_type unit) {
    return Fire_X(position, late, unit, EXE_LATE);
}

// Resolves the process, lays the arguments out by position, then executes it and returns the id it
// gives. A refused call returns 0 before anything is executed.
unsigned long ProcCall::Fire_X(double position, double late, duration_type unit, Exe_RunMode mode) {
    // A method call is evaluated for its effect alone: its value is dropped, and neither date nor
    // run mode reaches it.
    if (method_call) {
        (void)method_call->eval();
        return 0;
    }
    // The callee is evaluated at each firing, so the same statement can start different processes
    // over time.
    const Value v = callee ? callee->eval() : Value();
    const auto* p = v->as<ProcValue>();
    if (!p) {
        CORVALA_ERROR("Bad proc application (i): %s does not refer to a proc [aap1]",
                      v->get_string().c_str());
        ::error_location(location);
        return 0;
    }
    ProcDefinition* def = p->val.definition();
    if (!def) {
        CORVALA_ERROR("Bad proc application : unknown process %s", uid2string(p->val.uid).c_str());
        ::error_location(location);
        return 0;
    }
    const int n = def->nb_params < 0 ? 0 : def->nb_params;
    // Tested before any argument is evaluated. Too few arguments is not an error yet, since
    // defaults may complete them.
    if (call_args.size() > static_cast<std::size_t>(n)) {
        CORVALA_ERROR("Bad proc application (f): expect %i parameters, got %lu: %s", n,
                      static_cast<unsigned long>(call_args.size()), ARoot::show().c_str());
        ::error_location(location);
        return 0;
    }
    // One bit per position: a wider process could not tell its positions apart.
    if (static_cast<std::size_t>(n) > arg_mask_t().size()) {
        CORVALA_ERROR("Bad proc application: %s has %i parameters, a call fills at most %zu",
                      def->name.c_str(), n, arg_mask_t().size());
        ::error_location(location);
        return 0;
    }
    local_pack<8> pack(static_cast<std::size_t>(n));
    arg_mask_t filled;
    // Only unlabelled arguments advance this counter. With parameters a, b, c, the call (c: 1, 2,
    // 3) puts 1 at position 2, then 2 at 0 and 3 at 1; (a: 1, 2) is refused, as both land on 0.
    int next_position = 0;
    for (const auto& [label, e] : call_args) {
        int at = next_position;
        if (label.is_none()) {
            ++next_position;
        } else {
            at = def->argpos(label);
            if (at < 0) {
                CORVALA_ERROR("Bad proc call: unknow label %s in %s", uid2string(label).c_str(),
                              ARoot::show().c_str());
                return 0;
            }
        }
        // Must come before the mask and the pack are indexed, both of which need a position below
        // n.
        if (at >= n) {
            CORVALA_ERROR("Bad proc application (f): expect %i parameters, got %lu: %s", n,
                          static_cast<unsigned long>(call_args.size()), ARoot::show().c_str());
            ::error_location(location);
            return 0;
        }
        if (filled.test(static_cast<std::size_t>(at))) {
            CORVALA_ERROR("Bad proc application (g): %s : parameter %i already defined",
                          ARoot::show().c_str(), at);
            ::error_location(location);
            return 0;
        }
        (*pack)[static_cast<std::size_t>(at)] = e ? e->eval() : Value();
        // Marked even when the expression is null, so the position counts as given.
        filled.set(static_cast<std::size_t>(at));
    }
    // Positions missing from the mask are left to init, which can ask for the default value of
    // each; if it fails, the process is not started.
    if (!init(*pack, filled, [def](int i) { return def->default_val(i); })) {
        CORVALA_ERROR("Bad proc application (h): expect %i arguments, got %zu (%i parameters "
                      "with a default value): %s",
                      n, filled.count(), def->nb_defaults(), ARoot::show().c_str());
        ::error_location(location);
        return 0;
    }
    // Cleared before the call so that an earlier error is not blamed on this one, and again after
    // the report so that it does not leak into the next.
    ExecutionState& state = ExecutionState::current();
    state.application_in_error = false;
    // The continuations are lent to the process instead of being fired here, as the other commands
    // do with theirs.
    const unsigned long id = def->execute(*pack, position, late, unit, mode, fby_continuation.get(),
                                          ended_by_continuation.get());
    if (state.application_in_error) {
        state.application_in_error = false;
        ::error_location("bad proc call", location);
    }
    return id;
}
