// Feeds arbitrary text to the command-line host's readers: the first line is a command
// line (words split at blanks), the rest a patch script. Both must answer, never crash.
#include "QuietReports.h"

#include "Targets/Host/HostOptions.h"
#include "Targets/Host/HostScript.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quiet_reports();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1 << 16) return -1;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::size_t end = text.find('\n');
    std::istringstream line(text.substr(0, end));
    std::vector<std::string> args;
    for (std::string word; line >> word;)
        args.push_back(word);
    (void)corvala_host::parse_options(args);
    if (end != std::string::npos) (void)corvala_host::parse_script(text.substr(end + 1));
    return 0;
}
