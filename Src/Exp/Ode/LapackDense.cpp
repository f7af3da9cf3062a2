#include "Exp/Ode/LapackDense.h"

#include <sunmatrix/sunmatrix_dense.h>

#include <climits>
#include <cstddef>
#include <new>
#include <vector>

// The reference LAPACK's Fortran entries (liblapack ships no C header): every argument by
// address, the length of a character argument appended by value.
extern "C" {
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetrs_(const char* trans, const int* n, const int* nrhs, const double* a, const int* lda,
             const int* ipiv, double* b, const int* ldb, int* info, std::size_t trans_length);
}

namespace ode_lapack {
namespace {

struct Content {
    int n = 0;
    std::vector<int> pivots;
    // LAPACK's last info: the first zero pivot of a singular matrix, as the integrator asks.
    sunindextype last_flag = 0;
};

Content* content_of(SUNLinearSolver s) {
    return static_cast<Content*>(s->content);
}

// The matrix must still be the dense square one of the solver's order: the factorisation
// works in its storage in place.
double* matrix_data(SUNMatrix a, int n) {
    if (!a || SUNMatGetID(a) != SUNMATRIX_DENSE) return nullptr;
    if (SUNDenseMatrix_Rows(a) != n || SUNDenseMatrix_Columns(a) != n) return nullptr;
    return SUNDenseMatrix_Data(a);
}

SUNLinearSolver_Type lapack_type(SUNLinearSolver) {
    return SUNLINEARSOLVER_DIRECT;
}

SUNLinearSolver_ID lapack_id(SUNLinearSolver) {
    return SUNLINEARSOLVER_LAPACKDENSE;
}

int lapack_initialize(SUNLinearSolver s) {
    content_of(s)->last_flag = SUNLS_SUCCESS;
    return SUNLS_SUCCESS;
}

int lapack_setup(SUNLinearSolver s, SUNMatrix a) {
    Content& c = *content_of(s);
    double* data = matrix_data(a, c.n);
    if (!data) {
        c.last_flag = SUNLS_ILL_INPUT;
        return SUNLS_ILL_INPUT;
    }
    int info = 0;
    dgetrf_(&c.n, &c.n, data, &c.n, c.pivots.data(), &info);
    c.last_flag = info;
    // A zero pivot is recoverable: the integrator retries with a smaller step.
    if (info > 0) return SUNLS_LUFACT_FAIL;
    if (info < 0) return SUNLS_PACKAGE_FAIL_UNREC;
    return SUNLS_SUCCESS;
}

int lapack_solve(SUNLinearSolver s, SUNMatrix a, N_Vector x, N_Vector b, realtype) {
    Content& c = *content_of(s);
    const double* data = matrix_data(a, c.n);
    double* xd = x ? N_VGetArrayPointer(x) : nullptr;
    if (!data || !b || !xd || N_VGetLength(x) != c.n) {
        c.last_flag = SUNLS_MEM_NULL;
        return SUNLS_MEM_NULL;
    }
    N_VScale(1.0, b, x);
    const int one = 1;
    int info = 0;
    dgetrs_("N", &c.n, &one, data, &c.n, c.pivots.data(), xd, &c.n, &info, 1);
    c.last_flag = info;
    return info < 0 ? SUNLS_PACKAGE_FAIL_UNREC : SUNLS_SUCCESS;
}

sunindextype lapack_last_flag(SUNLinearSolver s) {
    return content_of(s)->last_flag;
}

int lapack_space(SUNLinearSolver s, long* real_words, long* int_words) {
    *real_words = 0;
    *int_words = 2 + content_of(s)->n;
    return SUNLS_SUCCESS;
}

int lapack_free(SUNLinearSolver s) {
    if (!s) return SUNLS_SUCCESS;
    delete content_of(s);
    s->content = nullptr;
    SUNLinSolFreeEmpty(s);
    return SUNLS_SUCCESS;
}

} // namespace

SUNLinearSolver SUNLapackDense(N_Vector y, SUNMatrix A, SUNContext context) {
    if (!y || !A || !N_VGetArrayPointer(y)) return nullptr;
    const sunindextype length = N_VGetLength(y);
    // LAPACK counts in int.
    if (length <= 0 || length > INT_MAX) return nullptr;
    const int n = static_cast<int>(length);
    if (!matrix_data(A, n)) return nullptr;
    Content* c = new (std::nothrow) Content;
    if (!c) return nullptr;
    try {
        c->n = n;
        c->pivots.assign(static_cast<std::size_t>(n), 0);
    } catch (const std::bad_alloc&) {
        delete c;
        return nullptr;
    }
    SUNLinearSolver s = SUNLinSolNewEmpty(context);
    if (!s) {
        delete c;
        return nullptr;
    }
    s->content = c;
    s->ops->gettype = lapack_type;
    s->ops->getid = lapack_id;
    s->ops->initialize = lapack_initialize;
    s->ops->setup = lapack_setup;
    s->ops->solve = lapack_solve;
    s->ops->lastflag = lapack_last_flag;
    s->ops->space = lapack_space;
    s->ops->free = lapack_free;
    return s;
}

} // namespace ode_lapack
