// Listening endpoints, the receivers bound to them by prefix, the receive threads and the
// decoding of incoming arguments.
#include "Base/Error.h"
#include "Exp/Environment/Environment.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Functions/CallArguments.h"
#include "Exp/Values/Values.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "RunTime/Execution/ExecutionScope.h"
#include "RunTime/Osc/OscManager.h"
#include "Tree/Actions/OscActions.h"

#include <oscpack/osc/OscException.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// What the receive loop reads a datagram into: room for the largest UDP datagram, so that
// no message a peer can send arrives cut.
constexpr std::size_t osc_receive_capacity = 65536;

// How deep arrays may nest in an incoming message.
constexpr std::size_t osc_array_depth_limit = 4096;

Value osc_array_value(osc::ReceivedMessageArgumentIterator& it,
                      osc::ReceivedMessageArgumentIterator end, int depth);

// Decodes the one argument `it` stands on; the caller must have checked that it is not `end`. A
// plain value leaves `it` where it was and a complete array leaves it on the closing bracket, so
// in both cases the caller's own increment reaches the next argument. A tag that cannot be decoded
// is reported and gives a default Value, which osc_arguments() then tests for.
Value osc_decode(osc::ReceivedMessageArgumentIterator& it, osc::ReceivedMessageArgumentIterator end,
                 int depth) {
    const char tag = it->TypeTag();
    switch (tag) {
    case osc::TRUE_TYPE_TAG:
        return BoolValue(true);
    case osc::FALSE_TYPE_TAG:
        return BoolValue(false);
    // The Unchecked accessors do not compare the tag themselves: the switch has just done so, and
    // osc_read_message() has checked that the argument's bytes lie inside the packet.
    case osc::INT32_TYPE_TAG:
        return IntValue(static_cast<long>(it->AsInt32Unchecked()));
    case osc::INT64_TYPE_TAG:
        return IntValue(static_cast<long>(it->AsInt64Unchecked()));
    case osc::FLOAT_TYPE_TAG:
        return FloatValue(static_cast<double>(it->AsFloatUnchecked()));
    case osc::DOUBLE_TYPE_TAG:
        return FloatValue(it->AsDoubleUnchecked());
    case osc::STRING_TYPE_TAG:
        return string_value(std::string(it->AsStringUnchecked()));
    case osc::SYMBOL_TYPE_TAG:
        return string_value(std::string(it->AsSymbolUnchecked()));
    case osc::ARRAY_BEGIN_TYPE_TAG:
        return osc_array_value(it, end, depth);
    // The array loop stops at a closing bracket before decoding it, so this case is met at top
    // level, for a bracket that closes nothing, as in the tags `i]`.
    case osc::ARRAY_END_TYPE_TAG:
        CORVALA_ERROR("OSC receive: incorrect array format");
        return Value();
    default:
        CORVALA_ERROR("OSC receive: argument type not handled by Corvala OSC -- tag is '%c'", tag);
        return Value();
    }
}

// Builds a tab from the arguments between two brackets. `it` enters on the opening one and, on
// success, leaves on the matching closing one. For the tags `[i[ff]]` the outer call decodes the
// integer, recurses at depth 1 for the inner pair, steps over the inner closing bracket and stops
// at its own.
Value osc_array_value(osc::ReceivedMessageArgumentIterator& it,
                      osc::ReceivedMessageArgumentIterator end, int depth) {
    data_tab_t elements;
    ++it;
    // A packet holds at most a few tens of thousands of tags: deeper nesting than this is
    // no array.
    if (depth > static_cast<int>(osc_array_depth_limit)) {
        CORVALA_ERROR("OSC receive: incorrect array format (possible overflow)");
        return Value();
    }
    for (; it != end && !it->IsArrayEnd(); ++it) {
        elements.push_back(osc_decode(it, end, depth + 1));
        // A nested array left open brings `it` to `end` inside the call above; the loop's
        // increment must not run then.
        if (it == end) break;
    }
    // An array without its closing bracket is given up whole, elements included, and each
    // enclosing array then reports as well: `[[i` gives two reports here.
    if (it == end) {
        CORVALA_ERROR("OSC receive: incorrect array format (possible overflow)");
        return Value();
    }
    return TabValue(std::make_shared<data_tab_t>(std::move(elements)));
}

} // namespace

