// The native entry an ODE system calls for a right-hand side or a zero-crossing function.
#pragma once

class FunctionDefinition;

// The C entry of `f`, or null when it has none yet (a score function not compiled). A
// function a score declares from a C library is linked here when it still waits for its
// first call: a system may be its first user.
void* ode_native_entry(const FunctionDefinition* f);
