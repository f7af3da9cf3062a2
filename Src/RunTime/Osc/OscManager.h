// The OSC resources of one object: named senders and their targets, listening endpoints
// and their prefix bindings, the shared sockets, and the OSC facet of the core that the
// score's actions and the message road reach them through.
//
// Locks: the "osc lock" (recursive) guards every table here; a thread that needs the
// environment lock too takes that one first. Threads (receive loops, reply listeners) are
// joinable and owned by the manager: it ends and joins them before it goes, so no thread
// ever reaches a freed endpoint, target or manager.
#pragma once

#include "Base/location.h"
#include "RunTime/Osc/OscFacet.h"
#include "RunTime/Osc/OscNet.h"

#include <oscpack/osc/OscOutboundPacketStream.h>
#include <oscpack/osc/OscReceivedElements.h>

#include <pthread.h>

#include <atomic>
#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class CorvTimer;
class Environment;
class OscManager;
class OscOutput;
class OscRecv;
class OscSend;
class OscVistCom;
class ServiceDiscovery;
class TaggedValue;
class Value;
class _param_t;
class corvala_core;
struct RecvPrefix;
class var_management;

struct EndpointLess {
    bool operator()(const IpEndpointName& a, const IpEndpointName& b) const {
        return a.address != b.address ? a.address < b.address : a.port < b.port;
    }
};

// One message of an incoming datagram, read in place (the datagram must outlive it). The
// OSC library's own reader refuses a whole message whose arrays do not balance; this one
// keeps it, so that the decoder reports the faulty array and the other arguments arrive.
class OscIncomingMessage {
public:
    OscIncomingMessage(const char* address, const char* tags, const char* tags_end,
                       const char* arguments)
        : address_(address), tags_(tags), tags_end_(tags_end), arguments_(arguments) {}
    const char* AddressPattern() const { return address_; }
    const char* TypeTags() const { return tags_; }
    std::size_t ArgumentCount() const { return static_cast<std::size_t>(tags_end_ - tags_); }
    osc::ReceivedMessageArgumentIterator ArgumentsBegin() const {
        return osc::ReceivedMessageArgumentIterator(tags_, arguments_);
    }
    osc::ReceivedMessageArgumentIterator ArgumentsEnd() const {
        return osc::ReceivedMessageArgumentIterator(tags_end_, nullptr);
    }

private:
    const char* address_;
    const char* tags_;
    const char* tags_end_;
    const char* arguments_;
};

// The recursive osc lock, with the owner and depth that teardown reads.
class OscLock {
public:
    void lock();
    void unlock();
    bool held_here() const { return owner_.load() == std::this_thread::get_id(); }

private:
    std::recursive_mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0;
};

// What a reply thread shares with its target: the target may end first.
struct ClientLink {
    corvala_core* core = nullptr;
    OscManager* manager = nullptr;
    SharedPtr<udp_socket_t> socket;
    // The endpoint requests go to; a reply from the declared host moves it to the reply's
    // port. Read and written under the osc lock.
    IpEndpointName endpoint;
    // Replies are taken only from this address (the declared host).
    unsigned long declared_address = 0;
    std::string endpoint_label;
    const OscSend* declaration = nullptr;
    // The instance that fired the declaration, by number (0: none), so that a reply never
    // reaches an instance that has ended.
    unsigned long exe_uid = 0;
    // Set under the osc lock when the target ends; the thread then touches nothing more.
    std::atomic<bool> terminated{false};
    int wake_fd = -1;
    ~ClientLink();
};

// One destination of a named sender.
class HostPortPrefix {
public:
    HostPortPrefix(bool client, const std::string& host, int port, const std::string& prefix,
                   OscOutput* output, const OscSend* send, CorvTimer* exe);
    HostPortPrefix(const HostPortPrefix&) = delete;
    HostPortPrefix& operator=(const HostPortPrefix&) = delete;
    ~HostPortPrefix();

    // One datagram to the target; throws as udp_socket_t::Send does.
    void Send(const char* data, std::size_t size) const;
    // Removes the sender's name where the declaration recorded it and wakes the reply
    // thread; the caller then deletes the target.
    void terminate();
    bool persistent() const;
    IpEndpointName current_endpoint() const;

    std::string host;
    int port;
    IpEndpointName endpoint;
    std::string prefix;
    const OscSend* declaration;
    OscOutput* output;
    SharedPtr<udp_socket_t> socket;
    CorvTimer* exe;
    bool terminated = false;
    int tab_level = INT_MAX;
    bool int64 = false;
    bool dbl = false;
    mutable int send_warnings = 0;
    std::shared_ptr<ClientLink> link; // osc_client targets only

private:
    void RunListener();
};

