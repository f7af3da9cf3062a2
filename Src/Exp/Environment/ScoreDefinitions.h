// What a score defines beside its functions and processes and the environment keeps by
// name: tracks (Tree/Track.h) and the elements of the signal graph (Dsp/Graph). Each
// environment has its own tables, so one instance clearing or resetting its score never
// touches another's.
#pragma once

#include "Base/ARoot.h"
#include "Dsp/Graph/DspChain.h"
#include "Dsp/Graph/DspGraph.h"
#include "Tree/Track.h"
