#include "Targets/Host/HostOutput.h"

#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <streambuf>
#if __has_include(<ext/stdio_filebuf.h>)
#include <ext/stdio_filebuf.h>
#endif
#include <type_traits>

namespace corvala_host {

namespace {

// Where a line is written: the printer's buffer of fixed room, which takes the usual line
// with one check of room per piece, or a string, which takes any line.
class RoomSink {
public:
    RoomSink(char* at, char* end) : at_(at), end_(end) {}
    void text(const char* s, std::size_t n) {
        if (!at_ || std::size_t(end_ - at_) < n) {
            at_ = nullptr;
            return;
        }
        std::memcpy(at_, s, n);
        at_ += n;
    }
    void text(const char* s) { text(s, std::strlen(s)); }
    void fixed(double value, int decimals) {
        if (at_) at_ = host_atom::write_fixed(at_, end_, value, decimals);
    }
    void atom(const t_atom& a) {
        if (at_) at_ = host_atom::write_text(at_, end_, a);
    }
    // Null when the line did not fit.
    char* end() const { return at_; }

private:
    char* at_;
    char* end_;
};

class StringSink {
public:
    explicit StringSink(std::string& out) : out_(out) {}
    void text(const char* s, std::size_t n) { out_.append(s, n); }
    void text(const char* s) { out_ += s; }
    void fixed(double value, int decimals) { host_atom::append_fixed(out_, value, decimals); }
    void atom(const t_atom& a) { host_atom::append_text(out_, a); }

private:
    std::string& out_;
};

// A line that fits in the room of a buffer of the standard's own kinds goes there through
// the buffer's own pointers: their write road (two calls, the checks of mode and size)
// would only come to the same copy. A buffer of any other kind may write otherwise and
// is written to as before. The pointers are protected members, which a class derived
// from the buffer may name, and a pointer to them reaches any buffer.
struct PutArea : std::streambuf {
    static bool plain(const std::type_info& kind) {
        return kind == typeid(std::filebuf) || kind == typeid(std::stringbuf)
#if __has_include(<ext/stdio_filebuf.h>)
               || kind == typeid(__gnu_cxx::stdio_filebuf<char>)
#endif
            ;
    }
    static bool put(std::streambuf& b, const char* s, std::streamsize n) {
        char* const at = (b.*&PutArea::pptr)();
        if (!at || (b.*&PutArea::epptr)() - at < n) return false;
        std::memcpy(at, s, static_cast<std::size_t>(n));
        (b.*&PutArea::pbump)(static_cast<int>(n));
        return true;
    }
};

template <typename Sink>
void put_date(Sink& out, double ms) {
    out.fixed(ms / 1000.0, 3);
}

template <typename Sink>
void put_message(Sink& out, const t_symbol* selector, const std::vector<t_atom>& atoms) {
    if (selector) out.text(selector->s_name);
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        out.text(" ", 1);
        out.atom(atoms[i]);
    }
}

template <typename Sink>
void put_line(Sink& out, const host_outlet::Write& w) {
    put_date(out, w.date);
    out.text(" out[", 5);
    char number[24];
    const char* end = std::to_chars(number, number + sizeof number, w.outlet).ptr;
    out.text(number, static_cast<std::size_t>(end - number));
    out.text("] ", 2);
    put_message(out, w.selector, w.atoms);
}

template <typename Sink>
void put_line(Sink& out, const host_receive::Delivery& d) {
    put_date(out, d.date);
    out.text(" recv ", 6);
    if (d.name) out.text(d.name->s_name);
    out.text(" ", 1);
    put_message(out, d.selector, d.atoms);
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

void append_line(std::string& out, const host_outlet::Write& w) {
    StringSink sink(out);
    put_line(sink, w);
}

void append_line(std::string& out, const host_receive::Delivery& d) {
    StringSink sink(out);
    put_line(sink, d);
}

void append_line(std::string& out, const host_console::Line& l) {
    StringSink sink(out);
    put_date(sink, l.date);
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
    StringSink sink(out);
    put_date(sink, ms);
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
    std::lock_guard<LightLock> lock(lock_);
    return errors_;
}

double OutputPrinter::last_ms() const {
    std::lock_guard<LightLock> lock(lock_);
    return last_ms_;
}

void OutputPrinter::flush() {
    std::lock_guard<LightLock> lock(lock_);
    if (!unflushed_) return;
    unflushed_ = false;
    out_.flush();
}

template <typename Record>
void OutputPrinter::print(const Record& r) {
    std::lock_guard<LightLock> lock(lock_);
    if constexpr (std::is_same_v<Record, host_console::Line>)
        if (r.kind == host_console::LineKind::error) ++errors_;
    last_ms_ = host_time::now_ms();
    const char* data = nullptr;
    std::streamsize size = 0;
    if constexpr (!std::is_same_v<Record, host_console::Line>) {
        RoomSink sink(room_, room_ + sizeof room_ - 1);
        put_line(sink, r);
        if (char* end = sink.end()) {
            *end++ = '\n';
            data = room_;
            size = std::streamsize(end - room_);
        }
    }
    if (!data) {
        line_.clear();
        append_line(line_, r);
        line_ += '\n';
        data = line_.data();
        size = std::streamsize(line_.size());
    }
    // A stream tied to no other, flushing after no write and throwing nothing would have
    // its write's guard do nothing around the buffer's own copy: the line goes to the
    // buffer directly, and a line not taken whole fails the stream as the write would.
    if (!out_.tie() && !(out_.flags() & std::ios_base::unitbuf) && out_.good() &&
        out_.exceptions() == std::ios_base::goodbit) {
        std::streambuf& buffer = *out_.rdbuf();
        const std::type_info& kind = typeid(buffer);
        if (&kind != plain_buffer_ && PutArea::plain(kind)) plain_buffer_ = &kind;
        if (&kind != plain_buffer_ || !PutArea::put(buffer, data, size)) {
            bool whole = false;
            try {
                whole = buffer.sputn(data, size) == size;
            } catch (...) {
            }
            if (!whole) out_.setstate(std::ios_base::badbit);
        }
    } else {
        out_.write(data, size);
    }
    unflushed_ = true;
}

} // namespace corvala_host
