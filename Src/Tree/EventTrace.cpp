/*
 * Writes events as text lines and reads them back, both directions steered by one
 * EventTraceFormat. Fields carry no tag, so a trace must be read with the switches it was written
 * with, in the order number, date, value, label, word. Reading skips lines that don't start with a
 * number, option lines included, so options have to be asked for with read_option before read_line
 * passes them.
 */
#include "Tree/EventTrace.h"

#include "Base/Error.h"
#include "Base/FileAccess.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ext/stdio_filebuf.h>
#include <iomanip>
#include <istream>
#include <ostream>
#include <sstream>
#include <unistd.h>

namespace {

// An output stream on a descriptor the system just created, so the file written is the
// one made exclusively (reopening it by name could follow a link put there meanwhile).
class DescriptorStream : public std::ostream {
public:
    // The base starts without a buffer because buffer_ is not built yet; attaching it afterwards
    // also clears the bad state a null buffer sets.
    explicit DescriptorStream(int fd) : std::ostream(nullptr), buffer_(fd, std::ios::out) {
        rdbuf(&buffer_);
    }

private:
    // Owns the descriptor and closes it when the stream is destroyed.
    __gnu_cxx::stdio_filebuf<char> buffer_;
};

size_t skip_blanks(const std::string& s, size_t i) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
        ++i;
    return i;
}

} // namespace

EventTrace::EventTrace(std::istream* in, std::unique_ptr<std::ostream> out,
                       const EventTraceFormat& format)
    : in_(in), out_(std::move(out)), format_(format) {}

EventTrace::~EventTrace() {
    if (out_) out_->flush();
}

std::unique_ptr<std::ostream> EventTrace::create_file(const std::string& folder,
                                                      const std::string& name, std::string& path) {
    if (!is_plain_file_name(name)) {
        CORVALA_ERROR("Event trace: '%s' is not a file name (no folder part, not . or ..)",
                      name.c_str());
        return nullptr;
    }
    // With an empty folder, dir is filled in by make_private_folder, so the path below is built
    // from dir, not folder.
    std::string dir = folder, why;
    if (dir.empty() && !make_private_folder("corvala.traces", dir, why)) {
        CORVALA_ERROR("Event trace: unable to create a folder for traces: %s", why.c_str());
        return nullptr;
    }
    path = dir + "/" + name;
    const int fd = create_new_file(path, why);
    if (fd < 0) {
        CORVALA_ERROR("Event trace: unable to create '%s': %s", path.c_str(), why.c_str());
        return nullptr;
    }
    return std::make_unique<DescriptorStream>(fd);
}

int EventTrace::write_line(const EventLine* line) {
    if (!out_ || !line) return 1;
    // The line is formatted apart, so width, precision and notation never stick to the output
    // stream.
    std::ostringstream os;
    os.fill(' ');
    // With width 4 the number takes five columns: 12 is written as three blanks, then 12.
    os << std::setw(format_.width + 1) << line->number << "  ";
    if (format_.dates)
        os << std::fixed << std::setprecision(3) << std::setw(format_.width + 5)
           << (format_.first_date ? line->date1 : line->date2) << ' ';
    // Dropping the fixed notation left by the date makes the precision count significant digits:
    // 0.12345 gives 0.123.
    if (format_.values) {
        os.unsetf(std::ios::floatfield);
        os << std::setprecision(3) << std::setw(3) << line->value << ' ';
    }
    if (format_.labels) {
        os << '"';
        if (!format_.values) os << "  ";
        os << line->label << "\" ";
    }
    if (format_.words) os << line->word;
    os << '\n';
    *out_ << os.str();
    out_->flush();
    return out_->fail() || out_->bad() ? 1 : 0;
}

int EventTrace::read_line(EventLine* line) const {
    line->number = -1;
    // A last line without a line end is still returned; the call after it stops here.
    if (!in_ || in_->eof()) return -1;
    std::string text;
    const char* s = nullptr;
    for (;;) {
        if (!std::getline(*in_, text)) return in_->bad() ? 2 : -1;
        s = text.c_str();
        char* end = nullptr;
        while (*s == ' ' || *s == '\t')
            ++s;
        // Comments, option lines and blank lines are passed over, not reported.
        if (!std::isdigit(static_cast<unsigned char>(*s)) && *s != '-' && *s != '+') continue;
        // Base 0 also takes prefixed numbers: 0x1F reads as 31.
        const long n = std::strtol(s, &end, 0);
        // A lone sign has no digits, so the line is skipped.
        if (end == s) continue;
        line->number = static_cast<int>(n);
        s = end;
        break;
    }
    const std::string rest(s);
    size_t i = 0;
    line->date1 = line->date2 = -1.0;
    if (format_.dates) {
        double d;
        int used = 0;
        // The %n is not counted in sscanf's result, hence the comparison with 1; used includes the
        // leading blanks and moves i to the next field.
        if (std::sscanf(rest.c_str() + i, " %lf%n", &d, &used) != 1) return 4;
        i += static_cast<size_t>(used);
        (format_.first_date ? line->date1 : line->date2) = d;
    }
    line->value = -1.0f;
    if (format_.values) {
        float v;
        int used = 0;
        if (std::sscanf(rest.c_str() + i, " %f%n", &v, &used) != 1) return 5;
        i += static_cast<size_t>(used);
        line->value = v;
    }
    line->label.clear();
    if (format_.labels) {
        i = skip_blanks(rest, i);
        if (i >= rest.size() || rest[i] != '"') return 6;
        const size_t close = rest.find('"', i + 1);
        if (close == std::string::npos) return 6;
        // The writer pads the opening quote when there is no value column.
        line->label = rest.substr(i + 1, close - i - 1);
        // With a value column, leading blanks belong to the label and stay; without one, a label
        // of blanks only becomes empty.
        if (!format_.values) {
            const size_t first = line->label.find_first_not_of(' ');
            line->label.erase(0, first == std::string::npos ? line->label.size() : first);
        }
        i = close + 1;
    }
    line->word.clear();
    // A missing word is no error: it is left empty and the result is still 0.
    if (format_.words) {
        i = skip_blanks(rest, i);
        size_t end = i;
        while (end < rest.size() && !std::isspace(static_cast<unsigned char>(rest[end])))
            ++end;
        line->word = rest.substr(i, end - i);
    }
    return 0;
}

int EventTrace::read_option(std::string* word) {
    if (!in_ || in_->eof()) return -1;
    std::string text;
    if (!std::getline(*in_, text)) return in_->bad() ? 2 : -1;
    // The line is consumed even when it is not an option, so a following read_line starts after
    // it.
    if (text.compare(0, 2, "#!") != 0) return 1;
    size_t i = skip_blanks(text, 2), end = i;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])))
        ++end;
    if (word) *word = text.substr(i, end - i);
    return 0;
}

// Having no output counts as success here, while write_line answers 1 for it.
int EventTrace::flush() {
    if (!out_) return 0;
    out_->flush();
    return out_->fail() || out_->bad() ? 1 : 0;
}

// The input decides when there is one; with no stream at all the trace counts as ended.
bool EventTrace::eof() const {
    if (in_) return in_->eof();
    if (out_) return out_->eof();
    return true;
}
