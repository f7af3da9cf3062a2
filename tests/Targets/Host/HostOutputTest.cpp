#include "Targets/Host/HostOutput.h"

#include "Targets/Host/CommandLineHost.h"

#include "../../Platform/TempDir.h"
#include "EchoObject.h"
#include "Targets/Max/corvala_max.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <streambuf>

#include <fcntl.h>
#include <unistd.h>

using namespace corvala_host;

namespace {

TEST(HostOutput, LinesCarryTheDateTheSourceAndTheMessage) {
    host_outlet::Write w;
    w.date = 12345.6789;
    w.outlet = 2;
    w.selector = gensym("list");
    w.atoms = {host_atom::make_long(60), host_atom::make_float(0.1), host_atom::make_float(442.7),
               host_atom::make_float(3), host_atom::make_sym("cue")};
    EXPECT_EQ(outlet_line(w), "12.346 out[2] list 60 0.1 442.7 3.0 cue");

    host_outlet::Write bang;
    bang.selector = gensym("bang");
    EXPECT_EQ(outlet_line(bang), "0.000 out[0] bang");

    host_receive::Delivery d;
    d.date = 500;
    d.name = gensym("synth");
    d.selector = gensym("float");
    d.atoms = {host_atom::make_float(1e-7)};
    EXPECT_EQ(receive_line(d), "0.500 recv synth float 1e-07");

    struct Case {
        host_console::LineKind kind;
        const char* text;
        const char* line;
    };
    const Case cases[] = {
        {host_console::LineKind::post, "Score loaded", "1.000 post \"Score loaded\""},
        {host_console::LineKind::warning, "say \"hi\"", "1.000 warn \"say \\\"hi\\\"\""},
        {host_console::LineKind::error, "a\\b\nc\td\x01", "1.000 error \"a\\\\b\\nc\\td\\x01\""},
        {host_console::LineKind::post, "\x1f\x7f\r", "1.000 post \"\\x1f\\x7f\\r\""},
    };
    for (const Case& c : cases) {
        host_console::Line l{c.kind, nullptr, c.text, 1000};
        EXPECT_EQ(console_line(l), c.line);
    }
}

// A buffer that counts its flushes, and takes at most `room` characters a write (or
// throws).
class Recording : public std::stringbuf {
public:
    static constexpr std::streamsize throws = -2;
    explicit Recording(std::streamsize room = -1) : room_(room) {}
    int syncs = 0;

protected:
    int sync() override {
        ++syncs;
        return 0;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        if (room_ == throws) throw std::runtime_error("no room");
        if (room_ >= 0 && n > room_) n = room_;
        return std::stringbuf::xsputn(s, n);
    }

private:
    std::streamsize room_;
};

// The printer writes each line into the stream's buffer itself where the stream's own
// write would add nothing: a unit-buffered stream still hands every line on at once, a
// tied stream still has the other flushed first, and a buffer that takes less than the
// line, or throws, leaves the stream failed.
TEST(HostOutput, APrintedLineKeepsTheStreamsOwnRules) {
    struct Case {
        bool unit_buffered;
        bool tied;
        std::streamsize room;
    };
    const Case cases[] = {{false, false, -1},
                          {true, false, -1},
                          {false, true, -1},
                          {false, false, 4},
                          {false, false, Recording::throws}};
    host_console::set_echo(false);
    for (const Case& c : cases) {
        Recording own(c.room), other;
        std::ostream out(&own), before(&other);
        if (c.unit_buffered) out << std::unitbuf;
        if (c.tied) out.tie(&before);
        {
            OutputPrinter printer(out);
            post("one line");
            const std::string text = own.str();
            if (c.room == -1) {
                EXPECT_TRUE(out.good());
                EXPECT_NE(text.find(" post \"one line\"\n"), std::string::npos) << text;
            } else {
                EXPECT_TRUE(out.bad());
                EXPECT_EQ(text.size(), std::size_t(std::max<std::streamsize>(c.room, 0)));
            }
            EXPECT_EQ(own.syncs, c.unit_buffered ? 1 : 0);
            EXPECT_EQ(other.syncs, c.tied ? 1 : 0);
        }
    }
    host_console::set_echo(true);
}

// A buffer that counts the writes that reach it, and hands them on.
class Counting : public std::stringbuf {
public:
    int writes = 0;

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        ++writes;
        return std::stringbuf::xsputn(s, n);
    }
};

