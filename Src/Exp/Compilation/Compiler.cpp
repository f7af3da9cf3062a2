// The compilation pipeline: typed score functions are written as one C++ source, an
// outside compiler builds a shared library from it, and each function gets a compiled form
// that calls the library.
//
// Safety: the compiler comes from trusted configuration only ("CORVALA_COMPIL", else
// clang++ or g++ found in PATH; "$clang_path" only when the object allows it); every file
// lives in one private folder of the process (0700, named after its process number), is
// created exclusively and is removed at exit by unlink/rmdir, never through a shell; the
// folders of processes that died are removed when the next process makes its own; a
// compiler that runs too long is killed and reported; one compiler runs at a time in the
// process, outside the object's environment lock unless the caller holds it.
#include "Exp/Compilation/Compiler.h"

#include "Base/Error.h"
#include "Base/FileAccess.h"
#include "Base/Log.h"
#include "Base/ProcessLaunch.h"
#include "Base/WallClock.h"
#include "Exp/Compilation/TypEnv.h"
#include "Exp/Compilation/cType.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Functions/Function.h"
#include "Exp/Values/Values.h"
#include "Tree/Proc.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

extern const char* const corvala_compiled_prelude_text;

namespace {

#ifdef NDEBUG
constexpr bool configuration_debug = false;
#else
constexpr bool configuration_debug = true;
#endif

const char* const corvala_compiler_name = "clang++";

const char* const folder_stem = "corvala.compil.";

// Empties a folder of ours and removes it. Only its own entries go: a link is removed, never
// followed, and a folder inside (none of ours makes one) stays, and so does the folder.
void remove_folder_at(int parent, const std::string& name) {
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    if (DIR* d = ::fdopendir(fd)) {
        while (const dirent* e = ::readdir(d)) {
            const std::string entry = e->d_name;
            if (entry != "." && entry != "..") ::unlinkat(fd, entry.c_str(), 0);
        }
        ::closedir(d);
    } else {
        ::close(fd);
    }
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

void remove_folder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return;
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    remove_folder_at(fd, path.substr(slash + 1));
    ::close(fd);
}

// The process number in a name of our folders ("corvala.compil.<pid>.XXXXXX"), or 0.
pid_t owner_of(const std::string& name) {
    const std::string stem = folder_stem;
    if (name.compare(0, stem.size(), stem) != 0) return 0;
    const std::size_t dot = name.find('.', stem.size());
    if (dot == std::string::npos || dot == stem.size() || name.size() != dot + 7) return 0;
    pid_t pid = 0;
    for (std::size_t i = stem.size(); i < dot; ++i) {
        if (name[i] < '0' || name[i] > '9' || pid > 99999999) return 0;
        pid = pid * 10 + (name[i] - '0');
    }
    return pid;
}

// The folders that processes of this user left when they died (a process that ends
// normally removes its own): only folders, of this user, whose process is gone.
void remove_stale_folders(const std::string& own) {
    const std::size_t slash = own.rfind('/');
    if (slash == std::string::npos) return;
    const std::string parent = slash == 0 ? "/" : own.substr(0, slash);
    const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    const int scan = ::dup(fd);
    DIR* d = scan < 0 ? nullptr : ::fdopendir(scan);
    if (!d) {
        if (scan >= 0) ::close(scan);
        ::close(fd);
        return;
    }
    std::vector<std::string> stale;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        const pid_t pid = owner_of(name);
        if (pid <= 0 || pid == ::getpid()) continue;
        struct stat st {};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
        stale.push_back(name);
    }
    ::closedir(d);
    for (const std::string& name : stale)
        remove_folder_at(fd, name);
    ::close(fd);
}

// The files of every compilation of the process, in one private folder made on first
// need and removed, with all it holds, when the process ends.
struct CompilerWorkspace {
    std::mutex compiling;
    std::mutex files_lock;
    std::string folder;
    std::uint16_t nbcompil = 0;
    double timeout_seconds = 120.0;

