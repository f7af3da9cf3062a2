// The listening machine's view of one core: the position is the transport's, a recognised
// event is handed to the environment, which decides whether it moves the position and
// then measures the musician's tempo on its way, and durations come from the
// environment's tempo maps. Every call is made from an alignment step, under the
// object's environment lock.
#pragma once

#include "Listening/ListeningHost.h"

class corvala_core;

class CoreListeningHost final : public ListeningHost {
public:
    explicit CoreListeningHost(corvala_core& core) : core_(core) {}

    const Event* position() const override;
    const Event* current_sub_event() const override;
    void set_current_sub_event(const Event* e) override;
    // The environment's $JUMP_UPDATED: raised by a jump of the transport, so that the first
    // decoding after it does not report the move again; score code sees it too.
    bool jump_updated() const override;
    void set_jump_updated(bool b) override;
    // The environment's rules: forward only unless the score declares the jump (or
    // forward-only is off); the same event again within 0.01 s of its last detection, or
    // without a date, is a repeat of the same detection.
    void recognise(const Event* e, double date) override;
    double event_seconds(const Event* e, double beats) const override;
    void update_energy(double silence) override;
    double tempo() const override;
    double external_time() const override;
    const Event* last_detected_event() const override;
    const Event* last_event() const override;
    bool trace_mode_changes() const override;
    bool forward_only() const override;
    bool has_score() const override;

private:
    corvala_core& core_;
};
