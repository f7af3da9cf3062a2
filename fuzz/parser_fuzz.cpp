// Feeds arbitrary text to the grammar through the driver's entry points. The first byte
// chooses the road (xor '0', modulo 3): 0 a score text, 1 a JSON text, 2 an XML text.
// Built twice: short inputs search the grammar widely; the long build
// (`CORVALA_FUZZ_MAX_INPUT`) admits texts nested past the parser's depth limit.
// One instance and driver serve every input: the driver forgets each load before the next
// one, so definitions of one run never reach the next.
#include "Base/Log.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "Parser/parsedriver.h"
#include "Parser/scanner.h"
#include "Platform/Max/ext_clock.h"
#include "Platform/Max/ext_console.h"
#include "RunTime/Core/CorvalaCore.h"
#include "ScannerBudget.h"
#include "Tree/Score.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

class FuzzDriver : public ParseDriver {
protected:
    void prepare_scanner(Scanner& scanner) override { narrow_for_fuzzing(scanner); }
};

// Building an instance is most of what a load of a short text costs, and libFuzzer
// weighs every run by all the code it reaches: a run that builds one spends most of its
// time, and of the fuzzer's, on the same construction.
struct Instance {
    Instance() {
        driver.core = &core;
        fresh_registrations = core.global_environment()->registration_sequence().size();
    }
    corvala_core core;
    FuzzDriver driver;
    std::size_t fresh_registrations;

    // Whether the next input meets the instance as new. Functions that a load defined stay
    // alive with the instance after the reset: a run that keeps memory makes libFuzzer
    // run it again under a full leak check, so such an instance is replaced too.
    bool forget_loads() {
        return driver.forget_loads() &&
               core.global_environment()->registration_sequence().size() == fresh_registrations;
    }
};

// Never freed at exit: the instance reaches process-wide services that may be gone by
// then, and it stays reachable, so the leak check at exit does not count it.
Instance* instance = nullptr;

} // namespace

// Freed memory waits in the quarantine before it is used again, so every allocation of a
// run would touch fresh pages until 256 MiB have gone by: a page fault each time, which
// made up much of a run. One input frees far less than 32 MiB, so a use after free within
// a run is still caught. Every allocation also records its call stack, a tenth of a run
// at the default depth of 30; 8 frames still name the owner of a bad block, and a
// finding is replayed with a deeper one when needed. ASAN_OPTIONS given to the process
// still decides.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=32:malloc_context_size=8";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    host_console::set_echo(false);
    // Every report would otherwise build a dated log line only to drop it: below the
    // lowest level nothing is built.
    FILELog::ReportingLevel() = static_cast<LogLevel>(static_cast<int>(LogLevel::ERROR) - 1);
    FileOutputPolicy::Stream() = std::fopen("/dev/null", "w");
    instance = new Instance;
    return 0;
}

#ifndef CORVALA_FUZZ_MAX_INPUT
#define CORVALA_FUZZ_MAX_INPUT 4096
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > CORVALA_FUZZ_MAX_INPUT) return -1;
    const unsigned road = (static_cast<unsigned>(data[0]) ^ '0') % 3;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    // As for the scanner target: NULs still cost the square of a token's length, and
    // included files are read from the machine.
    if (text.find('\0') != std::string::npos) return -1;
    for (const char* place : {"/dev", "/proc", "/sys"})
        if (text.find(place) != std::string::npos) return -1;
    ParseDriver& driver = instance->driver;
    switch (road) {
    case 0:
        driver.parse_string(text);
        break;
    case 1:
        driver.parse_json(text);
        break;
    default:
        driver.parse_xml(text);
        break;
    }
    if (!instance->forget_loads()) {
        delete instance;
        instance = new Instance;
    }
    // The clocks of an instance freed wait for the clock scheduler, whose thread does not
    // run here: without this they pile up, and every run would end with more allocations
    // than frees, which makes libFuzzer run each input again under a full leak check.
    host_clock::armed_count();
    return 0;
}
