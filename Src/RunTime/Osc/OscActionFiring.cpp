// The OSC actions' side in the object: a receiver opens its port and leaves the object's
// registry when it goes, a sender registers its targets, a receiver is closed by name.
// They hand their requests to the core's OSC registry, so they sit with the run time, and
// the actions' model need not see it.
#include "Base/Error.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Values/Values.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Execution/exec.h"
#include "RunTime/Osc/OscManager.h"
#include "Tree/Actions/OscActions.h"

#include <exception>
#include <string>

namespace {

// A command name: the text of a String or a Symb.
bool osc_command_name(const Value& v, std::string& out) {
    // Callers must report the failure themselves; `out` is left untouched when the value has
    // another kind.
    if (!v->is<StringValue>() && !v->is<SymbValue>()) return false;
    out = v->get_string();
    return true;
}

std::string printed_name(const Expression* e) {
    return e ? e->ARoot::show() : std::string();
}

} // namespace

OscRecv::~OscRecv() {
    // First, so that no message arriving meanwhile reaches a half-destroyed action.
    if (OscManager* m = core ? core->osc_manager() : nullptr) m->terminate(this);
    // The variables are let go only after the registry has dropped this action.
    for (Var* v : recv_vars)
        ARoot::release(this, v);
}

// Opens the port with the name, host, port and header as they evaluate at this firing. A bad value
// is reported and the port stays closed, but the continuation runs in either case, so the actions
// that follow are not held up.
unsigned long OscRecv::Fire(double position, double late, duration_type unit) {
    trace("osc_recv");
    // The lambda is called on the spot so that its returns leave only the opening of the port and
    // still reach Fire_continuation().
    if (core && osc_name && port)
        [&] {
            std::string name;
            const Value n = osc_name->eval();
            if (!osc_command_name(n, name)) {
                CORVALA_ERROR("OscRecv: %s: command name must be a string (got a %s)",
                              printed_name(osc_name.get()).c_str(), n->kindname());
                ::error_location(location);
                return;
            }
            std::string host_text;
            bool has_host = false;
            // The host has three cases: no expression passes a null host to the core, an empty
            // text becomes "localhost", and another text is passed as it is.
            if (host) {
                const Value h = host->eval();
                if (!osc_command_name(h, host_text)) {
                    CORVALA_ERROR("OscRecv: %s: bad explicit ip address (got %s)", name.c_str(),
                                  h->kindname());
                    ::error_location(location);
                    return;
                }
                if (host_text.empty()) host_text = "localhost";
                has_host = true;
            }
            const Value p = port->eval();
            if (!p->is<IntValue>()) {
                CORVALA_ERROR("OscRecv: %s: port must be an int (got a %s)", name.c_str(),
                              p->kindname());
                ::error_location(location);
                return;
            }
            const long port_number = static_cast<long>(p->get_int());
            // Ports 0 and -1 are both refused here, before the core is asked for anything.
            if (port_number < 1) {
                CORVALA_ERROR("OscRecv: %s: port must be a strictly positive int (got %d)",
                              name.c_str(), static_cast<int>(port_number));
                ::error_location(location);
                return;
            }
            std::string prefix;
            if (address) {
                const Value a = address->eval();
                // Unlike the name and the host, the header must be a String: a Symb is refused.
                // The error does not stop the opening, which goes on with an empty prefix.
                if (!a->is<StringValue>()) {
                    CORVALA_ERROR("OscRecv: %s: header must be a string (got a %s)", name.c_str(),
                                  a->kindname());
                    ::error_location(location);
                } else {
                    prefix = a->get_string();
                }
            }
            // The core receives a reference to this action, which is why the destructor has to
            // call terminate(this) before anything else.
            core->addOscInputPort(name, has_host ? host_text.c_str() : nullptr,
                                  static_cast<int>(port_number), prefix, *this, persistent);
        }();
    return Fire_continuation(position, late, unit);
}

// Evaluates the name, obtains the sender for it from the manager, then adds and registers the
// targets in order. A target with a bad host, port or header ends the loop, and earlier targets
// stay registered: if the second of three is bad, the first is kept and the third is never
// evaluated.
void OscSend::fire_oscsend(bool client) {
    if (!core || !osc_name) return;
    std::string name;
    const Value n = osc_name->eval();
    if (!osc_command_name(n, name)) {
        CORVALA_ERROR("oscsend: %s: command name must be a string (got a %s)",
                      printed_name(osc_name.get()).c_str(), n->kindname());
        ::error_location(location);
        // A bad name is reported but does not end the call: the sender is then looked up under an
        // empty name.
        name.clear();
    }
    OscManager* manager = core->osc_manager();
    if (!manager) return;
    OscOutput* sender = manager->getOscOutput(name, this);
    for (const auto& [host_expression, port_expression, prefix_expression] : targets) {
        std::string host_text;
        const Value h = host_expression ? host_expression->eval() : Value();
        if (!osc_command_name(h, host_text)) {
            CORVALA_ERROR("oscsend: %s: host must be a string (got a %s)", name.c_str(),
                          h->kindname());
            ::error_location(location);
            return;
        }
        const Value p = port_expression ? port_expression->eval() : Value();
        if (!p->is<IntValue>()) {
            CORVALA_ERROR("oscsend: %s: port must be an int (got a %s)", name.c_str(),
                          p->kindname());
            ::error_location(location);
            return;
        }
        std::string prefix;
        if (prefix_expression) {
            const Value a = prefix_expression->eval();
            if (!osc_command_name(a, prefix)) {
                CORVALA_ERROR("oscsend: %s: header must be a string (got a %s)", name.c_str(),
                              a->kindname());
                ::error_location(location);
                return;
            }
        }
        // A global sender gets no owner; otherwise the execution current at this firing is
        // recorded with the target.
        CorvTimer* owner = global ? nullptr : manager->current_exe();
        // A socket failure concerns one target only: it is reported and the loop goes on with the
        // next. Registration sits inside the try, so it is skipped when adding the target threw.
        try {
            sender->addHostPortPrefix(client, host_text, static_cast<int>(p->get_int()), prefix,
                                      this, owner);
            core->osc_register_send(name, sender, global);
        } catch (const std::exception& e) {
            CORVALA_ERROR("error openning OSC socket: %s (host=%s port=%d header=%s): %s",
                          name.c_str(), host_text.c_str(), static_cast<int>(p->get_int()),
                          prefix.c_str(), e.what());
            ::error_location(location);
        }
    }
}

// Closes by name, whereas the receiver's destructor closes by action pointer. A bad name is
// reported and nothing is closed, and the continuation runs in either case.
unsigned long OscOff::Fire(double position, double late, duration_type unit) {
    trace("osc_off");
    if (core && osc_name) {
        std::string name;
        const Value n = osc_name->eval();
        if (osc_command_name(n, name)) {
            if (OscManager* m = core->osc_manager()) m->terminate(name);
        } else {
            CORVALA_ERROR("OscOff: %s: command name must be a string (got a %s)",
                          printed_name(osc_name.get()).c_str(), n->kindname());
            ::error_location(location);
        }
    }
    return Fire_continuation(position, late, unit);
}
