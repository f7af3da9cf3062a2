/*
 * Reports a running performance to two listeners: the host's "TRACE" outlet, through virtual
 * hooks, and a notation tool, through OSC bundles over UDP. The outlet side tests a flag before it
 * looks the outlet up by name. The notation side needs kestro_trace_init to have opened the
 * socket; until then its senders return at once. Event reports also keep a list of the pitches
 * told as sounding, from which the next position works out which notes end, hold or begin.
 */
#include "RunTime/Core/TraceFacet.h"

#include "Base/Error.h"
#include "Listening/ListeningInterface.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "RunTime/Osc/OscNet.h"
#include "Tree/Action.h"
#include "Tree/Event.h"
#include "Tree/Score.h"

#include <oscpack/osc/OscOutboundPacketStream.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>

corvala_trace::~corvala_trace() {
    if (kestro_socket_ >= 0) ::close(kestro_socket_);
}

void corvala_trace::send_action_trace(const Action& action, double now, double rnow) {
    static const std::string top_level = "Top_level";
    if (!trace_outlet_) return;
    const corvala_core* core = corval();
    const auto it = core->outlet_map.find("TRACE");
    if (it == core->outlet_map.end()) return;
    send_action_trace(it->second, action.name,
                      action.parent ? action.parent->name.str() : top_level, now, rnow,
                      action.trace_text());
}

void corvala_trace::send_event_trace() {
    if (!trace_outlet_) return;
    const corvala_core* core = corval();
    const auto it = core->outlet_map.find("TRACE");
    if (it != core->outlet_map.end()) send_event_trace(it->second);
}

void corvala_trace::kestro_trace_init(const std::string& host, long port) {
    try {
        // Checked before the narrowing to 16 bits, where 65537 would silently become port 1.
        if (port < 1 || port > 65535) throw std::runtime_error("port out of range");
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) throw std::runtime_error(std::strerror(errno));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(static_cast<uint32_t>(GetHostByName(host.c_str())));
        to.sin_port = htons(static_cast<uint16_t>(port));
        // Connecting a UDP socket exchanges no packet; it fixes the destination, so later sends
        // need no address. The old link is closed only after this succeeds, so a failed attempt
        // leaves it in place.
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            // Saved first because close may overwrite errno before the message is built.
            const int e = errno;
            ::close(fd);
            throw std::runtime_error(std::strerror(e));
        }
        if (kestro_socket_ >= 0) ::close(kestro_socket_);
        kestro_socket_ = fd;
        kestro_destination_ = host + " " + std::to_string(port);
        kestro_traces_ = true;
    } catch (const std::exception& e) {
        post_on_reporting_objectf("Kestro error openning Osc socket port %ld (%s)", port, e.what());
    }
}

void corvala_trace::send_action_trace_KE(const std::string& name, const std::string& parent,
                                         double seconds, double, const std::string& text) {
    if (kestro_socket_ < 0) return;
    char buffer[8192];
    osc::OutboundPacketStream stream(buffer, sizeof buffer);
    try {
        stream << osc::BeginBundleImmediate << osc::BeginMessage("kxActionT") << name.c_str()
               << parent.c_str() << static_cast<float>(seconds) << text.c_str() << osc::EndMessage
               << osc::EndBundle;
    } catch (const std::exception&) {
        return; // a trace too long for one datagram is not sent
    }
    // Send failures of the trace link are not reported.
    (void)!::send(kestro_socket_, stream.Data(), stream.Size(), 0);
}

namespace {

// One "kxEventT" bundle; send failures of the trace link are not reported.
template <typename Pitch>
void kestro_event(int fd, const std::string& label, float seconds, Pitch pitch, float velocity) {
    char buffer[8192];
    osc::OutboundPacketStream stream(buffer, sizeof buffer);
    try {
        stream << osc::BeginBundleImmediate << osc::BeginMessage("kxEventT") << label.c_str()
               << seconds << pitch << velocity << osc::EndMessage << osc::EndBundle;
    } catch (const std::exception&) {
        return;
    }
    (void)!::send(fd, stream.Data(), stream.Size(), 0);
}

} // namespace

