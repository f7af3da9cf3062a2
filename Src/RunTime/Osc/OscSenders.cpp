// Named senders, their targets, the encoding of outgoing values, and the reply threads of
// `osc_client` targets.
#include "Base/Error.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Functions/CallArguments.h"
#include "Exp/Values/Values.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "RunTime/Execution/ExecutionScope.h"
#include "RunTime/Osc/OscManager.h"
#include "Tree/Actions/OscActions.h"

#include <oscpack/osc/OscException.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>

namespace {

// The limit covers the whole packet: bundle header, address, type tags and arguments.
constexpr std::size_t osc_buffer_size = 8192;
// Each level of a nested tab costs at least its delimiters, so no message that fits the
// buffer nests deeper; the bound keeps a deep value off the stack.
constexpr int deepest_tab = 4096;

void osc_too_big() {
    CORVALA_ERROR("Osc message is too big!");
}

// Appends one value to the message, recursing through tabs. `level` is how many outer layers of
// tab are flattened: for the tab [1, [2, 3]], level 1 sends 1 [ 2 3 ] and level 0 sends [ 1 [ 2 3
// ] ]. `depth` only counts the recursion. False means that the error has been reported and the
// stream holds an unfinished message to be thrown away.
bool osc_encode(const OscOutput& out, osc::OutboundPacketStream& stream, const TaggedValue& value,
                int level, bool int64, bool dbl, int depth) {
    if (depth > deepest_tab) {
        osc_too_big();
        return false;
    }
    try {
        if (value.is<IntValue>()) {
            // Without `int64` the low 32 bits are kept: 4294967297 goes out as 1, and -1 stays -1.
            if (int64)
                stream << static_cast<osc::int64>(value.get_int());
            else
                stream << static_cast<osc::int32>(static_cast<uint32_t>(value.get_int()));
        } else if (value.is<FloatValue>()) {
            if (dbl)
                stream << value.get_double();
            else
                stream << static_cast<float>(value.get_double());
        } else if (value.is<StringValue>() || value.is<SymbValue>()) {
            const std::string text = value.get_string();
            // Type tag and padding are not counted here; where those overflow the buffer, the
            // library throws and the handler below gives the same report.
            if (stream.Size() + text.size() > osc_buffer_size - 1) {
                osc_too_big();
                return false;
            }
            stream << text.c_str();
        } else if (const auto* tab = value.as<TabValue>()) {
            // A null tab is encoded like an empty one: a pair of brackets, or nothing at all when
            // its layer is flattened.
            const data_tab_t* elements = tab->val.get();
            if (level <= 0) stream << osc::BeginArray;
            if (elements)
                for (const Value& e : *elements)
                    if (!osc_encode(out, stream, e.forget(), level - 1, int64, dbl, depth + 1))
                        return false;
            if (level <= 0) stream << osc::EndArray;
        } else {
            CORVALA_ERROR("Bad argument in OSC message: got a %s, arguments must be float, int, "
                          "string, symb or tab thereof",
                          value.kindname());
            return false;
        }
    } catch (const osc::Exception&) {
        osc_too_big();
        return false;
    }
    if (stream.Size() >= osc_buffer_size) {
        osc_too_big();
        return false;
    }
    return true;
}

std::string osc_text_of(const TaggedValue& v) {
    return v.is<StringValue>() || v.is<SymbValue>() ? v.get_string() : std::string();
}

} // namespace

// ---- one target ----

ClientLink::~ClientLink() {
    // The link is shared by the target and its reply thread, and the last of them to let go closes
    // the descriptor. Neither can then wake or wait on a number that was closed or reused.
    if (wake_fd >= 0) ::close(wake_fd);
}

HostPortPrefix::HostPortPrefix(bool client, const std::string& h, int p, const std::string& pre,
                               OscOutput* out, const OscSend* send, CorvTimer* owner)
    : host(h), port(p), prefix(pre), declaration(send), output(out), exe(owner) {
    // Thrown before a socket or a thread exists, so there is nothing to undo.
    if (p < 1 || p > 65535) throw std::runtime_error("port out of range");
    endpoint = IpEndpointName(GetHostByName(host.c_str()), port);
    if (send) {
        tab_level = send->handling_tab;
        int64 = send->handling_int64;
        dbl = send->handling_double;
    }
    socket = output->manager->get_socket(client, endpoint);
    // Started last: the reply thread's link copies the socket, endpoint and declaration set above.
    if (client) RunListener();
}

HostPortPrefix::~HostPortPrefix() {
    if (link) {
        link->terminated.store(true, std::memory_order_release);
        const uint64_t one = 1;
        if (link->wake_fd >= 0) (void)!::write(link->wake_fd, &one, sizeof one);
    }
    // The sender's own methods take a target out of their set, call terminate() and then delete
    // it, so only a target deleted without that removes itself here.
    if (output && !terminated) output->erase(this);
}

