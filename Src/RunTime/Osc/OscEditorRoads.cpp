// What the object asks of its editor links: switching them, completion words, editor
// traces and the transfer of the current score to a tablet.
#include "Base/Error.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "RunTime/Osc/OscEditorLink.h"
#include "RunTime/Osc/OscManager.h"
#include "RunTime/Osc/ServiceDiscovery.h"
#include "Tree/Event.h"
#include "Tree/Score.h"

#include <iostream>
#include <sstream>

namespace {

bool word_is(const std::string& w, const char* lower, const char* upper, const char* capital) {
    return w == lower || w == upper || w == capital;
}

} // namespace

// A word that is none of the exact spellings of on or off, "oN" included, is taken as a host name.
// With a link already listed, "on" enables it as it stands and does not use the ports given. The
// ports are checked before the word, so "off" needs two ports above 0 as well.
void corvala_osc::corvala_vistrelOnOff(const std::string& word, int out_port, int in_port) {
    if (out_port <= 0 || in_port <= 0) {
        CORVALA_ERROR("bad port while switching Vistrel: in=%d, out=%d", in_port, out_port);
        return;
    }
    if (!manager_) return;
    corvala_core* core = corval();
    // Enabling runs under the environment lock, taken before the osc lock.
    ProtectEnv env(core->global_environment());
    OscLockHold hold(*manager_);
    // The front link is looked up at each call, not here, because the list may still be empty now
    // or its front may be replaced below. The list must hold a link when this runs.
    auto enable_first = [&] { manager_->enable_link(manager_->links().front()); };
    if (word_is(word, "on", "ON", "On")) {
        if (manager_->links().empty())
            manager_->init_vistrel(OscManager::default_host, in_port, out_port);
        vistrel_on_ = true;
        enable_first();
        post_on_reporting_object("Vistrel communication ON.");
        manager_->start_discovery();
        // Each preloaded score goes out as one message of two strings, the path first and then the
        // name.
        for (const std::string& name : core->preloaded_names())
            manager_->send_vist_mess("preloadscore",
                                     std::vector<std::string>{core->preloaded_path(name), name});
        return;
    }
    if (word_is(word, "off", "OFF", "Off")) {
        if (!manager_->links().empty()) {
            vistrel_on_ = false;
            OscVistCom* first = manager_->links().front();
            // A switched-off link leaves the list: "on" later makes a fresh one.
            manager_->terminate_vistrel(first);
            post_on_reporting_object("Vistrel communication OFF.");
        }
        manager_->stop_discovery();
        return;
    }
    // A link already listed is replaced through change_port, so naming another host does not add a
    // second link beside it.
    if (!manager_->links().empty())
        manager_->change_port(manager_->links().front(), word, in_port, out_port);
    else
        manager_->init_vistrel(word, in_port, out_port);
    vistrel_on_ = true;
    enable_first();
}

void corvala_osc::send_vist_mess(const std::string& name, const std::vector<double>& numbers) {
    if (manager_) manager_->send_vist_mess(name, numbers);
}
void corvala_osc::send_vist_mess(const std::string& name, const std::string& text) {
    if (manager_) manager_->send_vist_mess(name, text);
}
void corvala_osc::send_vist_mess(const std::string& name, const std::vector<std::string>& texts) {
    if (manager_) manager_->send_vist_mess(name, texts);
}
void corvala_osc::send_vist_trace_mess(const std::string& name, const std::string& type,
                                       const std::string& parent, double seconds, double beats,
                                       const std::string& text) {
    if (manager_) manager_->send_vist_trace_mess(name, type, parent, seconds, beats, text);
}

// Any nonzero value means on, and only a change is acted on: 1 followed by 2 posts a single
// message.
void corvala_core::vist_trace(long on) {
    if (on != 0 && !vist_traces()) {
        post_on_reporting_object(" Vistrel traces ON.");
        set_vist_traces(true);
    } else if (on == 0 && vist_traces()) {
        post_on_reporting_object("Vistrel traces OFF.");
        set_vist_traces(false);
    }
}