// A line that fits the room of one of the standard's buffers is copied there; a buffer of
// another kind sees every line through its own write, even one its room would take. Both
// read the same lines in the same order, short and long, before and after the room grows.
TEST(HostOutput, EveryBufferReadsTheSameLinesWhicheverRoadTheyTake) {
    const std::string texts[] = {
        "a", "two words", std::string(40, 'x'), std::string(300, 'y'), "b", std::string(1000, 'z'),
        "c"};
    host_console::set_echo(false);
    std::stringbuf plain;
    Counting counting;
    for (std::stringbuf* buffer : {&plain, static_cast<std::stringbuf*>(&counting)}) {
        std::ostream out(buffer);
        OutputPrinter printer(out);
        for (const std::string& t : texts)
            post("%s", t.c_str());
        EXPECT_TRUE(out.good());
    }
    host_console::set_echo(true);
    EXPECT_EQ(counting.writes, int(std::size(texts)));
    EXPECT_EQ(plain.str(), counting.str());
    std::size_t at = 0;
    for (const std::string& t : texts) {
        at = plain.str().find(" post \"" + t + "\"\n", at);
        ASSERT_NE(at, std::string::npos) << t.substr(0, 8);
    }
}

// Dates read as printf's "%.3f" writes them, and numbers as they always read, whatever
// the value: the output of every earlier run stays comparable byte for byte.
TEST(HostOutput, AwkwardNumbersReadAsTheyAlwaysDid) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        t_atom atom;
        const char* text;
    };
    const Case atoms[] = {
        {host_atom::make_float(-0.0), "-0.0"},
        {host_atom::make_float(0.0005), "5e-04"},
        {host_atom::make_float(0.00125), "0.00125"},
        {host_atom::make_float(1e21), "1e+21"},
        {host_atom::make_float(1e-7), "1e-07"},
        {host_atom::make_float(100000.0), "1e+05"},
        {host_atom::make_float(1000.0), "1000.0"},
        {host_atom::make_float(123456789012345678.0), "123456789012345680.0"},
        {host_atom::make_float(0.1 + 0.2), "0.30000000000000004"},
        {host_atom::make_float(std::numeric_limits<double>::denorm_min()), "5e-324"},
        {host_atom::make_float(std::numeric_limits<double>::max()), "1.7976931348623157e+308"},
        {host_atom::make_float(nan), "nan"},
        {host_atom::make_float(-nan), "-nan"},
        {host_atom::make_float(inf), "inf"},
        {host_atom::make_float(-inf), "-inf"},
        {host_atom::make_long(LLONG_MAX), "9223372036854775807"},
        {host_atom::make_long(LLONG_MIN), "-9223372036854775808"},
        {host_atom::make_long(0), "0"},
        {host_atom::make_sym(""), ""},
    };
    host_outlet::Write w;
    w.selector = gensym("list");
    std::string expected = "0.000 out[0] list";
    for (const Case& c : atoms) {
        EXPECT_EQ(host_atom::to_text(c.atom), c.text);
        w.atoms.push_back(c.atom);
        expected += std::string(" ") + c.text;
    }
    EXPECT_EQ(outlet_line(w), expected);

    const double dates_ms[] = {0, -0.0, 0.5, 1.5, 2.5, 62.5, 1000.5, 1e21, -1e21, 1e300, -123.4565,
                               nan, -nan, inf, -inf, 86400000.0 - 0.0005, 4.9e-324, 999999.9995,
                               // Where the integer road of the printing ends: near 2^40 in
                               // thousandths, and a quarter of a thousandth either way of a tie.
                               1099511627775.0, 1099511627777.0, 1099511627.7755, 1099511627.776,
                               0.25e-3, 0.2501e-3, 0.7499e-3, 123.45675, 7.0000000001};
    for (double ms : dates_ms) {
        char seconds[512], journal[512];
        std::snprintf(seconds, sizeof seconds, "%.3f", ms / 1000.0);
        std::snprintf(journal, sizeof journal, "[%11.3f] ", ms);
        EXPECT_EQ(date_text(ms), seconds) << ms;
        EXPECT_EQ(host_runtime::date_text(ms), journal) << ms;
    }
    // Every millisecond and its halves over a long run, where rounding ties lie.
    for (long k = 0; k < 400000; ++k) {
        const double ms = double(k) * 0.25 + double(k % 7) * 1e-4;
        char seconds[64];
        std::snprintf(seconds, sizeof seconds, "%.3f", ms / 1000.0);
        ASSERT_EQ(date_text(ms), seconds) << ms;
    }
}