    ~CompilerWorkspace() {
        if (!folder.empty()) remove_folder(folder);
    }

    // The folder, made on first call; empty with `why` when it cannot be made.
    const std::string& ensure_folder(std::string& why) {
        const std::lock_guard<std::mutex> hold(files_lock);
        if (folder.empty() &&
            make_private_folder(folder_stem + std::to_string(::getpid()), folder, why))
            remove_stale_folders(folder);
        return folder;
    }
    std::string made() {
        const std::lock_guard<std::mutex> hold(files_lock);
        return folder;
    }
};

CompilerWorkspace& workspace() {
    static CompilerWorkspace w;
    return w;
}

std::string base_name(const std::string& name) {
    return name.empty() ? name : name.substr(1);
}

std::string text_of(const TaggedValue& v) {
    if (const auto* f = v.as<FctValue>()) return f->val ? f->val->name() : std::string();
    if (v.is<StringValue>() || v.is<SymbValue>()) return v.get_string();
    std::ostringstream os;
    v.show(os);
    return os.str();
}

// A function or variable name of the language: "@" or "$" and an identifier.
bool is_signature_name(const std::string& name) {
    if (name.size() < 2 || (name[0] != '@' && name[0] != '$')) return false;
    const auto letter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    if (!letter(name[1])) return false;
    for (std::size_t i = 2; i < name.size(); ++i)
        if (!letter(name[i]) && !(name[i] >= '0' && name[i] <= '9')) return false;
    return true;
}

// A name as a report shows it: a control character is written as an escape, so that a
// name never breaks the report's line.
std::string printable(const std::string& name) {
    std::string out;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\n')
            out += "\\n";
        else if (c < 0x20 || c == 0x7f) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", c);
            out += code;
        } else
            out += ch;
    }
    return out;
}

bool verbose_object(const ScoreEnvironment& g) {
    return g.core() && verbose(g.core()) >= 1;
}

// The compiler to run: the object may let "$clang_path" name it; then "CORVALA_COMPIL";
// then clang++, or g++ where clang++ is not installed.
std::string choose_compiler(ScoreEnvironment& g) {
    if (g.score_may_name_compiler) {
        if (var_management* vm = g.frame().get_vm("$clang_path")) {
            const Value& v = vm->last(0);
            if (v->is<StringValue>()) return v->get_string().substr(0, 255);
        }
    }
    if (const char* e = std::getenv("CORVALA_COMPIL"); e && *e) return e;
    if (!program_in_path(corvala_compiler_name) && program_in_path("g++")) return "g++";
    return corvala_compiler_name;
}

std::string joined(const std::vector<std::string>& args, bool blank_before) {
    std::string s;
    for (const std::string& a : args)
        s += blank_before ? " " + a : a + " ";
    return s;
}

void write_wrappers(std::ostream& os, const TypEnv& types) {
    os << "\n\nextern \"C\" {\n";
    types.iter_specified_fun([&](const std::string& name, ctype_t t) {
        const std::string b = base_name(name);
        os << "\t" << t->arity(0)->cname() << " C_" << b << "_compiled (";
        for (int i = 1; i <= t->arity(); ++i)
            os << (i > 1 ? ", " : "") << t->arity(i)->cname() << " x" << i;
        os << ") { return f_" << b << "(";
        for (int i = 1; i <= t->arity(); ++i)
            os << (i > 1 ? ", " : "") << "x" << i;
        os << "); }\n";
    });
    os << "\n";
    types.iter_specified_fun([&](const std::string& name, ctype_t t) {
        const std::string b = base_name(name);
        const std::string& r = t->arity(0)->cname();
        os << "\tvoid* " << b << "_compiled(void** args) { ";
        // A function of no result keeps no result; its address is still an answer.
        if (r == "void")
            os << "static char ret; f_" << b << "(";
        else
            os << "static " << r << " ret; ret = f_" << b << "(";
        for (int i = 1; i <= t->arity(); ++i)
            os << (i > 1 ? ", " : "") << "*(" << t->arity(i)->cname() << "*)args[" << i - 1 << "]";
        os << "); return &ret; }\n";
    });
    os << "}\n\n";
}

} // namespace