// Splits the text into words and sends them together as one message; a text of blanks alone yields
// no word and sends nothing.
void corvala_callback::corvala_add_completion_string(const std::string& text) {
    corvala_core* core = corval();
    if (text.empty()) {
        CORVALA_ERROR("add_completion_string: expecting string argument.");
        return;
    }
    if (!core->vistrel_on()) {
        CORVALA_ERROR("Vistrel communication is OFF: you should send 'Vistrel ON' before adding "
                      "completion strings.");
        return;
    }
    post_on_reporting_objectf("add_completion_string: asking Vistrel to add to completion: "
                              "\"%s\".",
                              text.c_str());
    OscManager* m = core->osc_manager();
    if (!m || m->links().empty()) return;
    std::vector<std::string> words;
    std::string word;
    // The added space closes the last word, which would otherwise stay in the buffer and be lost.
    // Runs of separators give no empty words: "a  b" yields "a" and "b".
    for (char c : text + " ") {
        if (c == ' ' || c == '\t' || c == '\n') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!words.empty()) m->send_vist_mess("patch_receivers", words);
}

namespace {

constexpr std::size_t score_chunk = 1492;

} // namespace

// The score goes only to a tablet the object was configured for: a found service whose
// address is that of one of the object's links. Any other device on the network that
// announces the service gets nothing.
void corvala_core::send_current_score() {
    Score* score = get_score();
    if (!score) {
        CORVALA_WARNING("no current score");
        return;
    }
    OscManager* m = osc_manager();
    // Discovery is null while the editor link is off; the request then ends without a report.
    if (!m || !m->discovery) return;
    const std::string server = m->discovery->getServerIp();
    OscLockHold hold(*m);
    if (m->links().empty() || server.empty()) return;
    OscVistCom* tablet = nullptr;
    for (OscVistCom* link : m->links()) {
        char text[IpEndpointName::ADDRESS_STRING_LENGTH];
        IpEndpointName(GetHostByName(link->remote_host.c_str()), 0).AddressAsString(text);
        if (server == text || link->remote_host == server) {
            tablet = link;
            break;
        }
    }
    if (!tablet) {
        std::cerr << "Vistrel / iPad: " << server << " is not a configured device: no score sent"
                  << std::endl;
        return;
    }
    std::ostringstream os;
    for (const Event* e : score->events())
        e->show(os, false);
    std::string text = os.str() + "\n";
    std::cout << std::endl << std::endl;
    // Read before the name is set on the next line, or every device would pass as already
    // registered.
    const bool known = tablet->client_name == "Vistrel / iPad";
    tablet->client_name = "Vistrel / iPad";
    post_on_reporting_objectf(known ? "Vistrel / iPad: %s already registered device is asking "
                                      "for current score."
                                    : "Vistrel / iPad: new device %s is asking for current score.",
                              server.c_str());
    m->enable_link(tablet);
    const std::size_t L = text.size();
    // The division rounds down, hence the 1 added: 3000 bytes give n = 3, with chunks of 1492,
    // 1492 and 16. An exact multiple ends on an empty chunk: 1492 bytes give n = 2, the second
    // starting at the end of the text, which substr allows. The n announced thus equals the number
    // of appends that follow.
    const std::size_t n = L / score_chunk + 1;
    // Sent on the tablet's own link, since the manager's forwarder of the same name would give the
    // score to every link.
    tablet->send_vist_mess("clear_score", std::vector<double>{static_cast<double>(n)});
    if (L < score_chunk) {
        tablet->send_vist_mess("current_score_append", std::vector<std::string>{"0", text});
        return;
    }
    for (std::size_t k = 0; k < n; ++k) {
        // The cut falls at a byte count, not at a line end, so only the pieces joined in order of
        // k give the text back.
        const std::size_t b = score_chunk * k, e = std::min(L, score_chunk * (k + 1));
        std::cout << "Send score by OSC : adding current_score_append totalsize=" << L
                  << ", len=" << score_chunk << " sz=" << e << " b=" << b << " subsize= " << e - b
                  << " nchunk = " << k << std::endl;
        tablet->send_vist_mess("current_score_append",
                               std::vector<std::string>{std::to_string(k), text.substr(b, e - b)});
    }
}
