// What the command-line host prints: one dated line for every outlet write, delivery to
// a patch receiver and console line, in the order they happened:
//
//   12.345 out[0] float 3.5
//   12.345 recv synth list 60 100
//   12.345 error "Unable to forward to non-existing \"foo\""
//
// Dates are seconds of the host layer's time with three decimals (the layer's time has
// millisecond meaning); floats are the shortest text that reads back.
#pragma once

#include "Platform/Max/host_runtime.h"

#include <mutex>
#include <ostream>
#include <string>

namespace corvala_host {

std::string date_text(double ms);
// A console text in double quotes; quotes, backslashes and control characters escaped,
// so that one console line stays one output line.
std::string quoted(const std::string& text);

std::string outlet_line(const host_outlet::Write& w);
std::string receive_line(const host_receive::Delivery& d);
std::string console_line(const host_console::Line& l);

// Prints every record to `out` while alive, and counts console errors. Records may come
// from the scheduler thread in real time: lines are written whole, one at a time.
class OutputPrinter {
public:
    explicit OutputPrinter(std::ostream& out, bool flush_each = false);
    ~OutputPrinter();
    OutputPrinter(const OutputPrinter&) = delete;
    OutputPrinter& operator=(const OutputPrinter&) = delete;

    long errors() const;
    // The date of the last line printed, in milliseconds (0 before any).
    double last_ms() const;

private:
    void print(const std::string& line);

    std::ostream& out_;
    bool flush_each_;
    mutable std::mutex mutex_;
    long errors_ = 0;
    double last_ms_ = 0;
    int outlet_id_ = 0;
    int receive_id_ = 0;
    int console_id_ = 0;
};

} // namespace corvala_host
