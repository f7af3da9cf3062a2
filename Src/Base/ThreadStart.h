// Starting the system's own threads. Each gets an explicit stack (0: the evaluation
// size), checked: a stack the system refuses, or one smaller than asked, is reported
// and the thread is not started. The body runs with its stack measured for the stack
// guard, and nothing escapes it.
#pragma once

#include <cstddef>
#include <functional>
#include <pthread.h>

// A joinable thread; false (with a report naming `what`) when it could not start.
bool start_joinable_thread(pthread_t& thread, const char* what, std::size_t stack_size,
                           std::function<void()> body);
bool start_detached_thread(const char* what, std::size_t stack_size, std::function<void()> body);

// The stack size of the calling thread, 0 when unknown.
std::size_t current_thread_stack_size();
