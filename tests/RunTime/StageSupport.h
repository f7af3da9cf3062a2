// An object with its own queue and environment scopes in simulated time, for the tests of
// scopes that instances and tempo variables make.
#pragma once

#include "Exp/Expressions/Reference.h"
#include "RunTime/ExecTestSupport.h"
#include "Tree/ActionSync.h"
#include "Tree/Attributes.h"

#include <functional>
#include <string>
#include <vector>

namespace ex {

// An object on its own queue and scopes, the musician at 60 BPM from beat 0 at 0 s, in
// simulated time; the messages it sends are journaled with their dates.
struct Stage : support::CoreFixture {
    Stage() : CoreFixture(support::Clock::simulated) {
        core->global_scheduler().init_now();
        journal_messages();
        ProtectEnv lock(genv());
        genv()->set_musician_bpm_sim(
            sim_t(new ScalarInterpolatedMap(IT_LINEAR, 0.0, 60.0, 0.0, 60.0)), 0.0, 0.0);
    }
    void advance_to(double seconds) { host_runtime::advance_to(seconds * 1000.0); }

    // The musician now plays `ratio` times the score's tempo.
    void musician_ratio(double ratio) {
        instant([&] {
            GlobalEnvironment* g = genv();
            g->tempo_events().insert_manual_ratio_and_reset(
                g->now, g->musician_scope->real_beat_position(), ratio);
            for (auto* s : {&g->conservative_scope, &g->conservative_ns_scope, &g->musician_scope})
                (*s)->update_ts(nullptr);
        });
    }
    // The musician is recognised at `beat` now.
    void musician_at(double beat) {
        instant([&] {
            GlobalEnvironment* g = genv();
            for (auto* s : {&g->conservative_scope, &g->conservative_ns_scope, &g->musician_scope})
                (*s)->set_beat_pos_and_propagate(beat);
        });
    }
    void define(const std::string& name, double v) {
        ProtectEnv lock(genv());
        Environment& g = genv()->frame();
        g.set_var(g.define_var(name, false, -1), FloatValue(v));
    }
    void assign(const std::string& name, double v) {
        instant([&] { genv()->frame().set_var(UniqueIdentifier(name), FloatValue(v)); });
    }
    Var* var(const std::string& name) {
        auto* v = new Var(core.get(), name, here());
        Expression::finalize(v, &genv()->frame());
        return v;
    }

    Message* message(const std::string& receiver, double delay, duration_type unit) {
        auto* line = new std::list<Expression*>{new IntValue(1)};
        auto* lines = new std::list<std::list<Expression*>*>{line};
        auto* m = static_cast<Message*>(
            Action::make_message(core.get(), pstring_value(receiver), lines, here()));
        m->delay = CorvDuration(delay, unit);
        return m;
    }
    // A group of messages "<name>0", "<name>1"..., each waiting its delay after the last.
    Gfwd* group(const std::string& name, AttributeList* attributes,
                const std::vector<double>& delays, duration_type unit = RELATIVE) {
        ActionList body;
        for (std::size_t i = 0; i < delays.size(); ++i)
            body.push_back(message(name + std::to_string(i), delays[i], unit));
        return new Gfwd(core.get(), &name, new CorvDuration(0.0, RELATIVE), attributes, &body,
                        nullptr, nullptr, here());
    }
    unsigned long fire(Action* a) {
        unsigned long id = 0;
        instant([&] {
            const double at = genv()->musician_scope->real_beat_position();
            id = static_cast<Gfwd*>(a)->Fire(at, 0.0, RELATIVE);
        });
        return id;
    }
    // Whether an error line holds `text`.
    bool reported(const std::string& text) const { return reports::mentions(errors(), text); }

    std::unique_ptr<corvala_core>& core = owned_core;
};

inline AttributeList* attributes(std::initializer_list<Attribute*> a) {
    return new AttributeList(a);
}

} // namespace ex
