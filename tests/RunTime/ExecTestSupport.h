// An object driven in simulated time for the running-instance tests: its global queue and
// a physical-time scope (one beat is one second), small trees built through the API, and
// the journal of the host messages it sends with their dates.
#pragma once

#include "Base/Error.h"
#include "Exp/Values/Values.h"
#include "Platform/Max/ext_console.h"
#include "Platform/Max/host_runtime.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "RunTime/Time/EnvironmentSchedulerHost.h"
#include "RunTime/Time/GlobalQueue.h"
#include "RunTime/Time/SyncScope.h"
#include "RunTime/Time/SynchroStrategy.h"
#include "Support/CoreFixture.h"
#include "Tree/Action.h"
#include "Tree/Actions/Group.h"
#include "Tree/Actions/Messages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace ex {

inline yy::location here() {
    yy::location l;
    l.initialize(nullptr, 1, 1);
    return l;
}

using support::journal_line;

struct Driven : support::CoreFixture {
    // Over `c` when a test needs a core of its own kind (one that journals an outlet, say).
    explicit Driven(std::unique_ptr<corvala_core> c = std::make_unique<corvala_core>())
        : CoreFixture(support::Clock::simulated, std::move(c)) {
        queue = std::make_unique<GlobalQueue>();
        host = std::make_unique<EnvironmentSchedulerHost>(*core, *queue);
        queue->init_now();
        physical = SyncScope::make(*queue, strategy_ptr(new SynchroStrategy_physic), {}, 0.0, {},
                                   0.0, true);
        genv()->musician_scope = physical->as_temporal_scope();
        journal_messages();
    }
    ~Driven() {
        queue->clear();
        genv()->musician_scope.reset();
        physical.reset();
        host.reset();
        queue.reset();
        core.reset();
    }

    // Ends what still waits in the scope while the test's actions live: a waiting instance
    // and its scope hold each other, and an instance reads its action when it goes.
    void finish() {
        {
            ProtectEnv lock(genv());
            physical->clear();
        }
        queue->clear();
    }

    // Runs `fire` inside one logical instant at the present date, as an event does.
    unsigned long instant(const std::function<unsigned long()>& fire) {
        unsigned long id = 0;
        CoreFixture::instant([&] { id = fire(); });
        return id;
    }
    void advance_to(double seconds) { host_runtime::advance_to(seconds * 1000.0); }

    Message* message(const std::string& receiver, std::initializer_list<long> args,
                     double delay = 0.0) {
        auto* line = new std::list<Expression*>;
        for (long a : args)
            line->push_back(new IntValue(a));
        auto* lines = new std::list<std::list<Expression*>*>{line};
        auto* m = static_cast<Message*>(
            Action::make_message(core.get(), pstring_value(receiver), lines, here()));
        m->delay = CorvDuration(delay, RELATIVE);
        return m;
    }
    // A group named `name` over the actions, its own delay `delay`.
    Gfwd* group(const std::string& name, std::initializer_list<Action*> body, double delay = 0.0) {
        ActionList list(body);
        return new Gfwd(core.get(), &name, new CorvDuration(delay, RELATIVE), nullptr, &list,
                        nullptr, nullptr, here());
    }

    std::unique_ptr<corvala_core>& core = owned_core;
    std::unique_ptr<GlobalQueue> queue;
    std::unique_ptr<EnvironmentSchedulerHost> host;
    sync_scope_ptr physical;
};

using ActionPtr = Owned<Action>;

} // namespace ex