// Decodes the arguments of a message in order, with the address pattern as first item when
// `with_address` is set. An argument that fails to decode keeps its place as an undefined value,
// so those after it do not shift. `where` serves only the error text.
data_tab_t osc_arguments(const OscIncomingMessage& m, const std::string& where, bool with_address) {
    data_tab_t items;
    if (with_address) items.push_back(string_value(std::string(m.AddressPattern())));
    const auto end = m.ArgumentsEnd();
    int position = 0;
    for (auto a = m.ArgumentsBegin(); a != end; ++a) {
        Value v = get_one_osc_value(a, end);
        // Counts top-level arguments from 1, an array as one: with the tags `i[ff]b` the blob is
        // reported as argument 3.
        ++position;
        if (v->is<UndefValue>())
            CORVALA_ERROR("OSC receive message '%s' on address %s: argument %i is not handled by "
                          "Corvala OSC",
                          m.AddressPattern(), where.c_str(), position);
        items.push_back(std::move(v));
        // An array left open ends at the end of the arguments.
        if (a == end) break;
    }
    return items;
}

Value get_one_osc_value(osc::ReceivedMessageArgumentIterator& it,
                        osc::ReceivedMessageArgumentIterator end) {
    return osc_decode(it, end, 0);
}

namespace {

// Going through unsigned char keeps a byte such as 0xFF from being sign-extended. The bytes 00 00
// 01 02 give 258.
std::uint32_t osc_big_endian(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (std::uint32_t(u[0]) << 24) | (std::uint32_t(u[1]) << 16) | (std::uint32_t(u[2]) << 8) |
           std::uint32_t(u[3]);
}

// A NUL-terminated text padded to four bytes with NULs, wholly inside [p, end). The OSC
// library finds a text's end by looking at the last byte of each word only: padding that
// is not NUL would make it read a longer text than this check did.
bool osc_padded_text(const char*& p, const char* end) {
    const void* nul = std::memchr(p, 0, static_cast<std::size_t>(end - p));
    if (!nul) return false;
    // The length counts the NUL, so `/foo` takes 5 bytes, padded to 8, while `/ab` takes exactly 4
    // and needs no padding.
    const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(nul) - p) + 1;
    const std::size_t padded = (length + 3) & ~std::size_t(3);
    if (padded > static_cast<std::size_t>(end - p)) return false;
    for (std::size_t k = length; k < padded; ++k)
        if (p[k] != 0) return false;
    p += padded;
    return true;
}

// Reads one message wholly inside [p, end) into `out`; false when it is not well-formed.
// Array delimiters need not balance here: the decoder reports those that do not.
bool osc_read_message(const char* p, const char* end, std::vector<OscIncomingMessage>& out) {
    // Static storage, because the message is given pointers to it that outlast this call.
    static const char no_tags[] = "";
    const char* address = p;
    if (!osc_padded_text(p, end)) return false;
    if (p == end) { // no type tags: no arguments
        out.emplace_back(address, no_tags, no_tags, end);
        return true;
    }
    if (*p != ',') return false;
    const char* tags = p + 1;
    if (!osc_padded_text(p, end)) return false;
    const char* arguments = p;
    // Walks the tags and moves `p` over the data each one claims, without decoding it. Tags the
    // decoder has no case for, such as `b` or `N`, still pass here because their size is known; an
    // unknown tag fails the message, since nothing after it could be located.
    const char* t = tags;
    for (; *t; ++t) {
        std::size_t need = 0;
        switch (*t) {
        case 'i':
        case 'f':
        case 'c':
        case 'r':
        case 'm':
            need = 4;
            break;
        case 'h':
        case 'd':
        case 't':
            need = 8;
            break;
        case 'T':
        case 'F':
        case 'N':
        case 'I':
        case '[':
        case ']':
            break;
        case 's':
        case 'S':
            if (!osc_padded_text(p, end)) return false;
            break;
        case 'b': {
            if (end - p < 4) return false;
            const std::uint32_t n = osc_big_endian(p);
            // A blob is a 4-byte size, then its bytes padded to a multiple of four: n = 5 takes 8
            // + 4 = 12.
            const std::size_t padded = ((std::size_t(n) + 3) & ~std::size_t(3)) + 4;
            if (n > 0x7fffffffU || padded > static_cast<std::size_t>(end - p)) return false;
            p += padded;
            break;
        }
        default:
            return false;
        }
        // Compared with what is left before `p` moves, so that `p` never passes `end` and the
        // difference stays non-negative.
        if (need > static_cast<std::size_t>(end - p)) return false;
        p += need;
    }
    out.emplace_back(address, tags, t, arguments);
    return true;
}

