// Root of the score-tree, type and function objects: a virtual printer and destructor,
// and the final-deallocation discipline that deletes an object reachable from several
// owners exactly once.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

class ARoot {
public:
    virtual std::ostream& show(std::ostream& os) const;
    virtual ~ARoot() = default;

    std::string show() const;

    // Final-deallocation phases. The state is per thread: a phase is opened and closed
    // by the thread that loads, clears or destroys a score, and two instances working
    // on two threads must not see each other's deleted objects.
    static void start_final_deallocation();
    static unsigned long stop_final_deallocation();
    static void final_deallocate(const ARoot* p);
    static uint64_t final_asked();
    static uint64_t final_real();
    static int final_deallocation_depth();

    // The release rule for an owned sub-object: delete at once outside a phase, through
    // the deleted set inside one.
    static void release(const ARoot* owner, const ARoot* q);
};

std::ostream& operator<<(std::ostream& os, const ARoot& r);
std::ostream& operator<<(std::ostream& os, const ARoot* r);
