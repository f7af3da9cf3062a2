// corvala-host: loads a score into one "corvala~" object box on our host layer, plays it
// or follows a performance of it, and prints what the object sends out, with dates.
// Run "corvala-host --help" for the command line.
#include "Targets/Host/CommandLineHost.h"
#include "Targets/Max/corvala_max.h"

#include <iostream>

#include <unistd.h>

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    // The lines of a run leave in the stream's blocks; a person at a terminal reads them
    // as they come, line by line.
    if (::isatty(STDOUT_FILENO)) std::cout.setf(std::ios::unitbuf);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    corvala_host::HostSetup setup;
    setup.register_class = [] { ext_main(nullptr); };
    setup.settle_signal = [](t_object* x) { corvala_dspsettle(reinterpret_cast<t_corvala*>(x)); };
    setup.score_loaded = [](t_object* x) {
        return corvala_score_loaded(reinterpret_cast<t_corvala*>(x));
    };
    const int status = corvala_host::run_host(args, std::cout, std::cerr, setup);
    std::cout.flush();
    return status;
}
