/*
 * Finds or makes the sockets and senders of one object on demand, ends them with the endpoints by
 * name, by frame or all together, and runs the threads that serve them. Things that end take
 * themselves out of the tables here, so the deletion loops walk copies or start again from the
 * first entry. The osc lock is recursive because such removals come back into the manager while it
 * already holds the lock. The thread list has a mutex of its own, which is not recursive.
 */
#include "RunTime/Osc/OscManager.h"

#include "Base/Error.h"
#include "Base/ThreadStart.h"
#include "Exp/Environment/Environment.h"
#include "RunTime/Osc/ServiceDiscovery.h"

#include <algorithm>

// ---- the osc lock ----

void OscLock::lock() {
    mutex_.lock();
    owner_.store(std::this_thread::get_id());
    ++depth_;
}

void OscLock::unlock() {
    // The owner is cleared while the mutex is still held; done after the release, it could wipe
    // out the id of the next owner. An inner unlock, taking the depth from 2 to 1, leaves the
    // owner in place.
    if (--depth_ == 0) owner_.store(std::thread::id());
    mutex_.unlock();
}

// ---- the registry ----

OscManager::OscManager(corvala_core* core) : core_(core) {}

OscManager::~OscManager() {
    shutdown();
}

// The table holds plain pointers that keep no socket alive; the holders do. The flag matters only
// when a new socket is made, as a listed one is shared as it is.
SharedPtr<udp_socket_t> OscManager::get_socket(bool unconnected, const IpEndpointName& endpoint) {
    OscLockHold hold(*this);
    auto it = sockets_.find(endpoint);
    // A socket whose last holder is leaving is still listed until its destructor gets the
    // lock: it is not taken again, a new one replaces it.
    if (it != sockets_.end())
        if (SharedPtr<udp_socket_t> held = SharedPtr<udp_socket_t>::try_retain(it->second))
            return held;
    return SharedPtr<udp_socket_t>(new udp_socket_t(*this, endpoint, unconnected));
}

void OscManager::enter_socket(const IpEndpointName& endpoint, udp_socket_t* socket) {
    OscLockHold hold(*this);
    sockets_[endpoint] = socket;
}

void OscManager::leave_socket(udp_socket_t* socket) {
    OscLockHold hold(*this);
    auto it = sockets_.find(socket->endpoint());
    // The entry may already belong to a replacement made while this socket was leaving; the
    // pointer test keeps that newer entry.
    if (it != sockets_.end() && it->second == socket) sockets_.erase(it);
}

OscOutput* OscManager::getOscOutput(const std::string& name, const OscSend*) {
    OscLockHold hold(*this);
    auto it = senders_.find(name);
    if (it != senders_.end()) return it->second;
    OscOutput* output = new OscOutput(name, core_);
    senders_[name] = output;
    // The count mirrors the table's size so that has_senders() can answer without the lock; each
    // change to the table must update it.
    sender_count_.store(senders_.size(), std::memory_order_relaxed);
    return output;
}

OscOutput* OscManager::find_sender(const std::string& name) const {
    auto it = senders_.find(name);
    return it == senders_.end() ? nullptr : it->second;
}

// Compares addresses without reading through the pointer, and counts senders that "oscoff" left
// without a name.
bool OscManager::owns_sender(const OscOutput* output) const {
    for (const auto& [name, o] : senders_)
        if (o == output) return true;
    return std::find(unnamed_.begin(), unnamed_.end(), output) != unnamed_.end();
}

void OscManager::terminate(const std::string& name) {
    OscLockHold hold(*this);
    auto it = senders_.find(name);
    if (it != senders_.end()) {
        // The sender keeps its targets until they end with their instance; it is freed
        // with the others at the next full deletion.
        unnamed_.push_back(it->second);
        senders_.erase(it);
        sender_count_.store(senders_.size(), std::memory_order_relaxed);
    }
    // Receivers go by name too: every binding declared under it ends.
    // Held while they end: ending one binding may end its endpoint and the others with it.
    std::vector<std::pair<std::shared_ptr<OscInput_impl>, std::shared_ptr<RecvPrefix>>> ending;
    for (auto& [endpoint, input] : endpoints_)
        for (auto& [prefix, binding] : input->bindings)
            if (binding->name == name) ending.emplace_back(input, binding);
    for (auto& [input, binding] : ending)
        input->terminate_without_lock(binding.get());
}

