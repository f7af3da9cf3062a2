// corvala-host: loads a score into one "corvala~" object box on our host layer, plays it
// or follows a performance of it, and prints what the object sends out, with dates.
// Run "corvala-host --help" for the command line.
#include "Targets/Host/CommandLineHost.h"

#include <iostream>

// STAND-IN: the "corvala~" class is registered by the host binding in Targets/Max; until
// that lands in this tree the program runs and says the class is not available.
#if __has_include("Targets/Max/corvala_max.h")
#include "Targets/Max/corvala_max.h"
#define CORVALA_HOST_HAS_CLASS 1
#endif

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    corvala_host::HostSetup setup;
#ifdef CORVALA_HOST_HAS_CLASS
    setup.register_class = [] { ext_main(nullptr); };
#endif
    const int status = corvala_host::run_host(args, std::cout, std::cerr, setup);
    std::cout.flush();
    return status;
}
