/*
 * Builds, prints, walks and fires the score actions for OSC endpoints and for output files.
 * Constructors take over their expressions, check what is already constant and report an error
 * instead of failing, so a refused action still exists in the tree. The tree passes call the base
 * version and forward to the action's own parts through small helpers that accept null. Firing
 * ends in Fire_continuation whether or not the action had an effect, so a bad name or a false
 * guard does not stop what follows. Opening and closing meet in the environment's output files,
 * where the evaluated command name is the key.
 */
#include "Tree/Actions/OscActions.h"

#include "Base/Error.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/OutputFiles.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Values/LiteralCompounds.h"
#include "Exp/Values/Values.h"
#include "Tree/AttributeLookups.h"

namespace {

// The printed constant name, else the fixed word.
std::string base_of(const Expression* name, const char* word) {
    // Only a constant name can be printed here, since nothing is evaluated while the tree is
    // built. A null or computed name gives the fallback word, so a receiver without a constant
    // name is based on "oscrecv".
    if (name && name->is_value()) return name->ARoot::show();
    return word;
}

// Parts such as host, port and address may be null, so this helper and the similar ones below test
// the pointer and let the callers loop over parts without checks.
void bind(Expression* e, Environment* env, const std::list<std::string>& names, int level) {
    if (e) e->set_env(env, names, level);
}

void propagate(const Expression* e, const std::bitset<32>& t, Score* s) {
    if (e) e->compute_and_propage(t, s);
}

// The callers are const methods that hold their parts as pointers to const; the cast drops that
// const for the call.
void adjust(const Expression* e, const UserFunction* f, const std::vector<std::string>& params,
            const std::vector<std::string>& names) {
    if (e) const_cast<Expression*>(e)->adjust_parameter(f, params, names);
}

// A command name: the text of a String or a Symb.
bool command_name(const Value& v, std::string& out) {
    // Any other kind, a number for instance, is refused with `out` left as it was; the caller then
    // reports the kind it got.
    if (!v->is<StringValue>() && !v->is<SymbValue>()) return false;
    out = v->get_string();
    return true;
}

// Used for error messages, where the expression may have to be named before it has given a usable
// string.
std::string printed(const Expression* e) {
    return e ? e->ARoot::show() : std::string();
}

void read_vars(const Expression* e, VarSet& vars) {
    if (e) e->get_variables(vars);
}

} // namespace

// ---- receivers ----

OscRecv::OscRecv(corvala_core* core, Expression* name, const OscAddress& addr,
                 const std::pair<std::vector<Var*>*, Expression*>& cb, const CorvDuration* delay,
                 AttributeList* attributes, const yy::location& loc)
    : AtomicAction(core, make_action_name(nullptr, attributes, base_of(name, "oscrecv")), delay,
                   attributes, loc),
      osc_name(name), host(std::get<0>(addr)), port(std::get<1>(addr)), address(std::get<2>(addr)),
      callback_expression(cb.second), persistent(get_persistent(attributes)),
      default_handler(!std::get<2>(addr)) {
    // The pointers are copied and only the vector is freed: the variables themselves now belong to
    // `recv_vars`.
    if (cb.first) {
        recv_vars = *cb.first;
        delete cb.first;
    }
    // `callback` points at the value of `callback_expression` and must not outlive it. It stays
    // null when the expression is not a constant.
    if (callback_expression) callback = callback_expression->is_value();
    if (callback) {
        // The count also carries refusals: -2 for a value that cannot be applied, -1 for a
        // variable number of arguments. Zero is refused too, since a received message would have
        // nowhere to go; a callback of one or more arguments passes.
        const int n = callback->nb_args();
        const char* refusal =
            n == -2   ? "OscRecv: bad callback specification: callback is not applicable"
            : n == -1 ? "OscRecv: bad callback specification: callback is vary-adic"
            : n == 0  ? "OscRecv: bad callback specification: callback requires no arguments"
                      : nullptr;
        if (refusal) {
            CORVALA_ERROR("%s", refusal);
            // Dropping the callback makes arity() count the variables instead, so the default
            // handler check below judges what is left.
            callback = nullptr;
        }
    } else if (!callback_expression && recv_vars.empty()) {
        // Reached with neither a callback expression nor a variable. The return skips the default
        // handler check, which would only report the same lack again.
        CORVALA_ERROR("OscRecv: bad callback specification: no variables and no applicable");
        CORVALA_INTERNAL_ERROR();
        return;
    }
    // A receiver without an address is a default handler and must take exactly one value. With two
    // variables and no callback, arity() is 2 and the message says so; the action is built all the
    // same.
    if (default_handler && arity() != 1)
        CORVALA_ERROR("OscRecv: bad callback specification: default handler requires only one "
                      "variable or applicable with one argument (instead of %d)",
                      arity());
}