// The printer writes the usual line into a room of its own and a longer one through a
// string: both read as the record's line, on either side of the room's end.
TEST(HostOutput, APrintedLineReadsAsItsRecordWhateverItsLength) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<host_outlet::Write> writes;
    std::vector<host_receive::Delivery> deliveries;
    const double dates_ms[] = {0, -0.0, 62.5, -123.4565, 1e21, 1e300, nan, 999999.9995};
    const std::vector<t_atom> awkward = {
        host_atom::make_float(-0.0),     host_atom::make_float(1e21),
        host_atom::make_float(nan),      host_atom::make_float(0.30000000000000004),
        host_atom::make_long(LLONG_MIN), host_atom::make_sym("")};
    for (double ms : dates_ms) {
        host_outlet::Write w;
        w.date = ms;
        w.outlet = 3;
        w.selector = gensym("list");
        w.atoms = awkward;
        writes.push_back(w);
    }
    // Names and symbols that bring the line to either side of 256 characters.
    for (std::size_t length : {200, 237, 238, 239, 240, 250, 300, 1000}) {
        host_receive::Delivery d;
        d.date = 1234.5;
        d.name = gensym(std::string(length, 'n').c_str());
        d.selector = gensym("int");
        d.atoms = {host_atom::make_long(7)};
        deliveries.push_back(d);
        host_outlet::Write w;
        w.date = 1e300;
        w.selector = gensym(std::string(length / 2, 's').c_str());
        w.atoms = {host_atom::make_float(1.7976931348623157e+308),
                   host_atom::make_sym(std::string(length / 2, 'a').c_str())};
        writes.push_back(w);
    }
    host_receive::Delivery none;
    none.selector = gensym("bang");
    deliveries.push_back(none);

    std::ostringstream out;
    std::string expected;
    {
        OutputPrinter printer(out);
        for (const auto& w : writes) {
            host_outlet::listeners().notify(w);
            expected += outlet_line(w) + "\n";
        }
        for (const auto& d : deliveries) {
            host_receive::listeners().notify(d);
            expected += receive_line(d) + "\n";
        }
    }
    EXPECT_EQ(out.str(), expected);
}

// The output stream as a pipe's reader sees it, and the error stream written into the
// same reader as it comes: what is flushed, and when.
class PipeReader {
public:
    std::ostream& out() { return out_; }
    std::ostream& err() { return err_; }
    // What the reader got, both streams in their order.
    const std::string& read() const { return read_; }
    // The outputs' writes: where each ended in `read()`.
    const std::vector<std::size_t>& writes() const { return writes_; }

private:
    class Buffered : public std::streambuf {
    public:
        explicit Buffered(PipeReader& r) : r_(r) { setp(room_, room_ + sizeof room_); }

    protected:
        int_type overflow(int_type c) override {
            hand_over();
            if (!traits_type::eq_int_type(c, traits_type::eof())) {
                *pptr() = traits_type::to_char_type(c);
                pbump(1);
            }
            return traits_type::not_eof(c);
        }
        int sync() override {
            hand_over();
            return 0;
        }

