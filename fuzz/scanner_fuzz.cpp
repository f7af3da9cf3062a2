// Feeds arbitrary text to the scanner under every mode the grammar can put it in. The
// first byte chooses the mode (xor '0', so the digit 0 is plain score text):
//   bit 0: line ends are tokens      bits 1-2: 0 score, 1 JSON, 2 XML (modulo 3)
//   bit 3: "#if" conditions are true bit 4: message mode   bit 5: argument mode
//   bit 6: leave XML after each '>'
// A text that defines macros is scanned twice with one driver, so macros defined by the
// first scan are called by the second (unless the first one failed an include or an
// expansion); the driver then forgets them before the next text.
#include "Base/Log.h"
#include "Parser/keywords.h"
#include "Parser/parsedriver.h"
#include "Parser/scanner.h"
#include "Platform/Max/ext_console.h"
#include "ScannerBudget.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

using token = yy::Parser::token;

// Whether the scanner stayed usable: no include, expansion or budget failed.
bool scan(ParseDriver& driver, const std::string& text, unsigned mode) {
    Scanner scanner(text, &driver, static_cast<Syntax>((mode >> 1) % 3));
    narrow_for_fuzzing(scanner);
    driver.scanner = &scanner;
    driver.ignore_eol = !(mode & 1);
    driver.message_mode = mode & 16;
    driver.argument_mode = mode & 32;
    yy::location location;
    // An input is at most a few KiB and its expansions 1 KiB: more tokens than this means
    // the mode loop below keeps a construct coming back.
    for (int n = 0; n < 20000; ++n) {
        yy::Parser::semantic_type slot;
        int code = driver.tokenify(&slot, &location);
        if (code == 0) break;
        drop_token_value(code, slot);
        switch (code) {
        // The grammar turns line ends off where a line-sensitive construct ends; without
        // that, an arrow before a line end would come back for ever.
        case token::TOK_EOL:
            driver.ignore_eol = true;
            break;
        case token::TOK_INT:
            driver.set_ifdef_cond(mode & 8);
            break;
        case token::TOK_XML:
            driver.start_xml_syntax();
            break;
        case token::TOK_XML_CLOSE:
            if (mode & 64) driver.stop_xml_syntax();
            break;
        default:
            break;
        }
    }
    driver.scanner = nullptr;
    return scanner.usable();
}

// One driver for the whole run: nothing of it is worth building again for each text.
// Never freed at exit, and reachable, so the leak check at exit does not count it.
ParseDriver* driver = nullptr;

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
    driver = new ParseDriver;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    unsigned mode = data[0] ^ '0';
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    // Included files are read from the machine: keep away from its endless ones.
    for (const char* place : {"/dev", "/proc", "/sys"})
        if (text.find(place) != std::string::npos) return 0;
    // Without a macro of its own, a second scan would take the first one's road again;
    // after a failed include or expansion it would pay the same budget twice for nothing
    // the load could still use.
    if (scan(*driver, text, mode) && !driver->macros->empty()) scan(*driver, text, mode);
    driver->forget_loads();
    return 0;
}
