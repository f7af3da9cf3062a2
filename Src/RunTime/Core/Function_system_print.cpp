// Printing, errors and assertions from a score.
#include "Base/Error.h"
#include "Base/ExecutionState.h"
#include "Exp/Expressions/Expression.h"
#include "Exp/Libraries/Function_system.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "RunTime/Execution/exec.h"
#include "Tree/Bloc.h"

#include <cstdio>
#include <iostream>

namespace {

std::string concatenated_texts(const _param_t& args) {
    std::string text;
    for (size_t i = 0; i < args.size(); ++i)
        text += system_text_of(args[i]);
    return text;
}

// A line of an assertion's report: logged, posted as an error and counted.
void assertion_line(const char* text) {
    CORVALA_ERROR("%s", text);
}

} // namespace

CerrPrint::CerrPrint(ScoreEnvironment* env) : PredefinedFunction(env, "@_print", 1, false) {
    // Compiled code calls the generated code's own printer for it.
    c_name = "generic_cerr_print";
}

Value CerrPrint::apply(_param_t& args) const {
    if (bad_arg_number(args.size())) return Value();
    std::cerr << args[0]->show() << std::endl;
    return Value();
}

PostPrint::PostPrint(ScoreEnvironment* env) : PredefinedFunction(env, "@print", -1, false) {}

// The line goes to the console of the object that evaluates the call (through the
// thread's report context), never to another object's. It goes whole, not through a
// formatting buffer: what a score prints is never cut.
Value PostPrint::apply(_param_t& args) const {
    post_on_reporting_object(concatenated_texts(args).c_str());
    return Value();
}

ErrorPrint::ErrorPrint(ScoreEnvironment* env) : PredefinedFunction(env, "@error", -1, false) {}

Value ErrorPrint::apply(_param_t& args) const {
    char text[REPORT_BUFFER_SIZE];
    std::snprintf(text, sizeof text, "%s", concatenated_texts(args).c_str());
    CORVALA_ERROR("%s", text);
    return Value();
}

CheckAssertion::CheckAssertion(ScoreEnvironment* env)
    : PredefinedFunction(env, "@assertion", -1, false) {}

Value CheckAssertion::apply(_param_t& args) const {
    if (args.size() != 1 && args.size() != 2) {
        CORVALA_ERROR("%s: bad argument numbers: 1 or 2 expected, %zu provided", name().c_str(),
                      args.size());
        ExecutionState::current().application_in_error = true;
        return Value();
    }
    if (args[0]->get_bool()) return args[0];
    corvala_core* core = env ? env->core() : nullptr;
    // What the instant produced before the failure reaches the host before the report.
    if (core) corvala_message::purge_messages_when_assertion_fails(core);
    const Expression* e = ExecutionState::current().last_expression;
    char text[REPORT_BUFFER_SIZE];
    if (args.size() == 2) {
        std::snprintf(text, sizeof text, "ASSERTION FAILED: %s", system_text_of(args[1]).c_str());
        assertion_line(text);
        if (e && !none(e->scloc())) error_location("   ", e->scloc());
    } else {
        error_location("ASSERTION FAILED", e && !none(e->scloc()) ? e->scloc() : def_location);
    }
    for (SharedPtr<CorvTimer> exe = core ? core->current_exe() : nullptr; exe;
         exe = exe->parent_instance()) {
        const std::string label = exe->if_label();
        if (label.empty()) {
            if (exe->action) error_location("    ", exe->action->location);
            continue;
        }
        std::snprintf(text, sizeof text, "    in %s", label.c_str());
        assertion_line(text);
    }
    assertion_line("    assertion failed, computation proceeds");
    return args[0];
}