    private:
        void hand_over() {
            if (pptr() == pbase()) return;
            r_.read_.append(pbase(), pptr());
            r_.writes_.push_back(r_.read_.size());
            setp(room_, room_ + sizeof room_);
        }
        PipeReader& r_;
        char room_[4096];
    };
    class Direct : public std::streambuf {
    public:
        explicit Direct(PipeReader& r) : r_(r) {}

    protected:
        int_type overflow(int_type c) override {
            if (!traits_type::eq_int_type(c, traits_type::eof()))
                r_.read_ += traits_type::to_char_type(c);
            return traits_type::not_eof(c);
        }

    private:
        PipeReader& r_;
    };

    std::string read_;
    std::vector<std::size_t> writes_;
    Buffered out_buffer_{*this};
    Direct err_buffer_{*this};
    std::ostream out_{&out_buffer_};
    std::ostream err_{&err_buffer_};
};

HostSetup echo_setup() {
    HostSetup s;
    s.class_name = host_test::echo_class();
    return s;
}

// In simulated time the lines go out in whole blocks, not one write each; in real time
// every instant's lines have gone out when it ends; the host's own error line comes after
// the lines printed before it.
TEST(HostOutput, LinesGoOutWhenAReaderNeedsThem) {
    TempDir dir;
    std::string many = "new\n";
    for (int k = 0; k < 2000; ++k)
        many += "+0.001 list " + std::to_string(k) + "\n";
    const std::string fast = dir.write("many.script", many);
    {
        PipeReader reader;
        ASSERT_EQ(run_host({"script", fast}, reader.out(), reader.err(), echo_setup()), EXIT_OK);
        reader.out().flush();
        const auto lines = std::count(reader.read().begin(), reader.read().end(), '\n');
        EXPECT_EQ(lines, 2001) << reader.read().substr(0, 200);
        EXPECT_LE(reader.writes().size(), reader.read().size() / 4096 + 2);
        EXPECT_NE(reader.read().find("2.000 out[1] list 1999\n"), std::string::npos);
    }
    {
        const std::string score = dir.write("piece.score", "NOTE C4 1\n");
        const std::string timed = dir.write("rt.script", "new\nreceive synth\nread " + score +
                                                             "\n@0 play\n@1.1 list 7\n");
        PipeReader reader;
        ASSERT_EQ(run_host({"script", timed, "--realtime", "--tail", "0.05"}, reader.out(),
                           reader.err(), echo_setup()),
                  EXIT_OK)
            << reader.read();
        // Where each instant's last line ends: the echo object's ticks (the last sends to
        // the receiver, then posts), the main thread's loading and its late message.
        const std::string last_lines[] = {"post \"loaded piece.score\"", "recv synth list 1 0.25",
                                          "recv synth list 2 0.5",       "recv synth list 3 0.75",
                                          "post \"end of the piece\"",   "out[1] list 7"};
        std::vector<std::size_t> line_ends;
        std::vector<std::size_t> instant_ends;
        std::istringstream lines(reader.read());
        std::size_t at = 0;
        for (std::string line; std::getline(lines, line);) {
            at += line.size() + 1;
            line_ends.push_back(at);
            for (const std::string& last : last_lines)
                if (line.ends_with(last)) instant_ends.push_back(at);
        }
        EXPECT_EQ(instant_ends.size(), std::size(last_lines)) << reader.read();
        for (std::size_t end : instant_ends)
            EXPECT_NE(std::find(reader.writes().begin(), reader.writes().end(), end),
                      reader.writes().end())
                << "the instant ending at byte " << end << " waited\n"
                << reader.read();
        for (std::size_t end : reader.writes())
            EXPECT_NE(std::find(line_ends.begin(), line_ends.end(), end), line_ends.end())
                << "a line went out in parts";
    }
    {
        const std::string late = dir.write("late.script", "new\n@1 list 1\n@5 list 2\n");
        PipeReader reader;
        ASSERT_EQ(run_host({"script", late, "--limit", "2", "--tail", "0.5"}, reader.out(),
                           reader.err(), echo_setup()),
                  EXIT_OK);
        reader.out().flush();
        const std::string limit = "corvala-host: stopped at the time limit of 2 seconds";
        EXPECT_EQ(reader.read().find(limit),
                  reader.read().find("1.000 out[1] list 1\n") + sizeof "1.000 out[1] list 1\n" - 1)
            << reader.read();
    }
}

