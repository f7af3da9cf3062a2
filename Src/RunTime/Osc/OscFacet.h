// The OSC facet of the core: the object's OSC registry, and what the score's actions, the
// message road and the core ask of it. Kept apart from the registry's own header, which
// only the OSC units and their direct users include.
#pragma once

#include "RunTime/Core/CorvalaForward.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class CorvTimer;
class Environment;
class OscManager;
class OscOutput;
class OscRecv;
class corvala_core;

// The OSC facet of the core.
class corvala_osc : public virtual corvala_forward {
public:
    corvala_osc() = default;
    ~corvala_osc() override;
    corvala_osc(const corvala_osc&) = delete;
    corvala_osc& operator=(const corvala_osc&) = delete;

    void finalize(corvala_core* core);
    void info(short level) const;
    OscManager* osc_manager() const { return manager_.get(); }

    int osc_handling_tab() const;
    bool osc_handling_int64() const;
    bool osc_handling_double() const;
    int osc_handling_tab(bool flag);
    int osc_handling_tab_level(int level);
    bool osc_handling_int64(bool flag);
    bool osc_handling_double(bool flag);

    void osc_register_send(const std::string& name, OscOutput* output, bool global);
    const OscOutput* get_osc_send(const std::string& name) const;
    void forget_osc_send(const std::string& name, const OscOutput* output);
    bool has_osc_senders() const;
    void release_all_osc_ressources();
    void addOscInputPort(const std::string& name, const char* host, int port,
                         const std::string& prefix, OscRecv& receiver, bool persistent) const;
    // An instance ends: the targets it declared end with it.
    void osc_instance_ends(CorvTimer* exe);
    // Before the core frees its environment: every thread ended and joined.
    void shutdown_osc();

    // ---- the editor link ----
    // "on"/"ON"/"On", "off"/"OFF"/"Off", or the editor's host name; ports above 0.
    void corvala_vistrelOnOff(const std::string& word, int out_port, int in_port);
    // Whether this object's editor link is on (each object has its own).
    bool vistrel_on() const { return vistrel_on_; }
    // The editor may be on another machine: the link then listens on every interface and
    // takes every command from that editor. Off by default: loopback only.
    void editor_allow_remote(bool allow) { editor_remote_ = allow; }
    bool editor_remote_allowed() const { return editor_remote_; }
    // To every editor link, each as "/corvala/<name>".
    void send_vist_mess(const std::string& name, const std::vector<double>& numbers);
    void send_vist_mess(const std::string& name, const std::string& text);
    void send_vist_mess(const std::string& name, const std::vector<std::string>& texts);
    void send_vist_trace_mess(const std::string& name, const std::string& type,
                              const std::string& parent, double seconds, double beats,
                              const std::string& text);

private:
    std::unique_ptr<OscManager> manager_;
    std::map<std::string, const OscOutput*> named_senders_;
    bool vistrel_on_ = false;
    bool editor_remote_ = false;
};
