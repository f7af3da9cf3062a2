// Programs, paths and the on-line reference from a score.
#include "Base/Error.h"
#include "Base/ExecutionState.h"
#include "Base/FileAccess.h"
#include "Base/Log.h"
#include "Base/ProcessLaunch.h"
#include "Exp/Compilation/cType.h"
#include "Exp/Libraries/CollectionsSupport.h"
#include "Exp/Libraries/Function_system.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"

#include <cerrno>
#include <cstdlib>
#include <libgen.h>
#include <pwd.h>
#include <unistd.h>

SystemCall::SystemCall(ScoreEnvironment* env) : PredefinedFunction(env, "@system", 1, false) {}

// A string or symbol goes to the shell, a tab is started as a program with arguments, and another
// type is reported and gives a default Value. A failed command or launch gives false, so the score
// can tell it from a wrong argument type.
Value SystemCall::apply(_param_t& args) const {
    if (bad_arg_number(args.size())) return Value();
    const TaggedValue& x = args[0].forget();
    std::string why;
    if (x.is<StringValue>() || x.is<SymbValue>()) {
        // A command line the score's author wrote: running it in a shell is the job.
        const std::string line = x.get_ustring();
        const int status = run_shell_command(line, why);
        if (status == 0) return BoolValue(true);
        CORVALA_ERROR("@system: unable execute command='%s'", line.c_str());
        CORVALA_ERROR("@system: error code %d", status);
        return BoolValue(false);
    }
    if (const TabValue* t = x.as<TabValue>()) {
        // Rejecting an empty tab here guarantees that argv has a first element, which the error
        // message below reads.
        if (!t->val || t->val->empty()) {
            CORVALA_ERROR("@system: bad argument (empty tab)");
            return BoolValue(false);
        }
        // A program and its arguments, never read by a shell.
        std::vector<std::string> argv;
        for (const Value& v : *t->val)
            argv.push_back(system_text_of(v));
        int error = 0;
        if (spawn_detached(argv, why, &error)) return BoolValue(true);
        CORVALA_ERROR("@system: unable execute command '%s'", argv.front().c_str());
        CORVALA_ERROR("@system: error code %d", error);
        return BoolValue(false);
    }
    CORVALA_ERROR("Bad argument type in function call %s: expect a string or tab, got a %s [sf2]",
                  name().c_str(), x.kindname());
    return Value();
}

Pwd::Pwd(ScoreEnvironment* env) : PredefinedFunction(env, "@pwd", 0, false) {}

Value Pwd::apply(_param_t& args) const {
    if (bad_arg_number(args.size())) return Value();
    char buffer[1024];
    // getcwd fails when the path and its terminator need more than 1024 bytes; such a path is
    // reported as an error, not cut short.
    if (getcwd(buffer, sizeof buffer) == nullptr) {
        CORVALA_ERROR("@pwd: unable to access current working directory: %s",
                      system_text(errno).c_str());
        return Value();
    }
    return string_value(buffer);
}

UserDirectory::UserDirectory(ScoreEnvironment* env)
    : PredefinedFunction(env, "@user_directory", 0, false) {}

// Reads the home directory of the real user id from the password database, not from the HOME
// variable. Each failure only records its message, so that the reporting happens in one place
// below.
Value UserDirectory::apply(_param_t& args) const {
    if (bad_arg_number(args.size())) return Value();
    const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    const char* failure = nullptr;
    std::string home;
    if (size <= 0) {
        failure = "@user_directory: unable to get max file path size";
    } else {
        // getpwuid_r stores the entry's strings in this buffer, so the path is copied into home
        // before the buffer goes out of scope.
        std::vector<char> buffer(static_cast<size_t>(size));
        struct passwd entry {};
        struct passwd* found = nullptr;
        // A return of 0 with a null result means that the user has no entry, so both are tested.
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
            failure = "@user_directory: unable to get user information";
        else
            home = found->pw_dir ? found->pw_dir : "";
    }
    if (failure) {
        CORVALA_ERROR("%s", failure);
        CORVALA_LOG(LogLevel::ERROR) << "Internal Error (please report)";
        CORVALA_INTERNAL_ERROR();
        return Value();
    }
    return string_value(home);
}

CurrentLoadDirectory::CurrentLoadDirectory(ScoreEnvironment* env)
    : PredefinedFunction(env, "@current_load_directory", 0, false) {}