void set_compiler_timeout(double seconds) {
    workspace().timeout_seconds = seconds;
}

std::string compiler_folder() {
    return workspace().made();
}

bool create_code(std::ostream& code, TypEnv& types, ScoreEnvironment& g) {
    bool ok = true;
    types.iter_specified_fun([&](const std::string& name, ctype_t) {
        const FunctionDefinition* f = g.get_function(unique_id(name));
        if (!f) {
            CORVALA_ERROR("cannot compile unknown function '%s' (a)", name.c_str());
            return;
        }
        if (!f->compil(code, types, Tabulation(), 0)) ok = false;
    });
    return ok;
}

namespace {

// The whole source: it reads the typing environment and the functions it names, so it is
// written under the environment lock.
std::string source_text(TypEnv& types, const std::ostringstream& code, corvala_core* core) {
    std::ostringstream text;
    text << "// " << core_header_message(core) << "\n";
    text << "// " << corvala_copyright_message() << "\n";
    text << "// " << corvala_version_message() << ",  " << corvala_date_compilation_message()
         << "\n";
    char date[128] = {};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(date, sizeof date, "%c %Z", &local);
    text << "//\n// file generated  " << date << "\n\n";
    text << "// " << std::string(83, '~') << "\n\n";
    text << "#define CORVALA_GENERATED_UNIT\n" << corvala_compiled_prelude_text;
    text << "\n// " << std::string(83, '~') << "\n\n";
    types.show_signature(text);
    text << code.str();
    write_wrappers(text, types);
    return text.str();
}

// A new source file in the compiler's folder holding `text`; its path, or empty (reported).
std::string write_source(const std::string& text) {
    std::string why;
    const std::string folder = workspace().ensure_folder(why);
    if (folder.empty()) {
        CORVALA_ERROR("compilation: unable to create temporary file: %s", why.c_str());
        return {};
    }
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string six;
    const auto seed =
        static_cast<unsigned long>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int i = 0; i < 6; ++i)
        six += alphabet[(seed >> (5 * i)) % (sizeof alphabet - 1)];
    const unsigned number = ++workspace().nbcompil;
    const std::string path =
        folder + "/tmp.corvala.compil." + std::to_string(number) + "_" + six + ".cpp";
    const int fd = create_new_file(path, why);
    if (fd < 0) {
        CORVALA_ERROR("Error: unable to open temporary file `%s'", path.c_str());
        return {};
    }
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            CORVALA_ERROR("Error: unable to open temporary file `%s'", path.c_str());
            return {};
        }
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return path;
}

} // namespace

std::string create_compile_file(TypEnv& types, const std::ostringstream& code, corvala_core* core) {
    return write_source(source_text(types, code, core));
}

std::string compile_file(const std::string& source, ScoreEnvironment& g) {
    return run_compiler(source, choose_compiler(g), verbose_object(g), g.core());
}