// Appends the messages of a packet to `out`, in packet order, descending into nested bundles.
// `out` may already hold some messages when this returns false; osc_messages() then throws and its
// vector is discarded.
bool osc_read_packet(const char* p, std::size_t size, int depth,
                     std::vector<OscIncomingMessage>& out) {
    // The depth bound limits the recursion: a nested bundle costs only 20 bytes (a 16-byte header
    // and a 4-byte size), so a datagram of 65536 bytes could otherwise nest more than 3000 deep.
    if (size == 0 || size % 4 != 0 || depth > 32) return false;
    const char* end = p + size;
    if (size < 8 || std::memcmp(p, "#bundle", 8) != 0) return osc_read_message(p, end, out);
    // The header is `#bundle` with its NUL, then an 8-byte time tag, which is stepped over without
    // being read: messages are handled as they arrive. Exactly 16 bytes make a valid, empty
    // bundle.
    if (size < 16) return false;
    for (p += 16; p != end;) {
        if (end - p < 4) return false;
        const std::uint32_t n = osc_big_endian(p);
        // The 4 size bytes are taken off first: with 16 bytes left, the element may hold at most
        // 12.
        if (n == 0 || n % 4 != 0 || n > static_cast<std::size_t>(end - p - 4)) return false;
        if (!osc_read_packet(p + 4, n, depth + 1, out)) return false;
        p += 4 + n;
    }
    return true;
}

} // namespace

// Returns the messages of one datagram or throws; there is no partial result. The messages are
// built from pointers into `data`, so the buffer should stay unchanged until they are handled, as
// both receive loops see to by finishing with them before the next receive.
std::vector<OscIncomingMessage> osc_messages(const char* data, std::size_t size) {
    // Every size a packet states (a blob's, for one) is checked before anything reads it,
    // and every element before any message is handled: a packet that is not OSC
    // throughout changes nothing.
    std::vector<OscIncomingMessage> messages;
    if (!osc_read_packet(data, size, 0, messages))
        throw osc::MalformedPacketException("malformed OSC packet");
    return messages;
}

// The list is complete before the first call, so a malformed tail keeps `each` from being called
// at all.
void for_each_osc_message(const char* data, std::size_t size,
                          const std::function<void(const OscIncomingMessage&)>& each) {
    for (const OscIncomingMessage& m : osc_messages(data, size))
        each(m);
}

// Foresees from the tags alone how many arguments and brackets decoding would report, without
// reporting any. The accepted tags have to match the cases of osc_decode(): a type added there
// must be added here too. `[i]N` counts 1, and `[[i` counts 2, one for each array left open.
std::size_t osc_decoding_faults(const OscIncomingMessage& m) {
    std::size_t faults = 0;
    std::size_t open = 0;
    for (const char* t = m.TypeTags(); *t; ++t) {
        switch (*t) {
        case 'T':
        case 'F':
        case 'i':
        case 'h':
        case 'f':
        case 'd':
        case 's':
        case 'S':
            break;
        case '[':
            // Past the decoder's depth each array is one more report.
            if (++open > osc_array_depth_limit) ++faults;
            break;
        case ']':
            if (open == 0)
                ++faults;
            else
                --open;
            break;
        default:
            ++faults;
        }
    }
    return faults + open;
}

// Limits the reports one datagram can cause. Up to osc_faults_reported_per_datagram faults, summed
// over its messages, nothing is dropped and the decoder reports them one by one. Beyond that, each
// message with a fault is removed under a single report and the others remain to be handled.
void drop_flooding_messages(std::vector<OscIncomingMessage>& messages, std::size_t size,
                            const IpEndpointName& sender, const std::string& where) {
    std::size_t faults = 0;
    for (const OscIncomingMessage& m : messages)
        faults += osc_decoding_faults(m);
    if (faults <= osc_faults_reported_per_datagram) return;
    const std::size_t before = messages.size();
    std::erase_if(messages,
                  [](const OscIncomingMessage& m) { return osc_decoding_faults(m) != 0; });
    CORVALA_ERROR("OSC receive on address %s: %zu bytes from %s: %zu messages dropped (%zu "
                  "arguments not handled by Corvala OSC)",
                  where.c_str(), size, endpoint_text(sender).c_str(), before - messages.size(),
                  faults);
}

// ---- one binding ----

