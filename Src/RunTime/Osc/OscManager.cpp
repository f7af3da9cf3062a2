#include "RunTime/Osc/OscManager.h"

#include "Base/Error.h"
#include "Base/ThreadStart.h"
#include "Exp/Environment/Environment.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "RunTime/Osc/OscEditorLink.h"
#include "RunTime/Osc/ServiceDiscovery.h"
#include "Tree/Bloc.h"

#include <algorithm>

// ---- the osc lock ----

void OscLock::lock() {
    mutex_.lock();
    owner_.store(std::this_thread::get_id());
    ++depth_;
}

void OscLock::unlock() {
    if (--depth_ == 0) owner_.store(std::thread::id());
    mutex_.unlock();
}

// ---- the registry ----

OscManager::OscManager(corvala_core* core) : core_(core) {}

OscManager::~OscManager() {
    shutdown();
}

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
    if (it != sockets_.end() && it->second == socket) sockets_.erase(it);
}

OscOutput* OscManager::getOscOutput(const std::string& name, const OscSend*) {
    OscLockHold hold(*this);
    auto it = senders_.find(name);
    if (it != senders_.end()) return it->second;
    OscOutput* output = new OscOutput(name, core_);
    senders_[name] = output;
    sender_count_.store(senders_.size(), std::memory_order_relaxed);
    return output;
}

OscOutput* OscManager::find_sender(const std::string& name) const {
    auto it = senders_.find(name);
    return it == senders_.end() ? nullptr : it->second;
}

bool OscManager::owns_sender(const OscOutput* output) const {
    for (const auto& [name, o] : senders_)
        if (o == output) return true;
    return std::find(unnamed_.begin(), unnamed_.end(), output) != unnamed_.end();
}