bool HostPortPrefix::persistent() const {
    return declaration && declaration->persistent;
}

// A client target follows its replies: osc_run_client() stores in the link where the latest one
// came from, so later sends go to the port that answered.
IpEndpointName HostPortPrefix::current_endpoint() const {
    return link ? link->endpoint : endpoint;
}

void HostPortPrefix::Send(const char* data, std::size_t size) const {
    // Empty data is ignored, while a closed socket or an oversized packet throws;
    // OscOutput::Send() catches that and reports it for the target.
    if (!data || size == 0) return;
    if (!socket || !socket->is_open()) throw std::runtime_error("invalid udp socket in osc send");
    if (size > 32768)
        throw std::runtime_error("udp message too big in osc send: " + std::to_string(size));
    if (socket->unconnected())
        socket->SendTo(current_endpoint(), data, size);
    else
        socket->Send(data, size);
}

void HostPortPrefix::terminate() {
    if (terminated) return;
    // Set before the calls below, so that one of them coming back here returns at once, and so
    // that the destructor leaves the sender alone.
    terminated = true;
    corvala_core* core = output ? output->core : nullptr;
    if (exe)
        exe->forget_osc_send(output ? output->name : std::string(), output);
    else if (core)
        core->forget_osc_send(output ? output->name : std::string(), output);
    if (link) {
        link->terminated.store(true, std::memory_order_release);
        // The flag tells the thread to stop and this write gets it out of its wait. An eventfd
        // takes its increment as an 8-byte integer.
        const uint64_t one = 1;
        if (link->wake_fd >= 0) (void)!::write(link->wake_fd, &one, sizeof one);
    }
}

// ---- the reply thread of a client target ----

namespace {

// Hands one reply to the declaration's variable or callback, as a tab with the address first.
// Called with the manager's lock held. Unlike in the receivers' dispatch, a variable here takes
// precedence over a callback.
void osc_client_message(ClientLink& link, const OscIncomingMessage& m) {
    corvala_core* core = link.core;
    if (link.terminated.load(std::memory_order_acquire) || !core || core->being_destroyed() ||
        core->is_stopped())
        return;
    const Value tab =
        TabValue(std::make_shared<data_tab_t>(osc_arguments(m, link.endpoint_label, true)));
    if (link.exe_uid == 0) {
        CORVALA_ERROR("uanble to find a context to process incomming OSC message");
        CORVALA_INTERNAL_ERROR();
        return;
    }
    // The link keeps an id, not a pointer, as the instance may end while a reply is on its way;
    // the shared pointer holds it for the rest of the call.
    SharedPtr<CorvTimer> exe = core->find_exeuid(link.exe_uid);
    if (!exe) return; // the instance ended: its targets end with it
    ChangeContext in(core, exe.get());
    const OscSend* decl = link.declaration;
    if (const Var* var = decl ? decl->var() : nullptr) {
        if (var_management* vm = var->thisVM())
            core->global_environment()->ExternalUpdateVar(vm, tab.forget());
    } else if (const TaggedValue* cb = decl ? decl->callback() : nullptr) {
        (void)cb->apply(tab.forget());
    } else {
        CORVALA_INTERNAL_ERROR();
    }
}

void osc_run_client(const std::shared_ptr<ClientLink>& link) {
    corvala_core* core = link->core;
    OscManager& manager = *link->manager;
    ExecutionScope scope(core);
    ++manager.running_listeners;
    if (!link->socket || !link->socket->unconnected()) {
        // The endpoint's socket was first made for a plain sender: no reply can reach us.
        CORVALA_INTERNAL_ERROR();
        --manager.running_listeners;
        return;
    }
    static thread_local char buffer[8192];
    for (;;) {
        IpEndpointName from;
        const long n = link->socket->ReceiveFrom(from, buffer, sizeof buffer, link->wake_fd);
        // Tested before the result is looked at: a wake-up for termination must end the loop
        // whatever ReceiveFrom() returned.
        if (link->terminated.load(std::memory_order_acquire) || manager.terminating()) break;
        if (n == -2) continue;
        if (n < 0) {
            const int e = errno;
            CORVALA_ERROR("Osc_Client: error listening address %s: %s (err=%s EADDRINUSE=%i "
                          "EINVAL=%i EBADF=%i)",
                          link->endpoint_label.c_str(), "recvfrom failed", std::strerror(e),
                          e == EADDRINUSE, e == EINVAL, e == EBADF);
            break;
        }
        if (n == 0) {
            CORVALA_ERROR("Osc_Client: error listening address %s: receive an unexpected zero "
                          "sized UDP message",
                          link->endpoint_label.c_str());
            break;
        }
        // Only the declared host answers: a datagram from anyone else is no reply.
        if (from.address != link->declared_address) continue;
        const std::size_t size = static_cast<std::size_t>(n);
        std::vector<OscIncomingMessage> messages;
        const char* malformed = nullptr;
        // Parsing works on this thread's own buffer, so it is done before the lock is taken. A
        // malformed reply is reported further down and the thread goes on.
        try {
            messages = osc_messages(buffer, size);
            drop_flooding_messages(messages, size, from, link->endpoint_label);
        } catch (const osc::Exception& e) {
            malformed = e.what();
        }
        ProtectEnv env(core);
        OscLockHold hold(manager);
        // The wait for the lock may have let a termination through, so the state is tested again.
        if (link->terminated.load(std::memory_order_acquire) || manager.terminating() ||
            core->being_destroyed())
            break;
        // Updated before the messages are handled, so that a send made from their callback already
        // goes to the port that answered. Only the port can change, as the address was compared
        // with the declared one above.
        link->endpoint = from;
        if (malformed) {
            CORVALA_ERROR("Osc_Client: error listening address %s: %s (err=%s EADDRINUSE=%i "
                          "EINVAL=%i EBADF=%i)",
                          link->endpoint_label.c_str(), malformed, "malformed OSC packet", 0, 0, 0);
            continue;
        }
        for (const OscIncomingMessage& m : messages)
            osc_client_message(*link, m);
    }
    --manager.running_listeners;
}

} // namespace