RecvPrefix::RecvPrefix(OscInput_impl& in, const std::string& n, const std::string& p, OscRecv& r)
    : prefix(p), name(n), receiver(&r), input(&in) {
    // A variable without a record is passed over, so `vars` may be shorter than the receiver's
    // list; dispatch() compares the sizes for this.
    for (const Var* v : r.recv_vars) {
        var_management* vm = v->thisVM();
        if (!vm) continue;
        vars.push_back(vm);
        // The link runs both ways by raw pointer: the frame lists this binding and `envs` lists
        // the frame. detach() uses `envs` to take the binding out of each frame before it dies.
        if (Environment* frame = v->my_env()) {
            envs.insert(frame);
            if (!frame->osc_bindings)
                frame->osc_bindings = std::make_unique<std::set<RecvPrefix*>>();
            frame->osc_bindings->insert(this);
        }
    }
}

RecvPrefix::~RecvPrefix() {
    detach();
}

// Can run twice: the first call empties both lists, so the destructor finds nothing left to do
// after a terminate.
void RecvPrefix::detach() {
    for (Environment* frame : envs)
        if (frame->osc_bindings) frame->osc_bindings->erase(this);
    envs.clear();
    vars.clear();
}

// ---- the endpoint ----

OscInput_impl::OscInput_impl(OscManager& m, const IpEndpointName& e)
    : endpoint(e), core(m.core()), manager(m) {}

OscInput_impl::~OscInput_impl() = default;

// Binds a prefix on this endpoint; the first binding of a prefix wins. A second persistent
// receiver for it is accepted silently and only marks the endpoint persistent, while a second
// ordinary one is refused with an error.
void OscInput_impl::addOscPortPrefix(const std::string& name, const std::string& prefix,
                                     OscRecv& receiver, bool persistent_receiver) {
    auto it = bindings.find(prefix);
    if (it == bindings.end()) {
        if (persistent_receiver) persistent = true;
        bindings[prefix] = std::make_shared<RecvPrefix>(*this, name, prefix, receiver);
        // A socket that failed to open leaves `socket` null, so the next new prefix makes another
        // attempt.
        if (!socket) listen();
        return;
    }
    if (persistent_receiver) {
        persistent = true;
        return;
    }
    CORVALA_ERROR("OscRecv: duplicate prefix (%s) for the OSC receive command %s on address %s "
                  "(command ignored)",
                  prefix.c_str(), name.c_str(), label().c_str());
    post_location(receiver.location);
}

void OscInput_impl::listen() {
    if (socket) return;
    try {
        socket = std::make_unique<UdpListeningSocket>(endpoint);
    } catch (const std::exception& e) {
        // Saved at once, since the calls that build the report may change errno.
        const int err = errno;
        CORVALA_ERROR("OSC error listening address %s: %s (err=%s EADDRINUSE=%i EINVAL=%i)",
                      label().c_str(), e.what(), std::strerror(err), err == EADDRINUSE,
                      err == EINVAL);
        return;
    }
    // The thread's closure owns the endpoint, which therefore outlives its removal from the
    // registry until run() returns. shared_from_this() needs an existing shared_ptr owner, which
    // addOscInputPort() provides; listen() could not be called from the constructor.
    std::shared_ptr<OscInput_impl> self = shared_from_this();
    if (!manager.start_thread("osc receive", [self] { self->run(); })) {
        CORVALA_ERROR("OSC error listening address %s: %s (err=%s EADDRINUSE=%i EINVAL=%i)",
                      label().c_str(), "no receive thread", std::strerror(errno), 0, 0);
        // Nobody would read the port without a thread; dropping the socket lets a later listen()
        // start over.
        socket.reset();
    }
}

