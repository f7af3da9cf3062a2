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

#include "Base/LightLock.h"
#include "Platform/Max/host_runtime.h"

#include <mutex>
#include <ostream>
#include <string>
#include <typeinfo>

namespace corvala_host {

std::string date_text(double ms);
// A console text in double quotes; quotes, backslashes and control characters escaped,
// so that one console line stays one output line.
std::string quoted(const std::string& text);

std::string outlet_line(const host_outlet::Write& w);
std::string receive_line(const host_receive::Delivery& d);
std::string console_line(const host_console::Line& l);

// Prints every record to `out` while alive, and counts console errors. Records may come
// from the scheduler thread in real time: lines are written whole, one at a time. Lines
// stay in the stream's buffer until `flush` (or the stream's own), so a run in simulated
// time writes in large blocks; whoever needs them read at a given moment flushes.
class OutputPrinter {
public:
    explicit OutputPrinter(std::ostream& out);
    ~OutputPrinter();
    OutputPrinter(const OutputPrinter&) = delete;
    OutputPrinter& operator=(const OutputPrinter&) = delete;

    long errors() const;
    // The date of the last line printed, in milliseconds (0 before any).
    double last_ms() const;
    // Hands the lines printed so far to the stream's destination; nothing when none.
    void flush();

private:
    template <typename Record>
    void print(const Record& r);

    std::ostream& out_;
    mutable LightLock lock_;
    // The usual line is written here whole; a longer one, or a console line, in `line_`,
    // kept from line to line: once it has grown to the longest line, printing allocates
    // nothing.
    char room_[256];
    std::string line_;
    // The kind of stream buffer last found to write as the standard's own buffers do, so
    // that a line may go into its room without its write road.
    const std::type_info* plain_buffer_ = nullptr;
    bool unflushed_ = false;
    long errors_ = 0;
    double last_ms_ = 0;
    int outlet_id_ = 0;
    int receive_id_ = 0;
    int console_id_ = 0;
};

} // namespace corvala_host