void HostPortPrefix::RunListener() {
    if (link) return;
    auto l = std::make_shared<ClientLink>();
    l->core = output->core;
    l->manager = output->manager;
    l->socket = socket;
    l->endpoint = endpoint;
    l->declared_address = endpoint.address;
    l->endpoint_label = endpoint_text(endpoint);
    l->declaration = declaration;
    // Zero stands for no owner; osc_client_message() reports a reply that arrives with it.
    l->exe_uid = exe ? exe->uid() : 0;
    // Non-blocking, so that the write that wakes the thread cannot stall the one terminating the
    // target.
    l->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    link = l;
    // No thread is started without a wake descriptor, since termination could not interrupt its
    // wait. On failure the target can still send: with `link` null, current_endpoint() gives the
    // declared endpoint.
    if (l->wake_fd < 0 ||
        !output->manager->start_thread("osc client", [l] { osc_run_client(l); })) {
        const int e = errno;
        CORVALA_ERROR("OSC error listening address %s: %s (err=%s EADDRINUSE=%i EINVAL=%i)",
                      l->endpoint_label.c_str(), "no reply thread", std::strerror(e),
                      e == EADDRINUSE, e == EINVAL);
        link.reset();
    }
}

// ---- a named sender ----

OscOutput::OscOutput(const std::string& n, corvala_core* c)
    : name(n), core(c), manager(c ? c->osc_manager() : nullptr) {}

OscOutput::~OscOutput() {
    OscLockHold hold(*manager);
    auto& senders = manager->senders_;
    // The name may since have been given to another sender, whose entry must stay.
    if (auto it = senders.find(name); it != senders.end() && it->second == this) senders.erase(it);
    auto& unnamed = manager->unnamed_;
    unnamed.erase(std::remove(unnamed.begin(), unnamed.end(), this), unnamed.end());
    manager->sender_count_.store(senders.size(), std::memory_order_relaxed);
    if (core) core->forget_osc_send(name, this);
    // The set is emptied before the targets are destroyed, so that nothing called from them finds
    // one half gone. terminate() comes before delete to keep each destructor from calling back
    // into erase().
    const std::set<HostPortPrefix*> held = std::move(targets);
    targets.clear();
    for (HostPortPrefix* t : held) {
        t->terminate();
        delete t;
    }
}

void OscOutput::addHostPortPrefix(bool client, const std::string& host, int port,
                                  const std::string& prefix, const OscSend* send, CorvTimer* exe) {
    // Built before it is listed: if the constructor throws, on a port out of range for instance,
    // `targets` is unchanged.
    auto* target = new HostPortPrefix(client, host, port, prefix, this, send, exe);
    OscLockHold hold(*manager);
    targets.insert(target);
}

void OscOutput::erase(HostPortPrefix* target) {
    OscLockHold hold(*manager);
    targets.erase(target);
}

// The sender goes with its last target, so it must live on the heap, and a caller must not touch
// it after this call unless it knows that another target remains. The lock belongs to the manager,
// not to the sender being freed.
void OscOutput::terminate_target(HostPortPrefix* target) {
    if (!target) return;
    OscLockHold hold(*manager);
    targets.erase(target);
    target->terminate();
    delete target;
    if (targets.empty()) delete this;
}