CorvTimer* OscManager::current_exe() const {
    if (!core_) return nullptr;
    SharedPtr<CorvTimer> exe = core_->current_exe();
    if (!exe || (exe->action && exe->action->top_level)) return nullptr;
    return exe.get();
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

void OscManager::deleteall(bool including_persistent) {
    if (including_persistent || !core_ || !core_->global_environment())
        deleteall_including_persistent();
    else
        deleteall_without_persistent();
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

void OscManager::forget_endpoint(OscInput_impl* input) {
    OscLockHold hold(*this);
    auto it = endpoints_.find(input->endpoint);
    if (it != endpoints_.end() && it->second.get() == input) endpoints_.erase(it);
}

void OscManager::frame_ends(Environment& frame) {
    OscLockHold hold(*this);
    if (!frame.osc_bindings) return;
    const std::vector<RecvPrefix*> bound(frame.osc_bindings->begin(), frame.osc_bindings->end());
    for (RecvPrefix* binding : bound)
        if (frame.osc_bindings && frame.osc_bindings->count(binding)) terminate(binding);
}

bool OscManager::start_thread(const char* what, std::function<void()> body) {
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

void OscManager::shutdown() {
    terminating_.store(true, std::memory_order_release);
    {
        OscLockHold hold(*this);
        for (OscVistCom* link : links_)
            delete link; // disabling wakes its thread
        links_.clear();
        enabled_links.store(0);
    }
    stop_discovery();
    deleteall_including_persistent();
    // Every thread was woken above; none waits on a lock this thread holds (the caller
    // holds none of the object's), so each ends.
    reap_threads(true);
}

// ---- editor links ----

const std::string OscManager::default_host = "localhost";

void OscManager::init_vistrel(const std::string& host, int in_port, int out_port) {
    if (terminating()) return;
    OscLockHold hold(*this);
    links_.push_back(new OscVistCom(core_, host.empty() ? default_host : host,
                                    out_port < 1 ? 6789 : out_port, in_port < 1 ? 5678 : in_port));
}

void OscManager::add_link(OscVistCom* link) {
    OscLockHold hold(*this);
    links_.push_back(link);
}

bool OscManager::enable_link(OscVistCom* link) {
    OscLockHold hold(*this);
    if (!link || link->enabled()) return link != nullptr;
    if (!link->enable()) return false;
    ++enabled_links;
    return true;
}

void OscManager::disable_link(OscVistCom* link) {
    OscLockHold hold(*this);
    if (!link || !link->enabled()) return;
    link->disable();
    --enabled_links;
}

void OscManager::terminate_vistrel() {
    if (!core_) return;
    OscLockHold hold(*this);
    for (OscVistCom* link : links_) {
        if (link->enabled()) --enabled_links;
        delete link;
    }
    links_.clear();
}

void OscManager::terminate_vistrel(OscVistCom* link) {
    if (!link || !core_) return;
    OscLockHold hold(*this);
    const auto end = std::remove(links_.begin(), links_.end(), link);
    if (end == links_.end()) return;
    links_.erase(end, links_.end());
    if (link->enabled()) --enabled_links;
    // Its receive thread shares only what it needs with it: the link goes at once.
    delete link;
}

OscVistCom* OscManager::change_port(OscVistCom* link, const std::string& host, int in_port,
                                    int out_port) {
    OscLockHold hold(*this);
    // The host may be the old link's own: it is read before the link goes.
    const std::string kept_host = host;
    terminate_vistrel(link);
    const std::size_t before = links_.size();
    init_vistrel(kept_host, in_port, out_port);
    return links_.size() > before ? links_.back() : nullptr;
}

void OscManager::start_discovery() {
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

template <typename... Args>
static void each_link(OscManager& m, const std::vector<OscVistCom*>& links, const Args&... args) {
    if (m.enabled_links.load(std::memory_order_relaxed) == 0) return;
    OscLockHold hold(m);
    for (const OscVistCom* link : links)
        link->send_vist_mess(args...);
}

void OscManager::send_vist_mess(const std::string& name, const std::vector<double>& numbers) {
    each_link(*this, links_, name, numbers);
}
void OscManager::send_vist_mess(const std::string& name, const std::string& text) {
    each_link(*this, links_, name, text);
}
void OscManager::send_vist_mess(const std::string& name, const std::vector<std::string>& texts) {
    each_link(*this, links_, name, texts);
}
void OscManager::send_beat_pos(float beat) {
    send_vist_mess("event_beatpos", std::vector<double>{static_cast<double>(beat)});
}
void OscManager::send_vist_trace_mess(const std::string& name, const std::string& type,
                                      const std::string& parent, double seconds, double beats,
                                      const std::string& text) {
    if (enabled_links.load(std::memory_order_relaxed) == 0) return;
    OscLockHold hold(*this);
    for (const OscVistCom* link : links_)
        link->send_vist_trace_mess(name, type, parent, seconds, beats, text);
}

// ---- the facet ----

corvala_osc::~corvala_osc() {
    named_senders_.clear();
    if (manager_) manager_->shutdown();
    manager_.reset();
}

void corvala_osc::finalize(corvala_core* core) {
    manager_ = std::make_unique<OscManager>(core);
    manager_->init_vistrel(OscManager::default_host, 5678, 6789);
    // The environment's position and instant messages reach the editor links.
    if (GlobalEnvironment* genv = core->global_environment()) {
        OscManager* m = manager_.get();
        genv->editor_message = [m](const std::string& name, const std::vector<double>& args) {
            m->send_vist_mess(name, args);
        };
    }
}

void corvala_osc::shutdown_osc() {
    if (!manager_) return;
    named_senders_.clear();
    manager_->shutdown();
}

void corvala_osc::info(short) const {
    const char* indent = corvala_identification::info_indent2;
    if (manager_) {
        OscLockHold hold(*manager_);
        const OscVistCom* first = manager_->links().empty() ? nullptr : manager_->links().front();
        if (first && first->enabled()) {
            post_on_reporting_objectf("%sVistrel communication is ON with remote host: %s, remote "
                                      "port: %d, port receive %d .",
                                      indent, first->remote_host.c_str(), first->remote_port,
                                      first->input_port);
            return;
        }
    }
    post_on_reporting_objectf("%sVistrel communication is OFF.", indent);
}

int corvala_osc::osc_handling_tab() const {
    return manager_ ? manager_->tab_level : INT_MAX;
}
bool corvala_osc::osc_handling_int64() const {
    return manager_ && manager_->int64;
}
bool corvala_osc::osc_handling_double() const {
    return manager_ && manager_->dbl;
}
int corvala_osc::osc_handling_tab(bool flag) {
    return osc_handling_tab_level(flag ? 0 : INT_MAX);
}
int corvala_osc::osc_handling_tab_level(int level) {
    if (!manager_) return INT_MAX;
    return std::exchange(manager_->tab_level, level);
}
bool corvala_osc::osc_handling_int64(bool flag) {
    return manager_ && std::exchange(manager_->int64, flag);
}
bool corvala_osc::osc_handling_double(bool flag) {
    return manager_ && std::exchange(manager_->dbl, flag);
}

void corvala_osc::osc_register_send(const std::string& name, OscOutput* output, bool global) {
    CorvTimer* exe = !global && manager_ ? manager_->current_exe() : nullptr;
    if (exe)
        exe->osc_register_send(name, output);
    else
        named_senders_[name] = output;
}

const OscOutput* corvala_osc::get_osc_send(const std::string& name) const {
    if (!manager_) return nullptr;
    const OscOutput* named = manager_->find_sender(name);
    if (!named) return nullptr;
    for (CorvTimer* exe = manager_->current_exe(); exe; exe = exe->parent_instance().get())
        // Only the sender the name designates now: an older entry of an instance may be
        // one that "oscoff" took the name from.
        if (const OscOutput* o = exe->find_osc_send(name); o == named) return o;
    auto it = named_senders_.find(name);
    return it != named_senders_.end() && it->second == named ? named : nullptr;
}

void corvala_osc::forget_osc_send(const std::string& name, const OscOutput* output) {
    auto it = named_senders_.find(name);
    if (it != named_senders_.end() && it->second == output) named_senders_.erase(it);
}

bool corvala_osc::has_osc_senders() const {
    return manager_ && manager_->has_senders();
}

void corvala_osc::release_all_osc_ressources() {
    if (manager_) manager_->deleteall(true);
}

void corvala_osc::addOscInputPort(const std::string& name, const char* host, int port,
                                  const std::string& prefix, OscRecv& receiver,
                                  bool persistent) const {
    if (manager_) manager_->addOscInputPort(name, host, port, prefix, receiver, persistent);
}

void corvala_osc::osc_instance_ends(CorvTimer* exe) {
    if (!manager_) return;
    OscLockHold hold(*manager_);
    // A copy: ending a target takes its name out of the instance's table.
    const auto sends = exe->osc_sends();
    for (const auto& [name, output] : sends)
        if (manager_->owns_sender(output)) output->terminate_target(exe);
}

void osc_frame_ends(Environment& frame, corvala_core* core) {
    if (OscManager* m = core ? core->osc_manager() : nullptr) m->frame_ends(frame);
}
