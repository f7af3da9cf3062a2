// What the OSC registry does with its object: the core's OSC facet (the registry it owns,
// the senders named at top level or in an instance), the running instance a target is
// declared in, and the editor links, which drive the object's commands. Apart from the
// registry's sockets and bindings, which need none of the object.
#include "RunTime/Osc/OscManager.h"

#include "Base/Error.h"
#include "Exp/Environment/Environment.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "RunTime/Osc/OscEditorLink.h"
#include "Tree/Bloc.h"

#include <climits>
#include <utility>

// ---- the registry: its object and its editor links ----

CorvTimer* OscManager::current_exe() const {
    if (!core_) return nullptr;
    SharedPtr<CorvTimer> exe = core_->current_exe();
    if (!exe || (exe->action && exe->action->top_level)) return nullptr;
    return exe.get();
}

void OscManager::deleteall(bool including_persistent) {
    if (including_persistent || !core_ || !core_->global_environment())
        deleteall_including_persistent();
    else
        deleteall_without_persistent();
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

void OscManager::init_vistrel(const std::string& host, int in_port, int out_port) {
    if (terminating()) return;
    OscLockHold hold(*this);
    links_.push_back(new OscVistCom(core_, host.empty() ? default_host : host,
                                    out_port < 1 ? 6789 : out_port, in_port < 1 ? 5678 : in_port));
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