void OscInput_impl::run() {
    ExecutionScope scope(core);
    if (manager.terminating()) return;
    ++manager.running_listeners;
    // On the heap: thread-local storage of this size would be carved from every thread's
    // stack.
    const std::unique_ptr<char[]> room(new char[osc_receive_capacity]);
    char* const buffer = room.get();
    UdpListeningSocket& s = *socket;
    for (;;) {
        IpEndpointName from;
        const long n = s.receive(from, buffer, osc_receive_capacity);
        // terminate() raises `stopped` and then wakes the socket, so the flag is tested after each
        // return of receive(), before the data is looked at.
        if (n == 0 || stopped.load(std::memory_order_acquire)) break;
        if (n < 0) {
            const int e = errno;
            CORVALA_ERROR("Osc select port %lu:%d : %s", endpoint.address, endpoint.port,
                          std::strerror(e));
            break;
        }
        const std::size_t size = static_cast<std::size_t>(n);
        std::vector<OscIncomingMessage> messages;
        try {
            messages = osc_messages(buffer, size);
        } catch (const osc::Exception& e) {
            // One stray datagram must not silence every receiver of the port: it is
            // reported and dropped, and the loop goes on.
            CORVALA_ERROR("Osc select port %lu:%d : %s (%zu bytes from %s)", endpoint.address,
                          endpoint.port, e.what(), size, endpoint_text(from).c_str());
            continue;
        }
        drop_flooding_messages(messages, size, from, label());
        for (const OscIncomingMessage& m : messages)
            ProcessMessage(m, from);
    }
    // The loop also ends on a receive error, without terminate() having run, so the thread itself
    // has the manager forget the endpoint.
    OscLockHold hold(manager);
    --manager.running_listeners;
    manager.forget_endpoint(this);
}

void OscInput_impl::ProcessMessage(const OscIncomingMessage& m, const IpEndpointName&) {
    // Tested twice: before the global environment is used, and again once the lock is held, as the
    // wait for it may have let a terminate or a shutdown through.
    auto dropped = [this] {
        return stopped.load(std::memory_order_acquire) || !core || core->being_destroyed() ||
               manager.terminating() || core->is_stopped() || !core->global_environment();
    };
    if (dropped()) return;
    // Environment first, then the manager's lock: osc_run_client() enters in the same order, and
    // the two should be kept alike.
    ProtectEnv env(core->global_environment());
    OscLockHold hold(manager);
    if (dropped()) return;
    const std::string address = m.AddressPattern();
    auto it = bindings.find(address);
    if (it == bindings.end()) it = bindings.find(std::string());
    if (it == bindings.end()) {
        if (manager.known_prefixes.count(address))
            CORVALA_WARNING("OSC receive message prefix '%s' on address %s: receiver no longer "
                            "active",
                            address.c_str(), label().c_str());
        else
            CORVALA_ERROR("OSC receive message prefix '%s' on address %s: unknown message header "
                          "and no default handler",
                          address.c_str(), label().c_str());
        return;
    }
    // Held for the dispatch: a callback may end its own binding.
    const std::shared_ptr<RecvPrefix> binding = it->second;
    dispatch(*binding, m);
}

void OscInput_impl::dispatch(const RecvPrefix& binding, const OscIncomingMessage& m) {
    OscRecv& receiver = *binding.receiver;
    GlobalEnvironment* genv = core->global_environment();
    if (binding.prefix.empty()) {
        // The default handler gets everything as one tab with the address first: `/a` with 1 and 2
        // becomes a tab of three items. A callback takes precedence over the variables, as it does
        // below.
        const Value tab = TabValue(std::make_shared<data_tab_t>(osc_arguments(m, label(), true)));
        if (receiver.callback)
            (void)receiver.callback->apply(tab.forget());
        else if (!binding.vars.empty())
            genv->ExternalUpdateVar(binding.vars.front(), tab.forget());
        return;
    }
    const int arity = receiver.arity();
    // A receiver without a fixed positive arity was refused when declared; nothing to fill.
    if (arity < 1) return;
    data_tab_t decoded = osc_arguments(m, label(), false);
    const std::size_t A = static_cast<std::size_t>(arity);
    const std::size_t N = decoded.size();
    local_pack<4> pack(A);
    // Surplus arguments are gathered into the last slot: with arity 2 and arguments 1 2 3 4, the
    // first slot gets 1 and the second a tab of 2, 3 and 4. With arity 1 the loop does not run and
    // the slot gets a tab of them all.
    if (N > A) {
        for (std::size_t i = 0; i + 1 < A; ++i)
            (*pack)[i] = std::move(decoded[i]);
        data_tab_t rest(std::make_move_iterator(decoded.begin() + static_cast<long>(A - 1)),
                        std::make_move_iterator(decoded.end()));
        (*pack)[A - 1] = TabValue(std::make_shared<data_tab_t>(std::move(rest)));
    } else {
        // As many arguments as slots fill them one to one, with no tab made. Fewer only draw a
        // warning: the receiver still runs, with the missing slots left as local_pack made them.
        for (std::size_t i = 0; i < N; ++i)
            (*pack)[i] = std::move(decoded[i]);
        if (N < A)
            CORVALA_WARNING("OSC receive message '%s' on address %s: not enough arguments "
                            "(received %d, expect %d)",
                            m.AddressPattern(), label().c_str(), static_cast<int>(N), arity);
    }
    if (receiver.callback) {
        (void)receiver.callback->apply(*pack);
    } else if (binding.vars.size() == A) {
        genv->multiple_ExternalUpdateVar(binding.vars, *pack);
    } else {
        // Some variables had no record when bound: the others still get theirs.
        local_pack<4> part(binding.vars.size());
        for (std::size_t i = 0; i < binding.vars.size() && i < A; ++i)
            (*part)[i] = (*pack)[i];
        genv->multiple_ExternalUpdateVar(binding.vars, *part);
    }
}

