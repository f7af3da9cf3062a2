// The common virtual base of the core's facets, and the build facet (verbosity, the
// complete and dying flags, the count of live cores).
#pragma once

#include <atomic>

class corvala_core;

class corvala_forward {
public:
    virtual ~corvala_forward() = default;
    virtual corvala_core* corval() = 0;
    virtual const corvala_core* corval() const = 0;

    // The verbosity level (0 quiet).
    short verbose() const { return verbosity_; }
    // Stores the level without a report; the command form is `corvala_verbose`.
    virtual void corvala_verbosity(short level) { verbosity_ = level; }

protected:
    short verbosity_ = 0;
};

class corvala_build : public virtual corvala_forward {
public:
    corvala_build();
    ~corvala_build() override;
    corvala_build(const corvala_build&) = delete;
    corvala_build& operator=(const corvala_build&) = delete;

    // The command form: narrows to 16 bits, stores and posts "verbose() set to %d.".
    void corvala_verbose(long level);
    bool finalized() const { return finalized_; }
    // Read by the host's signal routine on the audio thread, which takes no lock.
    bool dying() const { return dying_.load(std::memory_order_acquire); }
    // Whether reports may name the object: complete and not dying.
    bool reports_through_object() const { return finalized_ && !dying(); }

    // Live cores of the process. Touched from the host's main thread only; atomic all the
    // same, since tests build cores on several threads.
    static int running_instances();

protected:
    bool finalized_ = false;
    std::atomic<bool> dying_{false};
};

// The core most recently constructed; null once that core is destroyed.
corvala_core* last_seen_corvalacore_object();
void set_last_seen_corvalacore_object(corvala_core* core);