// The callback wins over the variables: with a callback of two arguments the result is 2, whatever
// `recv_vars` holds.
int OscRecv::arity() const {
    return callback ? callback->nb_args() : nb_var();
}

std::ostream& OscRecv::show(std::ostream& os) const {
    // A listing writes the keyword that reads back.
    show_prefix(os) << (LiteralCompounds::active() ? "oscrecv " : "oscreceive ");
    if (osc_name) os << *osc_name;
    os << " ";
    if (host) os << *host << " : ";
    if (port) os << *port;
    os << " ";
    if (address)
        os << *address << " ";
    else
        os << "* ";
    // The reading takes the variables separated by commas.
    const char* separator = " ";
    // The first variable follows a space, and the separator becomes a comma only after it and only
    // in a listing. Variables a, b and c give "a, b, c" in a listing and "a b c" otherwise.
    for (const Var* v : recv_vars) {
        os << separator << *v;
        if (LiteralCompounds::active()) separator = ", ";
    }
    // The handling attributes change what is received: a listing keeps them.
    if (LiteralCompounds::active()) show_attl(os);
    return os << "\n";
}

void OscRecv::get_variables(VarSet& vars, NameSet& names) const {
    // The receiver's variables are inserted themselves, as they are what a message writes to; the
    // second loop then asks each one for the variables it depends on.
    for (const Var* v : recv_vars)
        vars.insert(v);
    Action::get_variables(vars, names);
    for (const Expression* e : {osc_name.get(), host.get(), port.get(), address.get()})
        read_vars(e, vars);
    for (const Var* v : recv_vars)
        v->get_variables(vars);
}

void OscRecv::set_env(Environment* env, const std::list<std::string>& names, int level) {
    Action::set_env(env, names, level);
    for (Expression* e : {osc_name.get(), host.get(), port.get(), address.get()})
        bind(e, env, names, level);
    for (Var* v : recv_vars)
        v->set_env(env, names, level);
}

void OscRecv::adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                               const std::vector<std::string>& names) const {
    Action::adjust_parameter(f, params, names);
    for (const Expression* e : {osc_name.get(), host.get(), port.get(), address.get()})
        adjust(e, f, params, names);
    for (Var* v : recv_vars)
        v->adjust_parameter(f, params, names);
}

void OscRecv::compute_and_propage(const std::bitset<32>& t, Score* s) {
    Action::compute_and_propage(t, s);
    for (const Expression* e : {osc_name.get(), host.get(), port.get(), address.get()})
        propagate(e, t, s);
}

// ---- senders ----

OscSend::OscSend(corvala_core* core, Expression* name, const OscAddress& target,
                 const CorvDuration* delay, AttributeList* attributes, bool g,
                 const yy::location& loc)
    : OscSend(core, name, new std::vector<OscAddress>{target}, delay, attributes, g, loc) {}