// A program the score runs (and waits for) writes on the host's own standard output: its
// line comes after every line printed before it started.
TEST(HostOutput, AProgramTheScoreStartsWritesAfterTheLinesBeforeIt) {
    TempDir dir;
    const std::string score = dir.write(
        "piece.score", "BPM 60\nNOTE C4 1\n  synth 1\n  0.5 _ := @system(\"echo child\")\n"
                       "  0.5 synth 2\n");
    const std::string captured = dir.path() + "/stdout";
    // Standard output goes to a file for the run, through a buffer as a pipe's writer's.
    class Descriptor : public std::streambuf {
    public:
        Descriptor() { setp(room_, room_ + sizeof room_); }
        ~Descriptor() override { sync(); }

    protected:
        int_type overflow(int_type c) override {
            sync();
            if (!traits_type::eq_int_type(c, traits_type::eof())) {
                *pptr() = traits_type::to_char_type(c);
                pbump(1);
            }
            return traits_type::not_eof(c);
        }
        int sync() override {
            const ssize_t n = pptr() - pbase();
            const bool ok = n == 0 || ::write(STDOUT_FILENO, pbase(), std::size_t(n)) == n;
            setp(room_, room_ + sizeof room_);
            return ok ? 0 : -1;
        }

    private:
        char room_[8192];
    };
    struct Redirect {
        int saved = ::dup(STDOUT_FILENO);
        explicit Redirect(const std::string& path) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ::dup2(fd, STDOUT_FILENO);
            ::close(fd);
        }
        ~Redirect() {
            ::fflush(stdout);
            ::dup2(saved, STDOUT_FILENO);
            ::close(saved);
        }
    };
    HostSetup real;
    real.register_class = [] { ext_main(nullptr); };
    real.score_loaded = [](t_object* x) {
        return corvala_score_loaded(reinterpret_cast<t_corvala*>(x));
    };
    int status = -1;
    std::ostringstream err;
    {
        Redirect redirect(captured);
        Descriptor descriptor;
        std::ostream out(&descriptor);
        status = run_host({"play", score, "--receive", "synth"}, out, err, real);
    }
    EXPECT_EQ(status, EXIT_OK) << err.str();
    std::ifstream in(captured);
    std::vector<std::string> tail;
    for (std::string line; std::getline(in, line);)
        if (line.find("recv synth") != std::string::npos || line == "child") tail.push_back(line);
    EXPECT_EQ(tail, (std::vector<std::string>{"0.000 recv synth int 1", "child",
                                              "1.000 recv synth int 2"}));
}

// Awkward numbers given by a script reach the output as they always read.
TEST(HostOutput, AwkwardNumbersThroughTheHost) {
    TempDir dir;
    const std::string script =
        dir.write("numbers.script",
                  "new\n@0.0005 list -0. 0.0005 1e21 9223372036854775807 -9223372036854775807 1e-7 "
                  "0.30000000000000004\n@1.0005 list 2.5\n");
    std::ostringstream out, err;
    ASSERT_EQ(run_host({"script", script}, out, err, echo_setup()), EXIT_OK) << err.str();
    EXPECT_EQ(out.str(), "0.000 post \"made with ''\"\n"
                         "0.001 out[1] list -0.0 5e-04 1e+21 9223372036854775807 "
                         "-9223372036854775807 1e-07 0.30000000000000004\n"
                         "1.000 out[1] list 2.5\n");
}

} // namespace
