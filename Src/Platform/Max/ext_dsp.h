// Signal processing: the header of signal objects, their signal inlets, the 64-bit
// chain that the driver builds by calling each signal object's "dsp64" method, and the
// driver that feeds the chain block by block. Building and freeing take the chain's
// lock; a block never waits for it (a block that finds the chain being rebuilt is
// skipped) and never allocates.
#pragma once

#include "Platform/Max/ext_dispatch.h"
#include "Platform/Max/ext_symbol.h"
#include "Platform/Max/ext_types.h"

#include <functional>
#include <vector>

struct t_pxobject {
    t_object z_ob;
    long z_in; // signal inlets
    void* z_proxy;
    long z_disabled;
    short z_count;
    short z_misc;
};

void z_dsp_setup(t_pxobject* x, long nsignals);
void z_dsp_free(t_pxobject* x);
inline void dsp_setup(t_pxobject* x, long nsignals) {
    z_dsp_setup(x, nsignals);
}
inline void dsp_free(t_pxobject* x) {
    z_dsp_free(x);
}

double sys_getsr();
long sys_getblksize();
long sys_getdspstate();

// Adds a perform routine to the chain being built; what the "dsp_add64" message of the
// chain object does.
template <typename P>
void dsp_add64(t_object* dsp64, t_object* x, P perform, long flags, void* userparam) {
    object_method(dsp64, gensym("dsp_add64"), x, perform, flags, userparam);
}

namespace host_dsp {

long signal_inlets(t_object* x);
void forget(t_object* x);

// Builds the chain at a sample rate and block size: each signal object's "dsp64" method
// is called, in the order the objects were set up, and may add perform routines.
// Answers false when the rate or size is not positive.
bool start(double samplerate, long blocksize);
void stop();
bool running();

// What feeds a signal inlet: `frames` samples starting at frame `first` of the run.
// Called on the thread that runs the blocks. An inlet without a source gets silence.
using Source = std::function<void(double* samples, long frames, long long first)>;
void attach_source(t_object* x, long inlet, Source source);
void detach_sources(t_object* x);

// Runs `count` blocks of the chain (from any one thread at a time, the audio thread);
// answers how many ran, fewer when the chain was being rebuilt.
long run_blocks(long count);

// The samples a perform routine left in a signal outlet (counted among the object's
// signal outlets from the left) in the last block.
std::vector<double> last_output(t_object* x, long signal_outlet);

long long frames_done();

} // namespace host_dsp
