// Functions whose body is native code in a shared library.
//
// Libraries are opened with RTLD_LOCAL: a library sees none of our symbols, nor those of
// another such library (only those of the libraries a score loads to define functions,
// which are global: see DynamicLinkLib).
// Generated libraries get the access table of the running system through their
// `corvala_compiled_bind` entry instead of resolving our symbols, so the host program need
// not export any. Libraries are opened only from the compiler's private folder or from a
// folder the user allowed (see `library_folder_allowed`).
#include "Exp/Functions/Function.h"

#include "Base/Error.h"
#include "Base/FloatingPointMode.h"
#include "Exp/Compilation/AccessInterface.h"
#include "Exp/Compilation/cType.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Values/Values.h"

#include <dlfcn.h>
#include <map>
#include <mutex>
#include <vector>

namespace {

struct CEntryRegistry {
    std::mutex lock;
    std::map<std::string, void*> entries;
};

CEntryRegistry& registry() {
    static auto* r = new CEntryRegistry;
    return *r;
}

std::string without_sigil(const std::string& name) {
    return name.empty() ? name : name.substr(1);
}

// Native code must not unwind into our frames, nor ours through its frames: a C++
// exception thrown by a compiled function stops at this boundary.
void* call_wrapped(ExternalFunction::wrapped_t f, void** args, std::string& failure) noexcept {
    try {
        return f(args);
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown exception";
    }
    return nullptr;
}

} // namespace

ExternalFunction::ExternalFunction(ScoreEnvironment* env, const std::string& name, long arity,
                                   const yy::location& loc)
    : PredefinedFunction(env, name, static_cast<int>(arity)) {
    def_location = loc;
}

ExternalFunction::ExternalFunction(ScoreEnvironment* genv, const std::string& name,
                                   SharedPtr<const cType> type, const std::string& library,
                                   const std::string&)
    : PredefinedFunction(nullptr, name, type ? type->arity() : 0) {
    env = genv;
    result_type = type ? type->arity(0) : cType::error();
    if (!type || !type->is_fct()) {
        CORVALA_ERROR("ExternalFunction: bad type (not a function type)");
        return;
    }
    for (int i = 1; i <= type->arity(); ++i)
        argument_types.push_back(type->arity(i));
    linking(library);
}

void ExternalFunction::publish(const std::string& register_with) {
    if (!env) return;
    def_number = env->number_definition();
    cpu_index = env->register_function_domain(name_id, this);
    if (register_with.empty()) return;
    if (const FunctionDefinition* f = env->get_function(unique_id(register_with)))
        const_cast<FunctionDefinition*>(f)->register_compiled_form(this);
}

ExternalFunction::~ExternalFunction() {
    if (c_entry_) {
        const std::lock_guard<std::mutex> hold(registry().lock);
        auto it = registry().entries.find("C_" + without_sigil(name()));
        if (it != registry().entries.end() && it->second == c_entry_) registry().entries.erase(it);
    }
    if (handle_ && wrapped_) dlclose(handle_);
}

bool ExternalFunction::linking(const std::string& path) {
    if (!library_folder_allowed(path)) {
        CORVALA_ERROR("External function. Unable to load file %s", path.c_str());
        CORVALA_ERROR("    link error %s", "the file is not in a folder allowed for libraries "
                                           "(CORVALA_LIBRARY_PATH)");
        return false;
    }
    // A library built with fast math must not change this thread's floating-point mode.
    const FloatingPointModeKept mode;
    dlerror();
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* e = dlerror();
        CORVALA_ERROR("External function. Unable to load file %s", path.c_str());
        CORVALA_ERROR("    link error %s", e ? e : "");
        return false;
    }
    // A generated library asks for the system's access table before any call.
    if (auto bind = reinterpret_cast<int (*)(const corvala_access_table*)>(
            dlsym(handle_, "corvala_compiled_bind"))) {
        if (bind(&compiled_access_table()) != 0) {
            CORVALA_ERROR("External function. Unable to load file %s", path.c_str());
            CORVALA_ERROR("    link error %s", "the library was built for another version");
            return false;
        }
    }
    const std::string base = without_sigil(name());
    dlerror();
    wrapped_ = reinterpret_cast<wrapped_t>(dlsym(handle_, base.c_str()));
    if (!wrapped_) {
        const char* e = dlerror();
        CORVALA_ERROR("External function: Unable to find symbol %s in file %s (a).", base.c_str(),
                      path.c_str());
        CORVALA_ERROR("    link error %s.", e ? e : "");
        return false;
    }
    const std::string c_name_text = "C_" + base;
    dlerror();
    void* c = dlsym(handle_, c_name_text.c_str());
    if (!c) {
        const char* e = dlerror();
        CORVALA_ERROR("External function: Unable to find symbol %s in file %s (b)",
                      c_name_text.c_str(), path.c_str());
        CORVALA_ERROR("    link error %s.", e ? e : "");
        return false;
    }
    c_entry_ = c;
    const std::lock_guard<std::mutex> hold(registry().lock);
    registry().entries[c_name_text] = c;
    return true;
}