Value CurrentLoadDirectory::apply(_param_t& args) const {
    if (bad_arg_number(args.size())) return Value();
    corvala_core* core = env ? env->core() : nullptr;
    // Without an environment or core the result is an empty string, where @max_patch_path gives a
    // default Value.
    if (!core) return string_value("");
    return string_value(core->current_load_directory());
}

MaxAbsolutePath::MaxAbsolutePath(ScoreEnvironment* env)
    : PredefinedFunction(env, "@max_absolute_path", 1, false) {}

Value MaxAbsolutePath::apply(_param_t& args) const {
    if (bad_arg_number(args.size())) return Value();
    const std::string name = system_text_of(args[0]);
    corvala_core* core = env ? env->core() : nullptr;
    const std::string found = core ? core->MaxLocateFile(0, name) : name;
    // An answer equal to the name counts as not found. A missing core takes the same way out,
    // since the name then stands in for the answer.
    if (found == name) return Value();
    return string_value(found);
}

MaxPatchPath::MaxPatchPath(ScoreEnvironment* env)
    : PredefinedFunction(env, "@max_patch_path", 0, false) {}

Value MaxPatchPath::apply(_param_t& args) const {
    if (bad_arg_number(args.size())) return Value();
    corvala_core* core = env ? env->core() : nullptr;
    const std::string path = core ? core->MaxLocatePatch() : std::string();
    if (path.empty()) return Value();
    return string_value(path);
}

StripPath::StripPath(ScoreEnvironment* env) : PredefinedFunction(env, "@strip_path", 1, false) {}

// Gives a tab of the directory and the last component: "/a/b.txt" becomes "/a" and "b.txt".
Value StripPath::apply(_param_t& args) const {
    if (bad_arg_number(args.size())) return Value();
    const std::string path = system_text_of(args[0]);
    // dirname and basename may write into their argument: each gets its own copy.
    std::vector<char> a(path.begin(), path.end());
    // The C functions need a terminated string; b is copied after the terminator is added, so it
    // has one too.
    a.push_back('\0');
    std::vector<char> b = a;
    return new_tab({string_value(dirname(a.data())), string_value(basename(b.data()))});
}

LibRef::LibRef(ScoreEnvironment* env) : PredefinedFunction(env, "@info", -1, false) {}

// The reference pages live under a base address the user may set; the system's opener is
// started with the address as its one argument, never through a shell.
Value LibRef::apply(_param_t& args) const {
    // No argument counts as success, with nothing launched.
    if (args.size() == 0) return BoolValue(true);
    const char* configured = std::getenv("CORVALA_DOC_BASE");
    // A variable that is set but empty counts as unset. The page path is appended directly, so the
    // base must end with its own separator.
    const std::string base =
        configured && *configured ? configured : "file:///usr/share/doc/corvala/";
    bool failed = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string address = base;
        std::string text = system_text_of(args[i]);
        // An argument of "@pwd" opens Library/Functions/pwd under the base; one with empty text
        // opens the base itself.
        if (!text.empty()) {
            if (text[0] == '@') text.erase(0, 1);
            address += "Library/Functions/" + text;
        }
        std::string why;
        if (run_program({"xdg-open", address}, why) != 0) {
            CORVALA_ERROR("Error: unable to launch command '%s'", ("xdg-open " + address).c_str());
            // A failure does not end the loop: the remaining pages are still tried, and one
            // failure is enough to make the result a default Value.
            failed = true;
        }
    }
    return failed ? Value() : Value(BoolValue(true));
}

Compilation::Compilation(ScoreEnvironment* env)
    : PredefinedFunction(env, "@compilation", 1, false) {}

// The call waits for the compiler: compiling is what the score asked for at this point.
Value Compilation::apply(_param_t& args) const {
    // A wrong argument count gives false here, not a default Value, so both returns yield a
    // boolean.
    if (bad_arg_number(args.size())) return BoolValue(false);
    return BoolValue(env && env->compil(args[0].forget()));
}

TypeCheck::TypeCheck(ScoreEnvironment* env) : PredefinedFunction(env, "@typecheck", 2, false) {}

Value TypeCheck::apply(_param_t& args) const {
    if (bad_arg_number(args.size())) return Value();
    const ctype_t type = cType::build(args[0].forget());
    // A type description that does not build gives a default Value, which keeps it apart from
    // false, the answer for a value that fails the check.
    if (type->is_error()) return Value();
    return BoolValue(type->check(args[1].forget()));
}