// The constructor for a single target also lands here, with a one-element vector made for the
// purpose, so `ts` must come from new.
OscSend::OscSend(corvala_core* core, Expression* name, std::vector<OscAddress>* ts,
                 const CorvDuration* delay, AttributeList* attributes, bool g,
                 const yy::location& loc)
    : AtomicAction(core, make_action_name(nullptr, attributes, base_of(name, "OscSend")), delay,
                   attributes, loc),
      osc_name(name), global(g), persistent(get_persistent(attributes)),
      handling_int64(get_osc_handling_int64(attributes)),
      handling_double(get_osc_handling_double(attributes)) {
    if (ts) {
        // Copies the tuples of raw pointers, then frees the vector alone. The parts now belong to
        // `targets` and are released in the destructor.
        targets = *ts;
        delete ts;
    }
    // The attribute must already be an integer constant when the action is built. If it is absent
    // or refused, `handling_tab` keeps its default from the class.
    if (const Expression* h = get_osc_handling_tab(attributes)) {
        const TaggedValue* v = h->is_value();
        if (v && v->is_int()) {
            handling_tab = static_cast<int32_t>(v->get_int());
        } else {
            // The two messages separate a constant of the wrong kind from an expression that would
            // need evaluation.
            CORVALA_ERROR(v ? "attribute @osc_handling_tab must be an integer constant"
                            : "attribute @osc_handling_tab must be an integer constant, not a "
                              "general expression");
            ::error_location(location);
        }
    }
}

// The tuples hold plain pointers, so their parts are released by hand; `osc_name` is an Owned
// member and needs nothing here.
OscSend::~OscSend() {
    for (auto& [h, p, a] : targets) {
        ARoot::release(this, h);
        ARoot::release(this, p);
        ARoot::release(this, a);
    }
}

// Sender and client differ only in the flag given to fire_oscsend: the client passes true, to take
// the answers as well.
unsigned long OscSend::Fire(double position, double late, duration_type unit) {
    fire_oscsend(false);
    return Fire_continuation(position, late, unit);
}

unsigned long OscClient::Fire(double position, double late, duration_type unit) {
    fire_oscsend(true);
    return Fire_continuation(position, late, unit);
}

std::ostream& OscSend::show(std::ostream& os) const {
    show_prefix(os) << "oscsend ";
    if (osc_name) os << *osc_name;
    if (!targets.empty()) os << " ";
    bool first = true;
    // Targets are separated by commas, and the colon is written even when host or port is null, so
    // that the remaining part keeps its side.
    for (const auto& [h, p, a] : targets) {
        if (!first) os << ", ";
        first = false;
        if (h) os << *h;
        os << " : ";
        if (p) os << *p;
        if (a) os << " " << *a;
    }
    return os << "\n";
}

void OscSend::get_variables(VarSet& vars, NameSet& names) const {
    Action::get_variables(vars, names);
    read_vars(osc_name.get(), vars);
    for (const auto& [h, p, a] : targets)
        for (const Expression* e : {h, p, a})
            read_vars(e, vars);
}

void OscSend::set_env(Environment* env, const std::list<std::string>& names, int level) {
    Action::set_env(env, names, level);
    bind(osc_name.get(), env, names, level);
    for (auto& [h, p, a] : targets)
        for (Expression* e : {h, p, a})
            bind(e, env, names, level);
}

void OscSend::adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                               const std::vector<std::string>& names) const {
    Action::adjust_parameter(f, params, names);
    adjust(osc_name.get(), f, params, names);
    for (const auto& [h, p, a] : targets)
        for (const Expression* e : {h, p, a})
            adjust(e, f, params, names);
}

void OscSend::compute_and_propage(const std::bitset<32>& t, Score* s) {
    Action::compute_and_propage(t, s);
    propagate(osc_name.get(), t, s);
    for (const auto& [h, p, a] : targets)
        for (const Expression* e : {h, p, a})
            propagate(e, t, s);
}

