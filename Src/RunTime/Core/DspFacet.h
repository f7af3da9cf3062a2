// The DSP facet of the core: the host's signal routine hands each signal vector to the
// object's signal graph here, and the graph asks the object for its rate, block size,
// present date, signal channels and running curves through it.
#pragma once

#include "Dsp/Graph/DspChain.h"
#include "RunTime/Core/CorvalaForward.h"

#include <map>
#include <string>

class corvala_dsp : public virtual corvala_forward, public DspHost {
public:
    corvala_dsp() = default;
    ~corvala_dsp() override = default;
    corvala_dsp(const corvala_dsp&) = delete;
    corvala_dsp& operator=(const corvala_dsp&) = delete;

    // The host channel of a signal outlet by name (any case); -1 when there is none.
    virtual long outlet_number(const char* name) const;
    // One signal vector on the audio thread, while following: the graph computes the
    // blocks of its order from the host's blocks. Never waits, allocates or posts: a
    // vector that finds the graph being changed is left as the host gave it.
    virtual void corvala_process_dsp(double** ins, long numins, double** outs, long numouts,
                                     long frames);
    // Only an internal error: a signal routine always has blocks to give.
    virtual void corvala_process_dsp();
    // The environment's kill-all stops the chain through it.
    void stopDspChain();
    // "Faust handling" for the object's info report.
    void info(short verbosity) const;

    // Upper-case signal inlet and outlet names -> host channels, given by the host binding
    // when the object is made.
    std::map<std::string, int> signal_inlets;
    std::map<std::string, int> signal_outlets;

    float dsp_samplerate() const override;
    float dsp_blocksize() const override;
    double dsp_present_date() const override;
    int dsp_inlet_channel(const std::string& key) const override;
    int dsp_outlet_channel(const std::string& key) const override;
    short dsp_verbose() const override { return verbose(); }
    bool dsp_fill_curve(DspCurve& cvar, double* out, int n, double t0, double dt) override;
};