std::string run_compiler(const std::string& source, const std::string& compiler, bool verbose,
                         const corvala_core* core) {
    const std::string library = source + ".so";
    const std::string log = source + ".log";
    const std::vector<std::string> args = {compiler,
                                           configuration_debug ? "-g" : "-Ofast",
                                           configuration_debug ? "-DDEBUG" : "-DNDEBUG",
                                           "-std=c++17",
                                           "-shared",
                                           "-fPIC",
                                           source,
                                           "-o",
                                           library};
    CORVALA_WARNING("Compilation command: %s", joined(args, true).c_str());
    std::string why;
    const int out = create_new_file(log, why);
    if (out < 0) {
        CORVALA_ERROR("@compil: unable to build clang compilation command : %s "
                      "(posix_spawn_file_actions_addopen)",
                      why.c_str());
        return {};
    }
    const double started = GetCurrentUnixTimeMs();
    const ProgramEnd end = run_program_logged(args, out, workspace().timeout_seconds);
    ::close(out);
    if (end.file_action && std::string(end.file_action) == "posix_spawn_file_actions_init") {
        CORVALA_ERROR("@compil: unable to build clang compilation command : %s "
                      "(posix_spawn_file_actions_init: %s)",
                      end.why.c_str(), log.c_str());
        return {};
    }
    if (end.file_action) {
        CORVALA_ERROR("@compil: unable to build clang compilation command : %s "
                      "(posix_spawn_file_actions_adddup2)",
                      end.why.c_str());
        return {};
    }
    if (!end.started) {
        CORVALA_ERROR("@compil: unable to launch clang (return code %d): %s [gn6]", end.error,
                      end.why.c_str());
        CORVALA_ERROR("         command line was %s", joined(args, false).c_str());
        return {};
    }
    if (!end.why.empty()) {
        CORVALA_ERROR("@compil: problems in compilation process: %s", end.why.c_str());
        return {};
    }
    if (end.timed_out) {
        CORVALA_ERROR(
            "@compil: the compiler did not finish in %g s and was stopped, cf. logfile %s",
            workspace().timeout_seconds, log.c_str());
        return {};
    }
    if (!end.exited) {
        // A killed compiler may have left a library half written: nothing it made is used.
        CORVALA_ERROR("@compil: abnormal termination in compilation: exited=%i status=%i "
                      "signaled=%i termsig=%i stopped=%i stopsig=%i continued=%i",
                      0, 0, end.signaled ? 1 : 0, end.signal, 0, 0, 0);
        return {};
    }
    if (end.exit_status != 0) {
        CORVALA_ERROR("@compil: clang++ error, cf. logfile %s", log.c_str());
        CORVALA_ERROR("     command line was %s", joined(args, false).c_str());
        // The user asked to see what went wrong: the source, then what the compiler said.
        if (verbose) {
            core_open_text_editor(core, source);
            core_open_text_editor(core, log);
        }
        return {};
    }
    if (configuration_debug || verbose)
        CORVALA_WARNING("Compilation OK in %f ms.", GetCurrentUnixTimeMs() - started);
    return library;
}

bool dynamic_linking(TypEnv& types, ScoreEnvironment& g, const std::string& library) {
    int failures = 0;
    std::vector<std::unique_ptr<ExternalFunction>> made;
    types.iter_specified_fun([&](const std::string& name, ctype_t t) {
        auto f = std::make_unique<ExternalFunction>(&g, name + "_compiled", t, library, name);
        if (!f->linked()) ++failures;
        made.push_back(std::move(f));
    });
    if (failures) {
        CORVALA_ERROR("compilation: error in dynamic linking %s", library.c_str());
        // Nothing is published: the functions compiled before keep working.
        return false;
    }
    std::size_t i = 0;
    types.iter_specified_fun([&](const std::string& name, ctype_t) {
        // The environment's table keeps it from now on.
        made[i++].release()->publish(name);
    });
    bool ok = true;
    types.iter_specified_method([&](ProcDefinition* def, UniqueIdentifier m) {
        FunctionDefinition* method = def ? def->method(m) : nullptr;
        const ExternalFunction* compiled = method ? method->compiled_form() : nullptr;
        if (!compiled) {
            ok = false;
            return;
        }
        def->register_method_in_instance(m, const_cast<ExternalFunction*>(compiled), false);
    });
    return ok;
}

