// A core driven in simulated time with a score read from a private folder: commands go
// through the command table, and every message it sends is journaled with its date.
#pragma once

#include "Base/Error.h"
#include "ExecTestSupport.h"
#include "Exp/Values/Values.h"
#include "Platform/Max/ext_console.h"
#include "Platform/Max/host_runtime.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "Support/CoreFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace road {

using ex::journal_line;

struct Performance : support::CoreFixture {
    // `made` makes the core once the host layer runs (a core of a derived class); the
    // plain core by default.
    explicit Performance(std::unique_ptr<corvala_core> (*made)() = nullptr)
        : CoreFixture(support::Clock::simulated, made) {
        char dir_template[] = "/tmp/corvala-road-XXXXXX";
        dir = mkdtemp(dir_template);
        journal_messages();
    }
    ~Performance() {
        core.reset();
        for (const std::string& p : files)
            unlink(p.c_str());
        rmdir(dir.c_str());
    }

    bool load(const std::string& text) {
        const std::string path = dir + "/score" + std::to_string(files.size()) + ".txt";
        std::ofstream(path) << text;
        files.push_back(path);
        const bool ok = core->ScoreParsingFull(path, true);
        sent.clear();
        return ok;
    }
    bool command(const std::string& name, std::vector<Value> args = {}) {
        const bool ok = core->run_command(name, args);
        core->global_scheduler().run_immediate();
        return ok;
    }
    // Moves simulated time to `seconds` after the run's start, sending what is due.
    void advance_to(double seconds) {
        host_runtime::advance_to(seconds * 1000.0);
        core->global_scheduler().run_immediate();
    }
    // Starts following, reaches the first event, and lets `seconds` pass in steps of an
    // eighth of a second.
    bool play_first_event_for(double seconds) {
        if (!command("start", {Value(StringValue(std::make_shared<std::string>("")))}) ||
            !command("nextevent"))
            return false;
        for (double t = 0.125; t <= seconds; t += 0.125)
            advance_to(t);
        return true;
    }
    std::size_t live() const { return genv()->live_count(); }

    bool reported(const std::string& part) const {
        return reports::mentions(reports::all(capture), part);
    }

    std::unique_ptr<corvala_core>& core = owned_core;
    std::string dir;
    std::vector<std::string> files;
};

inline Value text(const std::string& s) {
    return Value(StringValue(std::make_shared<std::string>(s)));
}
inline Value num(double x) {
    return Value(FloatValue(x));
}

} // namespace road