OscClient::OscClient(corvala_core* core, Expression* name, const OscAddress& target, Expression* cb,
                     const CorvDuration* delay, AttributeList* attributes, bool g,
                     const yy::location& loc)
    : OscSend(core, name, target, delay, attributes, g, loc), callback_expression(cb) {
    // Exactly one of `callback_var` and `callback_value` is set on leaving the constructor. The
    // variable is tested first; otherwise a constant must be a process, a function or a Paf value.
    const TaggedValue* v = cb ? cb->is_value() : nullptr;
    if (auto* var = dyn_cast<Var>(cb)) {
        callback_var = var;
    } else if (v && (v->is<ProcValue>() || v->is<FctValue>() || v->is<PafValue>())) {
        callback_value = v;
    } else {
        // The message prints `cb`, so it has to come before the reset below, which replaces that
        // expression.
        CORVALA_ERROR("osc_client: callback specification must be a variable, a function or a "
                      "process, "
                      "got %s",
                      cb ? cb->ARoot::show().c_str() : "nothing");
        ::error_location(location);
        // An undefined value stands in for the refused callback, so `callback_value` is not null
        // and show() still has something to print.
        callback_expression.reset(new UndefValue());
        callback_value = callback_expression->is_value();
    }
}

std::ostream& OscClient::show(std::ostream& os) const {
    show_prefix(os) << "osc_client ";
    if (osc_name) os << *osc_name;
    os << " ";
    // A client is built with a single target, so the first one is enough.
    if (!targets.empty()) {
        const auto& [h, p, a] = targets.front();
        if (h) os << *h;
        os << " : ";
        if (p) os << *p;
    }
    os << " * ";
    if (callback_var)
        os << *callback_var;
    else if (callback_value)
        os << *callback_value;
    return os << "\n";
}

void OscClient::set_env(Environment* env, const std::list<std::string>& names, int level) {
    OscSend::set_env(env, names, level);
    // Only a variable has to be bound to the environment; a constant callback is left alone.
    if (callback_var) callback_var->set_env(env, names, level);
}

void OscClient::get_variables(VarSet& vars, NameSet& names) const {
    OscSend::get_variables(vars, names);
    // Adds what the callback variable reports, after the name and target parts collected by the
    // sender.
    if (callback_var) callback_var->get_variables(vars);
}

// ---- switching receivers ----

OscOn::OscOn(corvala_core* core, Expression* name, const CorvDuration* delay,
             AttributeList* attributes, const yy::location& loc)
    : OscOn(core, name, delay, attributes, loc, "OscOn") {}

// `base` is the name used when the action has no constant one; OscOff passes its own word through
// here and inherits the binding and propagation below.
OscOn::OscOn(corvala_core* core, Expression* name, const CorvDuration* delay,
             AttributeList* attributes, const yy::location& loc, const char* base)
    : AtomicAction(core, make_action_name(nullptr, attributes, base_of(name, base)), delay,
                   attributes, loc),
      osc_name(name) {}

// Switches nothing: it reports that the action is gone, with its location, and goes on to the
// continuation. The name is not evaluated.
unsigned long OscOn::Fire(double position, double late, duration_type unit) {
    CORVALA_ERROR("DEPRECATED: 'OscOn' action no longuer exists");
    ::error_location(location);
    CORVALA_ERROR("just redefine the oscreive/oscsend command where you need it");
    return Fire_continuation(position, late, unit);
}

std::ostream& OscOn::show(std::ostream& os) const {
    show_prefix(os) << "osc on ";
    if (osc_name) os << *osc_name;
    return os << "\n";
}

std::ostream& OscOff::show(std::ostream& os) const {
    show_prefix(os) << "osc off ";
    if (osc_name) os << *osc_name;
    return os << "\n";
}

void OscOn::set_env(Environment* env, const std::list<std::string>& names, int level) {
    Action::set_env(env, names, level);
    bind(osc_name.get(), env, names, level);
}

void OscOn::compute_and_propage(const std::bitset<32>& t, Score* s) {
    Action::compute_and_propage(t, s);
    propagate(osc_name.get(), t, s);
}

// ---- files ----

OpenFileAction::OpenFileAction(corvala_core* core, Expression* key, Expression* file,
                               const CorvDuration* delay, long m, AttributeList* attributes,
                               const yy::location& loc)
    : AtomicAction(core, make_action_name(nullptr, attributes, base_of(key, "OpenFileAction")),
                   delay, attributes, loc),
      mode(m), file_key(key), file_name(file) {}

