#include "Exp/Functions/ExternalDefinitions.h"

#include "Base/Error.h"
#include "Base/FloatingPointMode.h"
#include "Exp/Compilation/AccessInterface.h"
#include "Exp/Compilation/cType.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Expressions/Expression.h"
#include "Exp/Functions/corvala_library.h"
#include "Exp/Values/Values.h"

#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <exception>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <vector>

ScoreExternalFunction::ScoreExternalFunction(ScoreEnvironment* env, const std::string& name,
                                             std::vector<Expression*> argument_types,
                                             Expression* result_type, std::string code,
                                             std::string library, const yy::location& loc)
    : ExternalFunction(env, name, static_cast<long>(argument_types.size()), loc),
      argument_types_(std::move(argument_types)), result_type_(result_type), code_(std::move(code)),
      library_(std::move(library)) {
    // The text after "=" names the library that holds the function.
    ExternalFunction::result_type = cType::error();
    if (result_type_) ExternalFunction::result_type = cType::build(result_type_->eval().forget());
    if (ExternalFunction::result_type->is_error()) return;
    int errors = 0;
    for (Expression* e : argument_types_) {
        ExternalFunction::argument_types.push_back(e ? cType::build(e->eval().forget())
                                                     : cType::error());
        if (ExternalFunction::argument_types.back()->is_error()) ++errors;
    }
    types_valid_ = errors == 0;
}

ScoreExternalFunction::~ScoreExternalFunction() {
    for (Expression* e : argument_types_)
        ARoot::release(nullptr, e);
    ARoot::release(nullptr, result_type_);
}

// The library is opened at the first call, not when the score is read: a score may be
// loaded, listed and checked before its library is built, and an unloadable library is
// then reported where it is needed.
Value ScoreExternalFunction::apply(_param_t& args) const {
    link_for_generated_code();
    return ExternalFunction::apply(args);
}

// Compiled code that calls the function needs its C entry before any call.
bool ScoreExternalFunction::link_for_generated_code() const {
    if (!link_tried_ && types_valid_) {
        link_tried_ = true;
        const_cast<ScoreExternalFunction*>(this)->linking(code_);
    }
    return c_entry_ != nullptr;
}

std::ostream& ScoreExternalFunction::show(std::ostream& os) const {
    return ExternalFunction::show(os);
}

std::ostream& ScoreExternalFunction::show_declaration(std::ostream& os) const {
    os << "@external_def " << name() << "(";
    for (size_t i = 0; i < argument_types_.size(); ++i) {
        if (i) os << ", ";
        if (argument_types_[i]) argument_types_[i]->show(os);
    }
    os << ") -> ";
    if (result_type_) result_type_->show(os);
    os << " = ";
    string_value(code_)->show(os);
    return os << "\n";
}

namespace {

// Libraries that loaded stay loaded, with their objects, until the process ends: the
// functions they defined may be held by any score of any instance. The objects go when
// the process exits, in load order.
struct LoadedLibraries {
    std::mutex lock;
    std::vector<DynamicLinkLib*> libraries;
    ~LoadedLibraries() {
        for (DynamicLinkLib* l : libraries)
            delete l;
    }
};
LoadedLibraries& loaded_libraries_set() {
    static LoadedLibraries l;
    return l;
}

std::string loader_text() {
    const char* e = dlerror();
    return e ? e : "";
}

std::string real_path(const std::string& path) {
    char* r = ::realpath(path.c_str(), nullptr);
    if (!r) return {};
    std::string s(r);
    std::free(r);
    return s;
}

// A file that does not exist in a folder the user allowed: there is nothing to load, and
// the loader says so in its own words.
bool missing_in_allowed_folder(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT) return false;
    const std::string folder = real_path(std::filesystem::path(path).parent_path().string());
    const char* allowed = std::getenv("CORVALA_LIBRARY_PATH");
    if (folder.empty() || !allowed) return false;
    const std::string folders = allowed;
    std::size_t from = 0;
    for (;;) {
        const std::size_t colon = folders.find(':', from);
        const std::string f =
            folders.substr(from, colon == std::string::npos ? colon : colon - from);
        if (!f.empty() && f[0] == '/' && real_path(f) == folder) return true;
        if (colon == std::string::npos) return false;
        from = colon + 1;
    }
}

// The library whose entry point runs on this thread: it alone may define functions, in
// the environment it was given.
thread_local DynamicLinkLib* defining = nullptr;

const corvala_library_interface library_interface = {
    sizeof(corvala_library_interface),
    CORVALA_LIBRARY_VERSION,
    &DynamicLinkLib::define_function,
};

// A type name of the interface: a scalar name, or a tab "[t]" of a type name t. Deeper
// than any vector a function could mean, it is refused (by the caller, as a bad type).
SharedPtr<const cType> library_type(std::string text) {
    constexpr int deepest = 16;
    int dim = 0;
    while (text.size() >= 2 && text.front() == '[' && text.back() == ']' && dim <= deepest) {
        text = text.substr(1, text.size() - 2);
        ++dim;
    }
    if (dim > deepest) return cType::error();
    SharedPtr<const cType> leaf = cType::build(text);
    if (dim == 0 || leaf->is_error()) return leaf;
    return make_ctype<TabType>(leaf, dim);
}

} // namespace

LibraryFunction::LibraryFunction(ScoreEnvironment* env, const std::string& name,
                                 std::vector<SharedPtr<const cType>> arguments,
                                 SharedPtr<const cType> result, wrapped_t wrapped, void* c_function)
    : ExternalFunction(env, name, static_cast<long>(arguments.size()), noloc) {
    argument_types = std::move(arguments);
    result_type = std::move(result);
    wrapped_ = wrapped;
    c_entry_ = c_function;
}

