// Feeds arbitrary bytes to the reading of an incoming OSC datagram as a receiver does:
// the packet and its bundles are unpacked, then every argument of every message is
// decoded into a value.
#include "QuietReports.h"

#include "Exp/Values/Values.h"
#include "RunTime/Osc/OscManager.h"

#include <oscpack/osc/OscException.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The decoding reports bad arrays and tags: thousands of lines a second.
    quiet_reports();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        for_each_osc_message(reinterpret_cast<const char*>(data), size,
                             [](const OscIncomingMessage& m) {
                                 const auto end = m.ArgumentsEnd();
                                 for (auto it = m.ArgumentsBegin(); it != end; ++it) {
                                     const Value v = get_one_osc_value(it, end);
                                     (void)v;
                                     if (it == end) break;
                                 }
                             });
    } catch (const osc::Exception&) {
        // Not OSC: the receiver reports it and drops the datagram.
    }
    return 0;
}