class OscOutput {
public:
    OscOutput(const std::string& name, corvala_core* core);
    OscOutput(const OscOutput&) = delete;
    OscOutput& operator=(const OscOutput&) = delete;
    ~OscOutput();

    void addHostPortPrefix(bool client, const std::string& host, int port,
                           const std::string& prefix, const OscSend* send, CorvTimer* exe);
    bool Send(const CorvTimer* exe, _param_t& args, const yy::location& where) const;
    bool add_val_to_osc_message(osc::OutboundPacketStream& stream, const TaggedValue& value,
                                int level, bool int64, bool dbl) const;

    void terminate_target(HostPortPrefix* target);
    void terminate_target(const CorvTimer* exe);
    void terminate_all_non_persistent_target();
    void erase(HostPortPrefix* target);
    bool empty() const { return targets.empty(); }

    std::string name;
    corvala_core* core;
    OscManager* manager;
    std::set<HostPortPrefix*> targets;
};

// A listening endpoint: one socket, one receive thread, the receivers bound by prefix.
class OscInput_impl : public std::enable_shared_from_this<OscInput_impl> {
public:
    OscInput_impl(OscManager& manager, const IpEndpointName& endpoint);
    ~OscInput_impl();

    void addOscPortPrefix(const std::string& name, const std::string& prefix, OscRecv& receiver,
                          bool persistent);
    void listen();
    // Ends the binding; the endpoint too when it was its last. Under the osc lock.
    void terminate(const RecvPrefix* binding);
    void terminate_without_lock(const RecvPrefix* binding);
    // Ends the endpoint: the loop is woken and stops, the table forgets it.
    void terminate();
    void ProcessMessage(const OscIncomingMessage& message, const IpEndpointName& sender);
    std::string label() const { return endpoint_text(endpoint); }

    bool persistent = false;
    IpEndpointName endpoint;
    corvala_core* core;
    OscManager& manager;
    std::map<std::string, std::shared_ptr<RecvPrefix>> bindings;
    std::unique_ptr<UdpListeningSocket> socket;
    std::atomic<bool> stopped{false};

private:
    void run();
    void dispatch(const RecvPrefix& binding, const OscIncomingMessage& message);
};

struct RecvPrefix {
    RecvPrefix(OscInput_impl& input, const std::string& name, const std::string& prefix,
               OscRecv& receiver);
    ~RecvPrefix();
    RecvPrefix(const RecvPrefix&) = delete;
    RecvPrefix& operator=(const RecvPrefix&) = delete;
    // Leaves the frames of its variables, which may go before the binding itself.
    void detach();
    std::string prefix;
    std::string name;
    OscRecv* receiver;
    OscInput_impl* input;
    std::vector<var_management*> vars;
    std::set<Environment*> envs;
};

class OscManager {
public:
    explicit OscManager(corvala_core* core);
    OscManager(const OscManager&) = delete;
    OscManager& operator=(const OscManager&) = delete;
    ~OscManager();

    OscLock& lock() { return lock_; }
    corvala_core* core() const { return core_; }

    SharedPtr<udp_socket_t> get_socket(bool unconnected, const IpEndpointName& endpoint);
    // Called by a socket's constructor and destructor.
    void enter_socket(const IpEndpointName& endpoint, udp_socket_t* socket);
    void leave_socket(udp_socket_t* socket);

    OscOutput* getOscOutput(const std::string& name, const OscSend* send);
    OscOutput* find_sender(const std::string& name) const;
    bool owns_sender(const OscOutput* output) const;
    bool has_senders() const { return sender_count_.load(std::memory_order_relaxed) != 0; }
    CorvTimer* current_exe() const;
    // "oscoff": the name no longer designates a sender, nor a receiver.
    void terminate(const std::string& name);
    void deleteall(bool including_persistent);
    void deleteall_including_persistent();
    void deleteall_without_persistent();

    void addOscInputPort(const std::string& name, const char* host, int port,
                         const std::string& prefix, OscRecv& receiver, bool persistent);
    void terminate(RecvPrefix* binding);
    void terminate(OscRecv* receiver);
    // Ends every binding registered in a frame that goes away.
    void frame_ends(Environment& frame);
    // The endpoint ends: the table forgets it (under the osc lock).
    void forget_endpoint(OscInput_impl* input);
    // Starts a thread the manager joins before it goes; false when it could not start.
    bool start_thread(const char* what, std::function<void()> body);
    // Stops every resource and joins every thread; the caller holds no lock of the object.
    void shutdown();

