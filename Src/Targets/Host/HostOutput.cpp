#include "Targets/Host/HostOutput.h"

#include <cstdio>

namespace corvala_host {

std::string date_text(double ms) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.3f", ms / 1000.0);
    return buffer;
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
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
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

namespace {

std::string message_text(const t_symbol* selector, const std::vector<t_atom>& atoms) {
    std::string out = selector ? selector->s_name : "";
    if (!atoms.empty()) out += " " + host_atom::to_text(atoms);
    return out;
}

} // namespace

std::string outlet_line(const host_outlet::Write& w) {
    return date_text(w.date) + " out[" + std::to_string(w.outlet) + "] " +
           message_text(w.selector, w.atoms);
}

std::string receive_line(const host_receive::Delivery& d) {
    return date_text(d.date) + " recv " + (d.name ? d.name->s_name : "") + " " +
           message_text(d.selector, d.atoms);
}

std::string console_line(const host_console::Line& l) {
    const char* kind = l.kind == host_console::LineKind::error     ? "error"
                       : l.kind == host_console::LineKind::warning ? "warn"
                                                                   : "post";
    return date_text(l.date) + " " + kind + " " + quoted(l.text);
}

OutputPrinter::OutputPrinter(std::ostream& out, bool flush_each)
    : out_(out), flush_each_(flush_each) {
    outlet_id_ = host_runtime::add_outlet_listener(
        [this](const host_outlet::Write& w) { print(outlet_line(w)); });
    receive_id_ = host_runtime::add_receive_listener(
        [this](const host_receive::Delivery& d) { print(receive_line(d)); });
    console_id_ = host_console::add_listener([this](const host_console::Line& l) {
        if (l.kind == host_console::LineKind::error) {
            std::lock_guard<std::mutex> lock(mutex_);
            ++errors_;
        }
        print(console_line(l));
    });
}

OutputPrinter::~OutputPrinter() {
    host_runtime::remove_outlet_listener(outlet_id_);
    host_runtime::remove_receive_listener(receive_id_);
    host_console::remove_listener(console_id_);
}

long OutputPrinter::errors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}

double OutputPrinter::last_ms() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_ms_;
}

void OutputPrinter::print(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    last_ms_ = host_runtime::now_ms();
    out_ << line << '\n';
    if (flush_each_) out_.flush();
}

} // namespace corvala_host