std::ostream& OpenFileAction::show(std::ostream& os) const {
    show_prefix(os) << "openoutfile ";
    if (file_key) os << *file_key;
    os << " \"";
    if (file_name) {
        const TaggedValue* v = file_name->is_value();
        if (v)
            os << v->get_ustring();
        else
            os << *file_name;
    }
    os << "\"";
    // Mode 1 is the default and is left out; a mode of 2 prints " 2" after the closing quote.
    if (mode != 1) os << " " << mode;
    return os << "\n";
}

void OpenFileAction::set_env(Environment* env, const std::list<std::string>& names, int level) {
    Action::set_env(env, names, level);
    bind(file_key.get(), env, names, level);
    // A path held in a variable must be bound as the name is.
    bind(file_name.get(), env, names, level);
}

void OpenFileAction::compute_and_propage(const std::bitset<32>& t, Score* s) {
    Action::compute_and_propage(t, s);
    propagate(file_key.get(), t, s);
    propagate(file_name.get(), t, s);
}

// Opens the file in two steps, name first and path second, each evaluated at firing time. A
// refused name leaves the path unevaluated. Without an environment, with a false guard or with a
// missing part, only the continuation runs.
unsigned long OpenFileAction::Fire(double position, double late, duration_type unit) {
    ScoreEnvironment* genv = env_from(core);
    if (genv && guard_holds() && file_key && file_name) {
        trace("open_file");
        std::string key;
        std::string path;
        const Value k = file_key->eval();
        if (!command_name(k, key)) {
            CORVALA_ERROR("openoutfile: %s: command name must be a string (got a %s)",
                          printed(file_key.get()).c_str(), k->kindname());
            ::error_location(location);
        } else {
            // Recorded before the path is checked, so after a refused path `opened_key` is the new
            // name while `opened_path` keeps its former value.
            opened_key = key;
            const Value p = file_name->eval();
            if (!command_name(p, path)) {
                CORVALA_ERROR("openoutfile: %s: file name must be a string (got a %s)", key.c_str(),
                              p->kindname());
                ::error_location(location);
            } else {
                // Recorded before the attempt to open: a filled `opened_path` shows what was
                // tried, not that it succeeded.
                opened_path = path;
                // The path is used as the score gives it: no shell, no expansion.
                if (!genv->output_files().make(key, path, mode).open()) ::error_location(location);
            }
        }
    }
    return Fire_continuation(position, late, unit);
}

CloseFileAction::CloseFileAction(corvala_core* core, Expression* key, const CorvDuration* delay,
                                 AttributeList* attributes, const yy::location& loc)
    : AtomicAction(core, make_action_name(nullptr, attributes, base_of(key, "CloseFileAction")),
                   delay, attributes, loc),
      file_key(key) {}

std::ostream& CloseFileAction::show(std::ostream& os) const {
    show_prefix(os) << "closefile ";
    if (file_key) os << *file_key;
    return os << "\n";
}

void CloseFileAction::set_env(Environment* env, const std::list<std::string>& names, int level) {
    Action::set_env(env, names, level);
    bind(file_key.get(), env, names, level);
}

void CloseFileAction::compute_and_propage(const std::bitset<32>& t, Score* s) {
    Action::compute_and_propage(t, s);
    propagate(file_key.get(), t, s);
}

// Evaluates the name again at firing time and looks it up among the output files, so it must give
// the same text as the one used for opening.
unsigned long CloseFileAction::Fire(double position, double late, duration_type unit) {
    ScoreEnvironment* genv = env_from(core);
    if (genv && guard_holds() && file_key) {
        trace("close_file");
        std::string key;
        const Value k = file_key->eval();
        if (!command_name(k, key)) {
            CORVALA_ERROR("closefile: %s: command name must be a string (got a %s)",
                          printed(file_key.get()).c_str(), k->kindname());
            ::error_location(location);
        } else {
            // Set once the name is valid, even when the lookup below finds no file and reports an
            // error.
            closed_key = key;
            if (OFile* f = genv->output_files().get_file(key))
                f->close();
            else
                CORVALA_ERROR("Error: close file: symbol '%s' does not refers to an open file",
                              key.c_str());
        }
    }
    return Fire_continuation(position, late, unit);
}
