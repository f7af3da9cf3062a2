// A dense direct linear solver over the system's LAPACK (LU factorisation by dgetrf, solves
// by dgetrs), plugged into the integrator through its generic linear-solver interface. The
// distribution's integrator library carries only its own dense LU; implicit systems that ask
// for LAPACK get this one.
#pragma once

#include <sundials/sundials_linearsolver.h>
#include <sundials/sundials_matrix.h>
#include <sundials/sundials_nvector.h>

namespace ode_lapack {

// A solver for the dense square matrix A whose order is the length of y; null when A is not
// a dense square matrix of that order or memory runs out. Released by SUNLinSolFree.
SUNLinearSolver SUNLapackDense(N_Vector y, SUNMatrix A, SUNContext context);

} // namespace ode_lapack