void OscOutput::terminate_target(const CorvTimer* exe) {
    OscLockHold hold(*manager);
    // Copied out first, since ending a target erases it from the set being walked.
    std::vector<HostPortPrefix*> ending;
    for (HostPortPrefix* t : targets)
        if (t->exe == exe) ending.push_back(t);
    // The last one may free this sender.
    for (HostPortPrefix* t : ending)
        terminate_target(t);
}

// Unlike terminate_target(), leaves the sender in place even when no target remains.
void OscOutput::terminate_all_non_persistent_target() {
    OscLockHold hold(*manager);
    std::vector<HostPortPrefix*> ending;
    for (HostPortPrefix* t : targets)
        if (!t->persistent()) ending.push_back(t);
    for (HostPortPrefix* t : ending) {
        targets.erase(t);
        t->terminate();
        delete t;
    }
}

bool OscOutput::add_val_to_osc_message(osc::OutboundPacketStream& stream, const TaggedValue& value,
                                       int level, bool int64, bool dbl) const {
    // The manager's settings can switch 64-bit integers or doubles on for every target, but cannot
    // switch off what one target asked for.
    return osc_encode(*this, stream, value, level, int64 || (manager && manager->int64),
                      dbl || (manager && manager->dbl), 0);
}

// Encodes and sends the message once for each target that serves `exe`; a null `exe` reaches them
// all. An encoding failure returns false at once, whereas a failure to send is reported and the
// next target is tried.
bool OscOutput::Send(const CorvTimer* exe, _param_t& args, const yy::location& where) const {
    if (targets.empty()) return true;
    bool served = false;
    for (HostPortPrefix* t : targets) {
        if (exe && !exe->child_of(t->exe)) continue;
        // Encoded afresh for each target, since prefix, tab level and number widths can differ
        // between them.
        char buffer[osc_buffer_size];
        osc::OutboundPacketStream stream(buffer, sizeof buffer);
        // With an empty prefix the first argument supplies the address: the arguments `/a` and 5
        // give a message to `/a` that holds only 5.
        std::size_t first = 0;
        std::string address = t->prefix;
        if (address.empty()) {
            first = 1;
            const Value none;
            const TaggedValue& head = args.size() > 0 ? args[0].forget() : none.forget();
            if (head.is<StringValue>() || head.is<SymbValue>())
                address = osc_text_of(head);
            else
                CORVALA_ERROR("Bad osc message: no prefix and first argument is not a string (got "
                              "%s)",
                              head.kindname());
        }
        // INT_MAX marks a target without a level of its own, which falls back to the core's
        // setting; without a core, tabs are flattened at every level.
        const int level =
            t->tab_level != INT_MAX ? t->tab_level : (core ? core->osc_handling_tab() : INT_MAX);
        try {
            stream << osc::BeginBundleImmediate << osc::BeginMessage(address.c_str());
        } catch (const osc::Exception&) {
            osc_too_big();
            error_location("Send OSC message error", where);
            return false;
        }
        for (std::size_t i = first; i < args.size(); ++i)
            if (!add_val_to_osc_message(stream, args[i].forget(), level, t->int64, t->dbl)) {
                error_location("Send OSC message error", where);
                return false;
            }
        try {
            stream << osc::EndMessage << osc::EndBundle;
        } catch (const osc::Exception&) {
            osc_too_big();
            error_location("Send OSC message error", where);
            return false;
        }
        const yy::location declared = t->declaration ? t->declaration->location : yy::location();
        try {
            t->Send(stream.Data(), stream.Size());
        } catch (const CorvalaWarning& w) {
            // Only the first warning of a target is shown, so that a send repeated many times does
            // not fill the log.
            if (t->send_warnings++ == 0) {
                CORVALA_WARNING("osc message %s (host=%s port=%d header=%s): %s", name.c_str(),
                                t->host.c_str(), t->port, t->prefix.c_str(), w.what());
                post_location("message sent", where);
                post_location("oscsend specification", declared);
            }
        } catch (const std::exception& e) {
            CORVALA_ERROR("error sending osc socket: %s (host=%s port=%d header=%s): %s",
                          name.c_str(), t->host.c_str(), t->port, t->prefix.c_str(), e.what());
            error_location("message sent", where);
            error_location("oscsend specification", declared);
        }
        // Set even when the send failed: it records that a target was found for `exe`, which keeps
        // the error below for a message that matched none.
        served = true;
    }
    if (served) return true;
    CORVALA_ERROR("osc message '%s' does not refer to an oscsend command", name.c_str());
    post_location(where);
    CORVALA_INTERNAL_ERROR();
    return false;
}