    // ---- editor links (owned; switched off when made) ----
    static const std::string default_host;
    void init_vistrel(const std::string& host, int in_port, int out_port);
    void terminate_vistrel();
    void terminate_vistrel(OscVistCom* link);
    // Replaces the link by a new one at the end of the list, switched off; answers the new
    // one (null while the manager goes).
    OscVistCom* change_port(OscVistCom* link, const std::string& host, int in_port, int out_port);
    // Read under the osc lock.
    const std::vector<OscVistCom*>& links() const { return links_; }
    // Adds a link made elsewhere (a tablet's).
    void add_link(OscVistCom* link);
    // Opens or closes a link of the list, keeping the count of enabled links.
    bool enable_link(OscVistCom* link);
    void disable_link(OscVistCom* link);
    // The forwarders: each message to every link, in list order. Nothing is locked while no
    // link is on, which is the rule during a performance without an editor.
    void send_vist_mess(const std::string& name, const std::vector<double>& numbers);
    void send_vist_mess(const std::string& name, const std::string& text);
    void send_vist_mess(const std::string& name, const std::vector<std::string>& texts);
    void send_beat_pos(float beat);
    void send_vist_trace_mess(const std::string& name, const std::string& type,
                              const std::string& parent, double seconds, double beats,
                              const std::string& text);
    // Counts the links enabled; kept by whoever enables or disables one.
    std::atomic<int> enabled_links{0};
    // Publication and browsing while the editor link is on; null otherwise.
    std::unique_ptr<ServiceDiscovery> discovery;
    void start_discovery();
    void stop_discovery();

    bool terminating() const { return terminating_.load(std::memory_order_acquire); }
    // Read under the osc lock.
    const std::map<std::string, OscOutput*>& senders() const { return senders_; }
    const std::map<IpEndpointName, std::shared_ptr<OscInput_impl>, EndpointLess>&
    endpoints() const {
        return endpoints_;
    }
    std::atomic<int> running_listeners{0};

    int tab_level = INT_MAX;
    bool int64 = false;
    bool dbl = false;
    std::set<std::string> known_prefixes;

private:
    friend class OscOutput;
    struct ThreadRecord {
        pthread_t thread{};
        std::atomic<bool> done{false};
    };
    void reap_threads(bool all);

    corvala_core* core_;
    OscLock lock_;
    std::atomic<bool> terminating_{false};
    std::map<IpEndpointName, std::shared_ptr<OscInput_impl>, EndpointLess> endpoints_;
    std::map<std::string, OscOutput*> senders_;
    std::atomic<std::size_t> sender_count_{0};
    // Senders whose name "oscoff" took away: they keep their targets until those end.
    std::vector<OscOutput*> unnamed_;
    std::map<IpEndpointName, udp_socket_t*, EndpointLess> sockets_;
    std::vector<OscVistCom*> links_;
    std::mutex threads_mutex_;
    std::vector<std::unique_ptr<ThreadRecord>> threads_;
};

// Holds the osc lock for a scope.
class OscLockHold {
public:
    explicit OscLockHold(OscManager& m) : lock_(m.lock()) { lock_.lock(); }
    ~OscLockHold() { lock_.unlock(); }
    OscLockHold(const OscLockHold&) = delete;
    OscLockHold& operator=(const OscLockHold&) = delete;

private:
    OscLock& lock_;
};

// The messages of a datagram in order, bundles unpacked; throws osc::Exception when the
// datagram is not well-formed OSC.
std::vector<OscIncomingMessage> osc_messages(const char* data, std::size_t size);

// Each message of a datagram in order; throws (before any message is handled) when the
// datagram is not well-formed OSC.
void for_each_osc_message(const char* data, std::size_t size,
                          const std::function<void(const OscIncomingMessage&)>& each);

// How many reports decoding the message's arguments would make: arguments of a type not
// decoded, and array delimiters that do not balance.
std::size_t osc_decoding_faults(const OscIncomingMessage& m);

// The most decoding faults one datagram may report one by one; past that its faulty
// messages are dropped with a single report, so that one datagram cannot flood the
// console nor hold up the object while it is written.
inline constexpr std::size_t osc_faults_reported_per_datagram = 16;

// Drops the faulty messages of a datagram that holds more decoding faults than are
// reported one by one, with one error naming the sender and the size; `where` is the
// receiving endpoint. Called without the environment lock.
void drop_flooding_messages(std::vector<OscIncomingMessage>& messages, std::size_t size,
                            const IpEndpointName& sender, const std::string& where);

// The message's arguments as values, after its address as a String when asked; each one
// not handled is reported with its position and `where` (the endpoint).
std::vector<Value> osc_arguments(const OscIncomingMessage& m, const std::string& where,
                                 bool with_address);

// An incoming argument as a value (a whole array when `it` is on its opening bracket);
// `it` is left on the last tag read. `where` names the endpoint in the reports.
Value get_one_osc_value(osc::ReceivedMessageArgumentIterator& it,
                        osc::ReceivedMessageArgumentIterator end);
