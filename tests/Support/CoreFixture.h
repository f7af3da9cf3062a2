// The object under test that every core-building fixture builds on: one core, its console
// captured and kept off the terminal, the error count reset before and after, and on
// request the host layer in simulated time and a journal of the messages the core sends.
// Fixtures keep their own names for the core (`core` as an object or as a pointer) as
// references to `owned_core`.
#pragma once

#include "Base/Error.h"
#include "Exp/Values/Values.h"
#include "Platform/Max/ext_console.h"
#include "Platform/Max/host_runtime.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "Support/Reports.h"

#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace support {

// "receiver@date arg arg": the date of the instant that made the message, to 1e-4 s.
inline std::string journal_line(const message_t& m) {
    std::ostringstream os;
    os << m.receiver << '@' << std::round(m.date * 10000.0) / 10000.0;
    for (const Value& v : m.values)
        os << ' ' << v->get_string();
    return os.str();
}

enum class Clock { host, simulated };

class CoreFixture {
public:
    using Maker = std::unique_ptr<corvala_core> (*)();

    // A core made once the host layer runs: `made`'s (a core of a derived kind), or a plain
    // one.
    explicit CoreFixture(Clock clock = Clock::host, Maker made = nullptr)
        : simulated_(start(clock)), owned_core(made ? made() : std::make_unique<corvala_core>()) {}
    // Over a core the caller made before the host layer starts.
    CoreFixture(Clock clock, std::unique_ptr<corvala_core> made) : owned_core(std::move(made)) {
        simulated_ = start(clock);
    }
    virtual ~CoreFixture() {
        owned_core.reset();
        if (simulated_) host_runtime::stop();
        host_console::set_echo(true);
        reset_global_error_counter();
    }
    CoreFixture(const CoreFixture&) = delete;
    CoreFixture& operator=(const CoreFixture&) = delete;

    GlobalEnvironment* genv() const { return owned_core->global_environment(); }

    // From now on every message the core sends goes into `sent` as a journal line.
    void journal_messages() {
        owned_core->send_one_message = [this](const message_t& m) {
            sent.push_back(journal_line(m));
        };
    }

    // Runs `f` inside one logical instant at the present date, as an event does, then what
    // it made due at once.
    void instant(const std::function<void()>& f) {
        {
            ProtectEnv lock(genv());
            genv()->start_logical_instant(nullptr, -1.0);
            f();
            genv()->end_logical_instant();
        }
        owned_core->global_scheduler().run_immediate();
    }

    std::vector<std::string> errors() const { return reports::errors(capture); }
    std::vector<std::string> posts() const { return reports::posts(capture); }

private:
    static bool start(Clock clock) {
        host_console::set_echo(false);
        reset_global_error_counter();
        if (clock != Clock::simulated) return false;
        host_runtime::start(host_runtime::TimeMode::simulated);
        return true;
    }
    bool simulated_ = false;

public:
    host_console::Capture capture;
    std::unique_ptr<corvala_core> owned_core;
    std::vector<std::string> sent;
};

} // namespace support