namespace {

// Libraries name the environment they are given as the full one, which they only hand back:
// the pointer goes out and comes back unchanged, never used as that type.
GlobalEnvironment* library_handle(ScoreEnvironment* env) {
    return reinterpret_cast<GlobalEnvironment*>(env);
}

} // namespace

DynamicLinkLib::DynamicLinkLib(ScoreEnvironment* env, const std::string& name,
                               const std::string& path)
    : lib_name_(name), lib_path_(path), env_(env) {
    // The library's constructors and entry point leave this thread's floating-point mode as
    // they found it.
    const FloatingPointModeKept mode;
    // A score, which a network message can change, may only load code from a folder the
    // user allowed.
    if (!library_folder_allowed(path) && !missing_in_allowed_folder(path)) {
        CORVALA_ERROR("external function: error %s. Unable to load file %s",
                      "the file is not in a folder allowed for libraries (CORVALA_LIBRARY_PATH)",
                      path.c_str());
        return;
    }
    dlerror();
    // Its symbols are visible to the libraries loaded after it, which may build on it. A
    // name without a folder would be searched for: it names a file of the working folder.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle_) {
        const std::string why = loader_text();
        CORVALA_ERROR("external function: error %s. Unable to load file %s", why.c_str(),
                      path.c_str());
        return;
    }
    {
        const std::lock_guard<std::mutex> hold(loaded_libraries_set().lock);
        loaded_libraries_set().libraries.push_back(this);
    }
    // The library sees none of our symbols: what it may call comes with the interface.
    if (auto bind = reinterpret_cast<int (*)(const corvala_library_interface*)>(
            dlsym(handle_, "corvala_library_bind"))) {
        int refused = 1;
        try {
            refused = bind(&library_interface);
        } catch (...) {
        }
        if (refused != 0) {
            CORVALA_ERROR("external function: error %s. Unable to load file %s",
                          "the library was built for another version of the library interface",
                          path.c_str());
            return;
        }
    }
    const std::string entry = "__new_" + (name.empty() ? name : name.substr(1));
    dlerror();
    auto init = reinterpret_cast<void (*)(GlobalEnvironment*)>(dlsym(handle_, entry.c_str() + 1));
    if (!init) {
        const std::string why = loader_text();
        CORVALA_ERROR("external function: error %s. Unable to find symbol %s in file %s",
                      why.c_str(), entry.c_str(), path.c_str());
        return;
    }
    DynamicLinkLib* const outer = defining;
    defining = this;
    // The library's code must not unwind through our frames.
    try {
        init(library_handle(env));
    } catch (const std::exception& e) {
        CORVALA_ERROR("external library %s: its entry point failed: %s", name.c_str(), e.what());
    } catch (...) {
        CORVALA_ERROR("external library %s: its entry point failed", name.c_str());
    }
    defining = outer;
}

DynamicLinkLib::~DynamicLinkLib() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
}

std::ostream& DynamicLinkLib::show(std::ostream& os) const {
    return os << "@external_def " << lib_name_ << " = \"" << lib_path_ << "\"\n";
}

std::vector<const DynamicLinkLib*> DynamicLinkLib::loaded_libraries() {
    const std::lock_guard<std::mutex> hold(loaded_libraries_set().lock);
    return {loaded_libraries_set().libraries.begin(), loaded_libraries_set().libraries.end()};
}

int DynamicLinkLib::define_function(GlobalEnvironment* handle, const char* name, int count,
                                    const char* const* argument_types, const char* result_type,
                                    void* (*wrapped)(void**), void* c_function) noexcept {
    ScoreEnvironment* const env = reinterpret_cast<ScoreEnvironment*>(handle);
    try {
        const std::string text = name ? name : "";
        if (!defining || env != defining->env_ || !env) {
            CORVALA_ERROR("external library: %s is defined outside the entry point of its "
                          "library, or in another instance: ignored",
                          text.c_str());
            return 1;
        }
        const char* const library = defining->lib_name_.c_str();
        if (text.size() < 2 || text[0] != '@') {
            CORVALA_ERROR("external library %s: bad function name '%s' (\"@\" and a name)", library,
                          text.c_str());
            return 1;
        }
        if (count < 0 || (count > 0 && !argument_types) || !result_type || !wrapped ||
            !c_function) {
            CORVALA_ERROR("external library %s: function %s needs its argument and result "
                          "types, its wrapped form and its C function",
                          library, text.c_str());
            return 1;
        }
        std::vector<SharedPtr<const cType>> arguments;
        bool bad = false;
        for (int i = 0; i < count; ++i) {
            arguments.push_back(library_type(argument_types[i] ? argument_types[i] : ""));
            bad = bad || arguments.back()->is_error();
        }
        SharedPtr<const cType> result = library_type(result_type);
        if (bad || result->is_error()) {
            CORVALA_ERROR("external library %s: bad signature for %s: not defined", library,
                          text.c_str());
            return 1;
        }
        const FunctionDefinition* replaced = env->get_function(text);
        auto* f = new LibraryFunction(env, text, std::move(arguments), std::move(result), wrapped,
                                      c_function);
        defining->defined_.push_back({f, replaced});
        return 0;
    } catch (const std::exception& e) {
        CORVALA_ERROR("external library: function not defined: %s", e.what());
    } catch (...) {
        CORVALA_ERROR("external library: function not defined");
    }
    return 1;
}