void* ExternalFunction::lookup_c_entry(const std::string& name) {
    const std::lock_guard<std::mutex> hold(registry().lock);
    auto it = registry().entries.find(name);
    return it == registry().entries.end() ? nullptr : it->second;
}

Value ExternalFunction::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    if (!wrapped_) {
        CORVALA_ERROR("unresolved external function '%s'", name().c_str());
        return Value();
    }
    const std::size_t n = argument_types.size();
    std::vector<cType::valstorage> storage(n);
    std::vector<void*> addresses(n, nullptr);
    auto release = [&](std::size_t upto) {
        for (std::size_t i = 0; i < upto; ++i)
            storage[i].release();
    };
    for (std::size_t i = 0; i < n; ++i) {
        if (!argument_types[i]->a2c(args[i], storage[i])) {
            release(i);
            return Value();
        }
        addresses[i] = storage[i].ptr;
    }
    std::string failure;
    void* result = call_wrapped(wrapped_, addresses.data(), failure);
    Value v;
    if (failure.empty()) {
        v = result_type->c2a(result);
        // The value holds a copy of a tab answered by native code. A C function a score or a
        // library declares keeps what it answers: its writers may answer a vector they
        // keep. A compiled form answers a vector it made for its caller, unless it is one of
        // the vectors given to it: that vector goes here.
        if (result && result_type->is_tab() && !declared_in_score()) {
            void* made = *static_cast<void**>(result);
            bool given = false;
            for (std::size_t i = 0; i < n; ++i)
                given = given || (argument_types[i]->is_tab() && storage[i].ptr &&
                                  *static_cast<void**>(storage[i].ptr) == made);
            if (!given) result_type->release_result(result);
        }
    } else
        CORVALA_ERROR("%s: the compiled code failed: %s", name().c_str(), failure.c_str());
    release(n);
    return v;
}

std::ostream& ExternalFunction::show(std::ostream& os) const {
    os << "@external_fun " << name() << " : ";
    for (std::size_t i = 0; i < argument_types.size(); ++i) {
        if (i) os << ", ";
        argument_types[i]->show(os);
    }
    os << " --> ";
    if (result_type) result_type->show(os);
    if (!wrapped_) os << (handle_ ? "   ; external symbol not found" : "   ; not yet linked");
    return os;
}

std::string ExternalFunction::generated_name() const {
    static const std::string suffix = "_compiled";
    const std::string n = name();
    const bool compiled_form = !declared_in_score() && n.size() > suffix.size() + 1 &&
                               n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0;
    return "f_" + (compiled_form ? n.substr(1, n.size() - suffix.size() - 1) : without_sigil(n));
}

// Generated code reaches a function of an earlier library through its C entry's address.
std::ostream& ExternalFunction::show_sig(std::ostream& os) const {
    os << "static " << (result_type ? result_type->cname() : cType::error()->cname())
       << " (* const " << generated_name() << ")(";
    for (std::size_t i = 0; i < argument_types.size(); ++i)
        os << (i ? ", " : "") << argument_types[i]->cname();
    os << ") = (" << (result_type ? result_type->cname() : cType::error()->cname()) << " (*)(";
    for (std::size_t i = 0; i < argument_types.size(); ++i)
        os << (i ? ", " : "") << argument_types[i]->cname();
    return os << "))" << c_entry_ << ";\n";
}
