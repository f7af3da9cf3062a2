// What the signal graph reads of a running curve: apart from the DSP facet, which the core
// includes, so that the facet's sources do not reach the running instances.
#include "Dsp/Graph/DspGraph.h"
#include "RunTime/Core/DspFacet.h"
#include "RunTime/Execution/ExecCurve.h"
#include "Tree/Curves/SeqContFunction.h"

#include <cstddef>
#include <vector>

// The group the variable belongs to is one of the running curve's own groups; its state
// is the one kept for it. Assignments are numbered from 1 in their group.
bool corvala_dsp::dsp_fill_curve(DspCurve& cvar, double* out, int n, double t0, double dt) {
    auto* running = cvar.curve;
    if (!running || !cvar.function || cvar.curve_index < 1) return false;
    const std::vector<SeqContFunction>& groups = running->sequences();
    for (std::size_t g = 0; g < groups.size() && g < running->states().size(); ++g)
        if (&groups[g] == cvar.function)
            return !groups[g].fill(out, n, t0, dt, cvar.curve_index - 1, running->states()[g],
                                   running);
    return false;
}