void OscInput_impl::terminate(const RecvPrefix* binding) {
    if (!core || core->being_destroyed()) {
        terminate_without_lock(binding);
        return;
    }
    OscLockHold hold(manager);
    terminate_without_lock(binding);
}

void OscInput_impl::terminate_without_lock(const RecvPrefix* binding) {
    auto it = bindings.find(binding->prefix);
    // The lookup must find this same object: a prefix that was ended and bound again belongs to
    // another binding, which has to survive.
    if (it == bindings.end() || it->second.get() != binding) return;
    // Kept alive to the end of this call: the last binding ends the endpoint.
    const std::shared_ptr<OscInput_impl> self = shared_from_this();
    // A dispatch under way may still hold the binding: it lets go of the frames now.
    it->second->detach();
    bindings.erase(it);
    if (bindings.empty()) terminate();
}

// The flag goes up before the wake, so the thread sees it when receive() returns. This is also
// reached from terminate(binding) with the lock already held by the same thread, so OscLockHold
// has to nest.
void OscInput_impl::terminate() {
    OscLockHold hold(manager);
    stopped.store(true, std::memory_order_release);
    if (socket) socket->wake();
    manager.forget_endpoint(this);
    for (auto& [prefix, binding] : bindings)
        binding->detach();
    bindings.clear();
}

// ---- the registry's side ----

void OscManager::addOscInputPort(const std::string& name, const char* host, int port,
                                 const std::string& prefix, OscRecv& receiver, bool persistent) {
    OscLockHold hold(*this);
    if (terminating()) return;
    // A null host listens on every interface, an empty one on localhost, and a name on the address
    // it resolves to.
    unsigned long address = IpEndpointName::ANY_ADDRESS;
    if (host) {
        address = GetHostByName(*host ? host : "localhost");
        // Listening on every interface because a name did not resolve would open the
        // receiver to the whole network: it is refused instead.
        if (address == 0) {
            CORVALA_ERROR("OscRecv: %s: host %s cannot be resolved: nothing is received on port "
                          "%d",
                          name.c_str(), host, port);
            return;
        }
    }
    const IpEndpointName endpoint(address, port);
    // Keyed by address and port: commands naming the same pair share one endpoint, with its socket
    // and thread, and are told apart by prefix.
    auto it = endpoints_.find(endpoint);
    if (it == endpoints_.end())
        it = endpoints_.emplace(endpoint, std::make_shared<OscInput_impl>(*this, endpoint)).first;
    const std::shared_ptr<OscInput_impl> input = it->second;
    input->addOscPortPrefix(name, prefix, receiver, persistent);
    // Lets ProcessMessage() tell a prefix whose receiver has ended from one never declared. The
    // default handler's empty prefix is left out.
    if (!prefix.empty()) known_prefixes.insert(prefix);
}

void OscManager::terminate(RecvPrefix* binding) {
    if (terminating() || !binding) return;
    binding->input->terminate(binding);
}

void OscManager::terminate(OscRecv* receiver) {
    if (terminating()) return;
    OscLockHold hold(*this);
    // Held while they end: ending one binding may end its endpoint and the others with it.
    std::vector<std::pair<std::shared_ptr<OscInput_impl>, std::shared_ptr<RecvPrefix>>> ending;
    // Collected first and ended afterwards, because ending a binding erases from the maps these
    // loops walk.
    for (auto& [endpoint, input] : endpoints_)
        for (auto& [prefix, binding] : input->bindings)
            if (binding->receiver == receiver) ending.emplace_back(input, binding);
    for (auto& [input, binding] : ending) {
        if (terminating()) break;
        input->terminate(binding.get());
    }
}