void OscManager::deleteall_including_persistent() {
    OscLockHold hold(*this);
    known_prefixes.clear();
    while (!senders_.empty())
        delete senders_.begin()->second; // its destructor removes its entry
    for (OscOutput* o : std::vector<OscOutput*>(unnamed_))
        delete o;
    unnamed_.clear();
    sender_count_.store(0, std::memory_order_relaxed);
    std::vector<std::shared_ptr<OscInput_impl>> ending;
    for (auto& [endpoint, input] : endpoints_)
        ending.push_back(input);
    for (auto& input : ending)
        input->terminate();
    endpoints_.clear();
}

void OscManager::deleteall_without_persistent() {
    OscLockHold hold(*this);
    // Names are gathered first because deleting a sender removes its entry, which would break the
    // walk over the table.
    std::vector<std::string> emptied;
    for (auto& [name, output] : senders_) {
        output->terminate_all_non_persistent_target();
        if (output->empty()) emptied.push_back(name);
    }
    // An emptied sender is forgotten and freed: nothing refers to it any more.
    for (const std::string& name : emptied) {
        auto it = senders_.find(name);
        OscOutput* output = it->second;
        delete output;
    }
    for (OscOutput* o : std::vector<OscOutput*>(unnamed_)) {
        o->terminate_all_non_persistent_target();
        if (o->empty()) delete o;
    }
    sender_count_.store(senders_.size(), std::memory_order_relaxed);
    std::vector<std::shared_ptr<OscInput_impl>> ending;
    for (auto& [endpoint, input] : endpoints_)
        if (!input->persistent) ending.push_back(input);
    for (auto& input : ending)
        input->terminate();
}

// Erasing may drop the last shared reference and free the endpoint, so the deletions above hold
// their own references while they end endpoints.
void OscManager::forget_endpoint(OscInput_impl* input) {
    OscLockHold hold(*this);
    auto it = endpoints_.find(input->endpoint);
    if (it != endpoints_.end() && it->second.get() == input) endpoints_.erase(it);
}

void OscManager::frame_ends(Environment& frame) {
    OscLockHold hold(*this);
    if (!frame.osc_bindings) return;
    // Ending one binding may end others or take away the frame's set, so the loop walks a copy and
    // looks each binding up again before ending it.
    const std::vector<RecvPrefix*> bound(frame.osc_bindings->begin(), frame.osc_bindings->end());
    for (RecvPrefix* binding : bound)
        if (frame.osc_bindings && frame.osc_bindings->count(binding)) terminate(binding);
}

bool OscManager::start_thread(const char* what, std::function<void()> body) {
    // Joins the threads already finished, so that their records do not pile up. It must come
    // before the lock below, since reap_threads takes the same mutex.
    reap_threads(false);
    auto record = std::make_unique<ThreadRecord>();
    ThreadRecord* r = record.get();
    std::lock_guard<std::mutex> hold(threads_mutex_);
    const bool started = start_joinable_thread(r->thread, what, 1 << 23, [r, body] {
        body();
        r->done.store(true, std::memory_order_release);
    });
    if (started) threads_.push_back(std::move(record));
    return started;
}

// Takes the finished threads out of the list, or every thread when all is set, in which case the
// joins wait for bodies still running. Joining happens after the mutex is released, so a thread
// being waited for can still call start_thread.
void OscManager::reap_threads(bool all) {
    std::vector<std::unique_ptr<ThreadRecord>> ended;
    {
        std::lock_guard<std::mutex> hold(threads_mutex_);
        auto keep = std::stable_partition(threads_.begin(), threads_.end(), [all](auto& r) {
            return !all && !r->done.load(std::memory_order_acquire);
        });
        std::move(keep, threads_.end(), std::back_inserter(ended));
        threads_.erase(keep, threads_.end());
    }
    for (auto& r : ended)
        pthread_join(r->thread, nullptr);
}

// ---- editor links ----

const std::string OscManager::default_host = "localhost";

// Does not touch enabled_links: the link still has to go through enable_link to be counted.
void OscManager::add_link(OscVistCom* link) {
    OscLockHold hold(*this);
    links_.push_back(link);
}

void OscManager::start_discovery() {
    // A second "on" keeps the running discovery rather than publishing again.
    if (discovery) return;
    discovery = std::make_unique<ServiceDiscovery>();
    discovery->startService();
    discovery->discoverService();
}

void OscManager::stop_discovery() {
    if (!discovery) return;
    discovery->stopService();
    discovery->stopDiscoverService();
    discovery.reset();
}