bool ScoreEnvironment::translate_sig(const TaggedValue& signature, signatures_t& out,
                                     const char* label) {
    const auto* map = signature.as<MapValue>();
    if (!map) {
        CORVALA_ERROR("%s: bad signature: expect a map, got %s", label, signature.kindname());
        return false;
    }
    int failures = 0;
    if (map->val)
        for (const auto& [key, value] : *map->val) {
            ctype_t t = cType::build(value.forget());
            const std::string name = text_of(key.forget());
            if (t->is_error()) {
                CORVALA_ERROR("%s: bad type specification in signature for %s", label,
                              printable(name).c_str());
                ++failures;
                continue;
            }
            if (t->is_obj()) {
                ProcDefinition* def = nullptr;
                if (const auto* p = key->as<ProcValue>())
                    def = p->val.definition();
                else if (key->is<StringValue>() || key->is<SymbValue>())
                    def = get_proc(key->get_string());
                else if (const auto* e = key->as<ExeValue>())
                    def = core_exe_definition(core(), e->val);
                if (def && (def->is_obj_def() || def->is_obj_instance())) {
                    // A definition that does not match says why itself, member by member;
                    // what matches is still compiled.
                    (void)t->check(def);
                    out.emplace(def->name, t);
                } else {
                    CORVALA_ERROR("%s: bad signature: argument does not refer to an Obj "
                                  "definition: %s",
                                  label, printable(name).c_str());
                    ++failures;
                }
                continue;
            }
            // The name goes into the generated source: nothing but a name may get there.
            if (!is_signature_name(name)) {
                CORVALA_ERROR("%s: bad signature: %s is not the name of a function or a variable",
                              label, printable(name).c_str());
                ++failures;
                continue;
            }
            out.emplace(name, t);
        }
    return failures == 0;
}

bool ScoreEnvironment::compil(const TaggedValue& signature) {
    signatures_t s;
    if (!translate_sig(signature, s, "compilation")) return false;
    TypEnv types(this, s);
    return compil(types);
}

bool ScoreEnvironment::compil(const signatures_t& signatures) {
    for (const auto& [name, type] : signatures)
        if (type && !type->is_obj() && !is_signature_name(name)) {
            CORVALA_ERROR("compilation: bad signature: %s is not the name of a function or a "
                          "variable",
                          printable(name).c_str());
            return false;
        }
    TypEnv types(this, signatures);
    return compil(types);
}

bool ScoreEnvironment::compil(TypEnv& types) {
    if (types.nothing_to_compile()) {
        CORVALA_WARNING("Nothing to compile");
        return true;
    }
    corvala_core* const c = core();
    // A caller that holds the lock (an instant of the score, a load) keeps it: the frames
    // below it may hold what another thread's load would free. One that holds none (a
    // command of the host) lets the object go on while the compiler runs, and takes the
    // lock only to write the code and to install the result.
    const bool top_level = env_lock_depth() == 0;
    std::string text, compiler;
    bool verbose = false;
    unsigned long serial = 0;
    {
        const ProtectEnv hold(top_level ? this : nullptr);
        std::ostringstream code;
        if (!create_code(code, types, *this)) {
            CORVALA_ERROR("compilation failed");
            return false;
        }
        text = source_text(types, code, c);
        compiler = choose_compiler(*this);
        verbose = verbose_object(*this);
        serial = core_score_serial(c);
    }
    std::string library;
    {
        // The object waits for this compilation before it goes.
        struct Waited {
            ScoreEnvironment& g;
            explicit Waited(ScoreEnvironment& env) : g(env) { g.cpu_thread_started(); }
            ~Waited() { g.cpu_thread_ended(); }
        } waited(*this);
        // The file counter, the folder and the compiler are the process's: two objects
        // compiling at once wait for each other here.
        const std::lock_guard<std::mutex> one_at_a_time(workspace().compiling);
        const std::string source = write_source(text);
        if (!source.empty()) library = run_compiler(source, compiler, verbose, c);
    }
    if (library.empty()) return false;
    const ProtectEnv hold(top_level ? this : nullptr);
    // What the compilation names (functions, objects) belonged to the score of its start.
    if (core_being_destroyed(c) || core_score_serial(c) != serial) {
        CORVALA_ERROR("compilation: the score was changed or freed while the compiler ran: %s is "
                      "not installed",
                      library.c_str());
        return false;
    }
    return dynamic_linking(types, *this, library);
}