void corvala_trace::send_event_trace_KE() {
    if (kestro_socket_ < 0) return;
    corvala_core* core = corval();
    const GlobalEnvironment* genv = core->global_environment();
    const Score* score = core->get_score();
    if (!genv || !score) return;
    const Event* current = genv->Position();
    if (!current) return;
    const Event* previous = genv->lastDetectedEvent();
    const float seconds = static_cast<float>(genv->now);
    const int now_index = current->index();
    // Zero stands for no detected event yet; like a position at index 0, it skips the note endings
    // below.
    const int before_index = previous ? previous->index() : 0;
    const AbstractCorvAlign* aligner = core->aligner();
    // A playing score reports a fixed 110; otherwise the aligner's pitch observation is scaled, so
    // 0.5 gives 63.5.
    const float velocity =
        core->is_playing_on() ? 110.0f : 127.0f * (aligner ? aligner->get_pitchobs() : 0.0f);
    const auto& events = score->events();
    auto label_at = [&](int index) {
        return index >= 0 && static_cast<std::size_t>(index) < events.size() && events[index]
                   ? events[index]->cuename()
                   : std::string();
    };
    if (now_index > 0 && before_index > 0 && !kestro_sounding_.empty()) {
        std::vector<float> ending;
        // Ties are looked up only between ordinary events: a position that is no event, or a kind
        // 2 on either side, ends everything that sounds.
        const bool all = !current->isEvent() || current->ismarkov() == 2 ||
                         (previous && previous->ismarkov() == 2);
        // A sounding pitch is held when the new event lists its negative, the mark of a tie. With
        // 6000 and 6400 sounding and a new list of -6000 and 6700, 6000 holds and 6400 ends.
        // Endings are gathered apart because the loop that reports them erases from the list read
        // here.
        for (float p : kestro_sounding_) {
            if (all) {
                ending.push_back(p);
                continue;
            }
            const auto& pitches = current->pitch_list();
            const auto tied = std::find(pitches.begin(), pitches.end(), -p);
            if (tied == pitches.end())
                ending.push_back(p);
            else if (-p > 0)
                ending.push_back(-p);
        }
        for (float p : ending) {
            // Velocity 0 marks the end, under the label of the event being left. The pitch goes
            // out as an OSC double, whereas a start sends a float, so the two reports carry
            // different type tags.
            kestro_event(kestro_socket_, label_at(before_index), seconds,
                         static_cast<double>(std::fabs(p)) / 100.0, 0.0f);
            kestro_sounding_.erase(std::remove(kestro_sounding_.begin(), kestro_sounding_.end(), p),
                                   kestro_sounding_.end());
        }
    }
    const std::string label = current->cuename();
    auto sound = [&](float x) {
        kestro_event(kestro_socket_, label, seconds, x / 100.0f, velocity);
        kestro_sounding_.push_back(x);
    };
    if (current->isEvent() && current->ismarkov() != 2 && current->ismarkov() != 4) {
        for (float x : current->pitch_list()) {
            // A positive pitch is struck anew. A negative one starts only if its note is not
            // already in the list, as when a jump lands inside a tie: -6000 sends nothing while
            // 6000 sounds, and otherwise starts 60.0.
            if (x > 0)
                sound(x);
            else if (std::find(kestro_sounding_.begin(), kestro_sounding_.end(), -x) ==
                     kestro_sounding_.end())
                sound(-x);
        }
    } else if ((current->ismarkov() == 2 || current->ismarkov() == 4) && genv->current_sub_event) {
        // Kinds 2 and 4 take their pitches from the current sub-event; without one nothing starts.
        for (float x : genv->current_sub_event->pitch_list())
            sound(x);
    }
}
