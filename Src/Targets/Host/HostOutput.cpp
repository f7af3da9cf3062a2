#include "Targets/Host/HostOutput.h"

#include <charconv>
#include <type_traits>

namespace corvala_host {

namespace {

void append_date(std::string& out, double ms) {
    host_atom::append_fixed(out, ms / 1000.0, 3);
}

void append_message(std::string& out, const t_symbol* selector, const std::vector<t_atom>& atoms) {
    if (selector) out += selector->s_name;
    if (!atoms.empty()) {
        out += ' ';
        host_atom::append_text(out, long(atoms.size()), atoms.data());
    }
}

void append_quoted(std::string& out, const std::string& text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (c < 0x20 || c == 0x7f) {
                const char escape[] = {'\\', 'x', hex[c >> 4], hex[c & 0xf]};
                out.append(escape, sizeof escape);
            } else {
                out += char(c);
            }
        }
    }
    out += '"';
}

// Each line is built at the end of `out`, so that the printer writes its lines from one
// buffer it keeps.
void append_line(std::string& out, const host_outlet::Write& w) {
    append_date(out, w.date);
    out += " out[";
    char number[24];
    const char* end = std::to_chars(number, number + sizeof number, w.outlet).ptr;
    out.append(number, static_cast<std::size_t>(end - number));
    out += "] ";
    append_message(out, w.selector, w.atoms);
}

void append_line(std::string& out, const host_receive::Delivery& d) {
    append_date(out, d.date);
    out += " recv ";
    if (d.name) out += d.name->s_name;
    out += ' ';
    append_message(out, d.selector, d.atoms);
}

void append_line(std::string& out, const host_console::Line& l) {
    append_date(out, l.date);
    out += l.kind == host_console::LineKind::error     ? " error "
           : l.kind == host_console::LineKind::warning ? " warn "
                                                       : " post ";
    append_quoted(out, l.text);
}

template <typename Record>
std::string line_of(const Record& r) {
    std::string out;
    append_line(out, r);
    return out;
}

} // namespace

std::string date_text(double ms) {
    std::string out;
    append_date(out, ms);
    return out;
}

std::string quoted(const std::string& text) {
    std::string out;
    append_quoted(out, text);
    return out;
}

std::string outlet_line(const host_outlet::Write& w) {
    return line_of(w);
}

std::string receive_line(const host_receive::Delivery& d) {
    return line_of(d);
}

std::string console_line(const host_console::Line& l) {
    return line_of(l);
}

OutputPrinter::OutputPrinter(std::ostream& out) : out_(out) {
    line_.reserve(256);
    outlet_id_ =
        host_runtime::add_outlet_listener([this](const host_outlet::Write& w) { print(w); });
    receive_id_ =
        host_runtime::add_receive_listener([this](const host_receive::Delivery& d) { print(d); });
    console_id_ = host_console::add_listener([this](const host_console::Line& l) { print(l); });
}

OutputPrinter::~OutputPrinter() {
    host_runtime::remove_outlet_listener(outlet_id_);
    host_runtime::remove_receive_listener(receive_id_);
    host_console::remove_listener(console_id_);
    flush();
}

long OutputPrinter::errors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}

double OutputPrinter::last_ms() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_ms_;
}

void OutputPrinter::flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!unflushed_) return;
    unflushed_ = false;
    out_.flush();
}

template <typename Record>
void OutputPrinter::print(const Record& r) {
    std::lock_guard<std::mutex> lock(mutex_);
    if constexpr (std::is_same_v<Record, host_console::Line>)
        if (r.kind == host_console::LineKind::error) ++errors_;
    last_ms_ = host_runtime::now_ms();
    line_.clear();
    append_line(line_, r);
    line_ += '\n';
    const auto size = std::streamsize(line_.size());
    // A stream tied to no other, flushing after no write and throwing nothing would have
    // its write's guard do nothing around the buffer's own copy: the line goes to the
    // buffer directly, and a line not taken whole fails the stream as the write would.
    if (!out_.tie() && !(out_.flags() & std::ios_base::unitbuf) && out_.good() &&
        out_.exceptions() == std::ios_base::goodbit) {
        bool whole = false;
        try {
            whole = out_.rdbuf()->sputn(line_.data(), size) == size;
        } catch (...) {
        }
        if (!whole) out_.setstate(std::ios_base::badbit);
    } else {
        out_.write(line_.data(), size);
    }
    unflushed_ = true;
}

} // namespace corvala_host
