/*
 * Hands out the road that carries OSC requests, or a refusing one while none is installed. The
 * refusing road reports senders and receivers as errors and throws for the trace link; stopping
 * and forgetting do nothing, as it holds no receivers.
 */
#include "RunTime/OscRoad.h"

#include "Base/Error.h"

#include <atomic>
#include <stdexcept>

namespace {

class UnavailableOscRoad final : public OscRoad {
public:
    void add_destination(corvala_core&, const std::string& name, bool, const std::string& host,
                         long port, const std::string&, const OscSend&, CorvTimer*, bool) override {
        CORVALA_ERROR("OSC output is not available: no OSC messages can be sent to %s:%ld (%s)",
                      host.c_str(), port, name.c_str());
    }
    void add_receiver(corvala_core&, const std::string& name, const std::string*, long port,
                      const std::string&, OscRecv&, bool) override {
        CORVALA_ERROR("OSC input is not available: nothing is received on port %ld (%s)", port,
                      name.c_str());
    }
    void stop_receiver(corvala_core&, const std::string&) override {}
    void forget(const OscRecv&) override {}
    void open_trace_link(corvala_core&, const std::string&, long) override {
        throw std::runtime_error("OSC output is not available");
    }
};

UnavailableOscRoad unavailable;
std::atomic<OscRoad*> installed{nullptr};

} // namespace

OscRoad& osc_road() {
    OscRoad* r = installed.load(std::memory_order_acquire);
    return r ? *r : unavailable;
}

// The pointer is not owned, so a road must outlive its use. The release store pairs with the
// acquire load in osc_road, so a thread that sees the road also sees it fully built.
void set_osc_road(OscRoad* road) {
    installed.store(road, std::memory_order_release);
}
