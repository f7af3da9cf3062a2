// Scores run by the command-line host in wall-clock time talk OSC with real peers on the
// loopback: liblo's oscdump shows what the score sends, liblo's oscsend sends to the
// score's receivers, and the score shows what it received on a host receiver.
#include "Base/ProcessLaunch.h"
#include "RunTime/Osc/OscManager.h"
#include "Support/Loopback.h"
#include "Targets/Host/CommandLineHost.h"
#include "Targets/Max/corvala_max.h"

#include "../../Platform/TempDir.h"

#include <oscpack/osc/OscOutboundPacketStream.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <thread>

namespace {

// Each test writes a score into a temporary folder, plays it through run_host on the real object,
// and checks the host's dated lines, the datagrams a peer got or a file the score caused to be
// written. Where ports are chosen at run time, the score text carries the marks OUT and IN, which
// with_ports fills in. Tests that need outside traffic during the play run the host on a second
// thread and join it before reading its results. Tests whose own socket listens read it after the
// run, and a delayed wake() ends a wait for nothing.
struct HostRun {
    int status = 0;
    std::string out, err;
};

// The two callbacks belong together: the cast to t_corvala holds because the objects the host
// creates are of the class that ext_main registers.
corvala_host::HostSetup real_object() {
    corvala_host::HostSetup s;
    s.register_class = [] { ext_main(nullptr); };
    s.score_loaded = [](t_object* x) {
        return corvala_score_loaded(reinterpret_cast<t_corvala*>(x));
    };
    return s;
}

// Turns "localhost : OUT" into "localhost : 7000" when out_port is 7000. The marks are matched as
// plain capitals, with no regard for word limits, so a score passed here must not hold OUT or IN
// inside another word. A test that uses one mark passes 0 for the other.
std::string with_ports(std::string text, int out_port, int in_port) {
    // After a replacement the search goes on from the same offset; the digits put there cannot
    // contain a mark, so the loop ends.
    for (auto [mark, port] : {std::pair{"OUT", out_port}, std::pair{"IN", in_port}})
        for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
            text.replace(at, std::string(mark).size(), std::to_string(port));
    return text;
}

// Both liblo programs must be on the path; the test that needs them is skipped without them, not
// failed. The other tests bring their own sockets.
bool have_peers() {
    return program_in_path("oscdump") && program_in_path("oscsend");
}

} // namespace

TEST(OscLoopback, AScoreSendsEveryValueKindAndReceivesFromAPeer) {
    if (!have_peers()) GTEST_SKIP() << "liblo-tools (oscdump, oscsend) are not installed";
    TempDir dir;
    const int out_port = loopback::free_port();
    const int in_port = loopback::free_port();
    const std::string dumped = dir.path() + "/dump.txt";
    // With -L oscdump writes line by line even into a file; otherwise its text could stay in a
    // buffer and the probe below would not be seen in time.
    loopback::Peer dump({"oscdump", "-L", std::to_string(out_port)}, dumped);
    ASSERT_TRUE(dump.started());
    // oscdump says nothing when it is ready: a probe is sent until it shows.
    ASSERT_TRUE([&] {
        // A datagram sent to a port that is not bound yet is lost, hence a new probe on each turn
        // rather than one long wait. After 50 turns without an echo the assertion fails.
        for (int i = 0; i < 50; ++i) {
            std::string why;
            run_program({"oscsend", "localhost", std::to_string(out_port), "/ready"}, why);
            if (loopback::wait_for(dumped, "/ready", 0.1)) return true;
        }
        return false;
    }());
    // Covers one case per sender: "out" mixes kinds and a nested array, "wide" sends 65536 * 65536
    // + 1 = 4294967297, which does not fit in 32 bits, "bare" has no address of its own and takes
    // it from its first argument, and "self" sends to the score's own receiver.
    const std::string score = dir.write(
        "osc.score", with_ports("BPM 60\n"
                                "NOTE 60 4\n"
                                "  oscsend out localhost : OUT \"/kinds\"\n"
                                "  oscsend wide localhost : OUT \"/wide\" @handling_int64 "
                                "@handling_double\n"
                                "  oscsend bare localhost : OUT\n"
                                "  oscsend self localhost : IN \"/in\"\n"
                                "  oscrecv rx IN \"/in\" $a, $b\n"
                                "  whenever ($a) { seen $a $b }\n"
                                "  0.2 out 7 2.5 \"text\" ([3, [4, 5]])\n"
                                "  wide (65536 * 65536 + 1) 2.5\n"
                                "  bare \"/address\" 1\n"
                                "  self 5 \"five\"\n",
                                out_port, in_port));
    HostRun r;
    // The host fills r on this thread, so r is read only after join().
    std::thread host([&] {
        std::ostringstream out, err;
        r.status = corvala_host::run_host(
            {"play", score, "--realtime", "--receive", "seen", "--tail", "2.5"}, out, err,
            real_object());
        r.out = out.str();
        r.err = err.str();
    });
    // Well within the 2.5 s the host waits after the score's last output (at 0.2 s).
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    std::string why;
    // Three arguments go to a receiver that has two variables; the run of oscsend itself must
    // succeed too, or the check on 42 further down would fail for the wrong reason.
    EXPECT_EQ(run_program({"oscsend", "localhost", std::to_string(in_port), "/in", "ifs", "42",
                           "1.5", "hello"},
                          why),
              0)
        << why;
    host.join();
    // The peer is stopped before its file is read, so the text checked is no longer growing.
    dump.stop();
    const std::string d = loopback::read_all(dumped);
    // The nested array [3, [4, 5]] arrives flattened, as three integers: tags i, f, s for the
    // first three values, then iii for 3 4 5.
    EXPECT_NE(d.find("/kinds ifsiii 7 2.500000 \"text\" 3 4 5"), std::string::npos) << d;
    EXPECT_NE(d.find("/wide hd 4294967297 2.500000"), std::string::npos) << d;
    EXPECT_NE(d.find("/address i 1"), std::string::npos) << d;
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("recv seen list 5 five"), std::string::npos) << r.out;
    // Only the first value is pinned, with the blank after it, so the check does not depend on how
    // the float 1.5 is printed.
    EXPECT_NE(r.out.find("recv seen list 42 "), std::string::npos) << r.out;
    // The blanks around the word match the kind column of a dated line.
    EXPECT_EQ(r.out.find(" error "), std::string::npos) << r.out;
}

TEST(OscLoopback, TheNotationToolHearsTheActionsAndTheNotes) {
    TempDir dir;
    // The socket is bound before the score is written, on a port the system picks, so the tool is
    // already there when the first message leaves.
    UdpListeningSocket tool(IpEndpointName(0x7f000001UL, IpEndpointName::ANY_PORT));
    const std::string score = dir.write("kestro.score", with_ports("kestro_trace 127.0.0.1 : OUT\n"
                                                                   "BPM 60\n"
                                                                   "NOTE 60 1\n"
                                                                   "  $x := 1\n"
                                                                   "  curve c @grain 0.5, @action "
                                                                   ":= { $z := $y } "
                                                                   "{ $y { {0} 1 {2} } }\n"
                                                                   "NOTE 0 1\n",
                                                                   tool.local_port(), 0));
    std::ostringstream out, err;
    // The play is over before the first receive() below; the datagrams sent meanwhile wait in the
    // socket's buffer.
    EXPECT_EQ(corvala_host::run_host({"play", score}, out, err, real_object()), 0) << err.str();
    std::vector<std::string> heard;
    // The loop below cannot know how many messages will come. It drains what is waiting, then
    // blocks until this wake() makes receive() return a count that is not positive.
    std::thread stop([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        tool.wake();
    });
    char buffer[8192];
    for (;;) {
        IpEndpointName from;
        const long n = tool.receive(from, buffer, sizeof buffer);
        if (n <= 0) break;
        for_each_osc_message(buffer, static_cast<std::size_t>(n), [&](const OscIncomingMessage& m) {
            // Each message becomes one line of text: the address, then a tag for each argument,
            // with the value after a colon for strings and doubles. A string "c" followed by the
            // float 0.5 can read " s:c f:0.500000".
            std::string line = m.AddressPattern();
            for (auto it = m.ArgumentsBegin(); it != m.ArgumentsEnd(); ++it) {
                line += " ";
                line += it->TypeTag();
                if (it->IsString()) line += std::string(":") + it->AsStringUnchecked();
                if (it->IsDouble()) line += ":" + std::to_string(it->AsDoubleUnchecked());
                // A float shows its value only once the line, its own tag included, is longer than
                // 20 characters. In "kxActionT s:ab f", 16 characters long, it stays a bare f, so
                // a check on a float's value must aim at one far enough along the line.
                if (it->IsFloat() && it->TypeTag() == 'f' && line.size() > 20)
                    line += ":" + std::to_string(it->AsFloatUnchecked());
            }
            heard.push_back(line);
        });
    }
    stop.join();
    // rfind with position 0 can match only at the start of the line, which makes this a test for a
    // prefix.
    auto has = [&](const std::string& prefix) {
        return std::any_of(heard.begin(), heard.end(),
                           [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    };
    EXPECT_TRUE(has("kxActionT s:")) << ::testing::PrintToString(heard);
    EXPECT_TRUE(has("kxEventT s:")) << ::testing::PrintToString(heard);
    // The actions a curve fires at each sample reach the tool, as every other action.
    EXPECT_TRUE(std::any_of(heard.begin(), heard.end(), [](const std::string& l) {
        // Halfway between 0 and 2 the curve's $y is 1.0, so the action $z := $y is reported with
        // the value 1.0. "$z 1.0" is a single string argument, blank included.
        return l.rfind("kxActionT s:", 0) == 0 && l.find(" s:c f:0.500000 s:$z 1.0") != l.npos;
    })) << ::testing::PrintToString(heard);
    // The note ends at the rest: its pitch goes as a double.
    EXPECT_TRUE(std::any_of(heard.begin(), heard.end(), [](const std::string& l) {
        return l.find("d:60.000000") != std::string::npos;
    })) << ::testing::PrintToString(heard);
}

namespace {

// A server that answers every request from its own port, while a stranger on another
// loopback address sends the client a reply of its own.
struct Server {
    // The thread starts in the body, once all members are initialized: its loop uses requests,
    // which is declared after thread and would not be ready if the thread started in the
    // initializer list.
    Server() : socket(IpEndpointName(0x7f000001UL, IpEndpointName::ANY_PORT)) {
        thread = std::thread([this] {
            char buffer[1024];
            for (;;) {
                IpEndpointName from;
                // A count that is not positive is how the destructor's wake() reaches this loop
                // and ends it.
                if (socket.receive(from, buffer, sizeof buffer) <= 0) return;
                ++requests;
                // The true answer has the address and port the client asked; the second one
                // differs in both, since port 0 lets the system choose.
                reply(0x7f000001UL, socket.local_port(), from, "/answer");
                reply(0x7f000002UL, 0, from, "/intruder");
            }
        });
    }
    // The order matters: the thread is usually blocked in receive(), so a join() without the
    // wake() before it would not return. Once joined, the thread no longer touches the socket that
    // is destroyed next.
    ~Server() {
        socket.wake();
        thread.join();
    }
    // The source of a datagram is that of the socket it leaves by, so each reply gets a socket of
    // its own, bound to the address and port it should seem to come from.
    static void reply(unsigned long address, int port, const IpEndpointName& to, const char* what) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in self{};
        self.sin_family = AF_INET;
        self.sin_addr.s_addr = htonl(static_cast<uint32_t>(address));
        // The answer leaves from the server's own port, as a server answers.
        int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        self.sin_port = htons(static_cast<uint16_t>(port));
        ::bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self);
        // A reply is small: for "/intruder", 12 bytes of address, 4 of tags and 8 of arguments
        // make 24.
        char buffer[256];
        osc::OutboundPacketStream s(buffer, sizeof buffer);
        s << osc::BeginMessage(what) << osc::int32(1) << 2.5f << osc::EndMessage;
        // IpEndpointName holds address and port in host byte order, while sockaddr_in wants
        // network order.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(static_cast<uint32_t>(to.address));
        a.sin_port = htons(static_cast<uint16_t>(to.port));
        ::sendto(fd, s.Data(), s.Size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::close(fd);
    }
    UdpListeningSocket socket;
    std::thread thread;
    // Atomic because the test reads it while the server's thread is still running.
    std::atomic<int> requests{0};
};

} // namespace

TEST(OscLoopback, AClientTakesRepliesFromItsServerOnlyInsideTheGroupThatAsked) {
    TempDir dir;
    Server server, other;
    // Both marks are destinations here: OUT is the server asked by the client inside the group, IN
    // the one asked by the client declared outside it.
    const std::string score = dir.write(
        "client.score", with_ports("BPM 60\n"
                                   "NOTE 60 3\n"
                                   "  group G {\n"
                                   "    osc_client cl localhost : OUT * $answer\n"
                                   "    whenever ($answer) { seen $answer }\n"
                                   "    0.2 cl \"/ask\" 1\n"
                                   "    0.5 cl \"/ask\" 2\n"
                                   "  }\n"
                                   "  osc_client top localhost : IN * $other\n"
                                   "  0.5 top \"/ask\" 3\n",
                                   server.socket.local_port(), other.socket.local_port()));
    std::ostringstream out, err;
    // Replies travel in wall-clock time, so the play must too, and the tail keeps the host
    // listening after the last request.
    EXPECT_EQ(
        corvala_host::run_host({"play", score, "--realtime", "--receive", "seen", "--tail", "2.5"},
                               out, err, real_object()),
        0)
        << err.str();
    const std::string o = out.str();
    EXPECT_GE(server.requests.load(), 1) << o;
    EXPECT_EQ(other.requests.load(), 1) << o;
    // A catch-all variable holds the address followed by the arguments, so the reply's 1 and 2.5
    // come after /answer.
    EXPECT_NE(o.find("recv seen /answer 1 2.5"), std::string::npos) << o;
    // Both servers send an intruding reply for each request they get, so this covers the two
    // clients.
    EXPECT_EQ(o.find("intruder"), std::string::npos) << o;
    // The text is matched letter for letter, as the object writes it.
    EXPECT_NE(o.find("error \"uanble to find a context to process incomming OSC message\""),
              std::string::npos)
        << o;
}

TEST(OscLoopback, ASenderDeclaredInAGroupEndsWithIt) {
    TempDir dir;
    // Bound before the play, so the datagram sent inside the group waits here until it is read
    // after the run.
    UdpListeningSocket peer(IpEndpointName(0x7f000001UL, IpEndpointName::ANY_PORT));
    const std::string score =
        dir.write("group.score", with_ports("BPM 60\n"
                                            "NOTE 60 2\n"
                                            "  group G {\n"
                                            "    oscsend local localhost : OUT \"/g\"\n"
                                            "    local 1\n"
                                            "  }\n"
                                            "  1.0 local 2\n",
                                            peer.local_port(), 0));
    std::ostringstream out, err;
    EXPECT_EQ(
        corvala_host::run_host({"play", score, "--receive", "local"}, out, err, real_object()), 0)
        << err.str();
    // Inside the group the name is the sender; once the group has ended it is a plain
    // receiver of the host again.
    EXPECT_NE(out.str().find("1.000 recv local int 2"), std::string::npos) << out.str();
    // The host listens on the very name of the sender, so a 1 here would mean that the message
    // sent inside the group had gone to the host instead of the network.
    EXPECT_EQ(out.str().find("recv local int 1"), std::string::npos) << out.str();
    // Serves only when nothing was sent: receive() would then block, and the wake lets the test
    // fail on n instead of hanging.
    std::thread stop([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        peer.wake();
    });
    char buffer[1024];
    IpEndpointName from;
    const long n = peer.receive(from, buffer, sizeof buffer);
    // The join comes before ASSERT_GT, which returns from the test on failure; destroying a thread
    // that is still joinable would terminate the whole program.
    stop.join();
    ASSERT_GT(n, 0);
    std::string address;
    for_each_osc_message(buffer, static_cast<std::size_t>(n),
                         [&](const OscIncomingMessage& m) { address = m.AddressPattern(); });
    EXPECT_EQ(address, "/g");
}

TEST(OscLoopback, ReceiversSpreadTheArgumentsAndTheCatchAllTakesTheRest) {
    TempDir dir;
    // The score sends to its own port, so no outside peer is needed. Delays add up: the three
    // messages leave at 0.1, 0.3 and 0.6 s.
    const std::string score =
        dir.write("receivers.score", with_ports("BPM 60\n"
                                                "NOTE 60 2\n"
                                                "  oscsend self localhost : IN\n"
                                                "  oscrecv two \"\" : IN \"/two\" $a, $b\n"
                                                "  oscrecv again \"\" : IN \"/two\" $c\n"
                                                "  oscrecv all \"\" : IN * $all\n"
                                                "  whenever ($a) { seen_two $a $b }\n"
                                                "  whenever ($all) { seen_all $all }\n"
                                                "  0.1 self \"/two\" 1\n"
                                                "  0.2 self \"/two\" 1 2 3\n"
                                                "  0.3 self \"/other\" 7\n",
                                                0, loopback::free_port()));
    std::ostringstream out, err;
    EXPECT_EQ(corvala_host::run_host({"play", score, "--realtime", "--receive", "seen_two",
                                      "--receive", "seen_all", "--tail", "0.5"},
                                     out, err, real_object()),
              0)
        << err.str();
    const std::string o = out.str();
    // "again" asks for the address that "two" already has on this port, and is reported. The port
    // is left out of the text since it is picked at run time.
    EXPECT_NE(o.find("error \"OscRecv: duplicate prefix (/two) for the OSC receive command again "
                     "on address 127.0.0.1:"),
              std::string::npos)
        << o;
    EXPECT_NE(o.find("warn \"OSC receive message '/two' on address 127.0.0.1:"), std::string::npos)
        << o;
    EXPECT_NE(o.find("not enough arguments (received 1, expect 2)"), std::string::npos) << o;
    // One argument for two variables: $a takes 1 and $b is left undefined, yet the whenever still
    // fires.
    EXPECT_NE(o.find("recv seen_two list 1 <undef>"), std::string::npos) << o;
    // Three arguments for two variables: $a takes 1 and the last variable takes the rest, 2 and 3,
    // which the message shows flattened.
    EXPECT_NE(o.find("recv seen_two list 1 2 3"), std::string::npos) << o;
    // No receiver is declared for /other, so it goes to the catch-all. The line shows no "list"
    // because the first atom is a word.
    EXPECT_NE(o.find("recv seen_all /other 7"), std::string::npos) << o;
}

namespace {

// Hand-made OSC, for what a library writing OSC would refuse to make.
std::string osc_text(std::string s) {
    // An OSC string ends with at least one null and fills a multiple of four bytes. "/in" takes 4
    // bytes, but "/nil", already four long, takes 8.
    s.push_back('\0');
    while (s.size() % 4)
        s.push_back('\0');
    return s;
}

// OSC integers are big-endian: 1 gives the bytes 0, 0, 0, 1. The length is passed because those
// zeros would otherwise end the string.
std::string osc_int(std::uint32_t v) {
    const std::uint32_t n = htonl(v);
    return std::string(reinterpret_cast<const char*>(&n), 4);
}

// Nothing checks the tags against the arguments; that is what lets a test write a bracket without
// its partner. The caller supplies arguments already encoded and padded.
std::string osc_message(const std::string& address, const std::string& tags,
                        const std::string& arguments) {
    return osc_text(address) + osc_text("," + tags) + arguments;
}

// Sends datagrams to a port of the loopback, from one port of its own.
struct Sender {
    // The descriptor is opened here and closed by the destructor, so a Sender is used in place and
    // captured by reference. Without a bind, the system gives it a port at the first send and it
    // keeps that port.
    Sender() : fd(::socket(AF_INET, SOCK_DGRAM, 0)) {}
    ~Sender() { ::close(fd); }
    void send(int port, const std::string& datagram) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to);
    }
    int fd;
};

// The search resumes one character after each match, so overlapping matches count: "aa" is found
// twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Plays a score that receives on `port` in wall-clock time while `send` runs.
std::string play_receiving(const std::string& score, const std::vector<std::string>& receivers,
                           const std::function<void()>& send) {
    // The tail must outlast `send`, or late datagrams would find the port closed. Four messages 50
    // ms apart, after the 400 ms start, are done at about 0.6 s.
    std::vector<std::string> args = {"play", score, "--realtime", "--tail", "1.5"};
    for (const std::string& r : receivers) {
        args.push_back("--receive");
        args.push_back(r);
    }
    std::ostringstream out, err;
    int status = -1;
    std::thread host([&] { status = corvala_host::run_host(args, out, err, real_object()); });
    // Leaves the host time to load the score and open its receivers; a datagram sent before that
    // would be lost.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    send();
    // status and out belong to the host's thread until it is joined.
    host.join();
    EXPECT_EQ(status, 0) << err.str();
    return out.str();
}

} // namespace

// A message keeps every argument the receiver can read: a faulty array becomes an undefined
// value with its report, a longer message than the library's own buffer arrives whole.
TEST(OscLoopback, AReceiverKeepsWhatItCanDecodeOfEveryMessage) {
    TempDir dir;
    const int port = loopback::free_port();
    const std::string score =
        dir.write("decode.score", with_ports("BPM 60\n"
                                             "NOTE 60 2\n"
                                             "  oscrecv all \"\" : IN * $all\n"
                                             "  whenever ($all) { seen $all }\n",
                                             0, port));
    const std::string big(10000, 'x');
    // In "i]i" the stray bracket alone becomes undefined and the 2 after it is still read. In
    // "i[i" the array never closes, so all from the bracket on becomes one undefined value.
    // Argument numbers in the reports count from one. The quote that ends the first error text
    // keeps it from matching the longer text with "(possible overflow)".
    const struct {
        std::string datagram, heard;
        std::vector<std::string> errors;
    } cases[] = {
        {osc_message("/stray", "i]i", osc_int(1) + osc_int(2)),
         "recv seen /stray 1 <undef> 2",
         {"OSC receive: incorrect array format\"",
          "OSC receive message '/stray' on address 127.0.0.1:IN: argument 2 is not handled"}},
        {osc_message("/open", "i[i", osc_int(1) + osc_int(2)),
         "recv seen /open 1 <undef>",
         {"OSC receive: incorrect array format (possible overflow)",
          "OSC receive message '/open' on address 127.0.0.1:IN: argument 2 is not handled"}},
        {osc_message("/nil", "iN", osc_int(3)),
         "recv seen /nil 3 <undef>",
         {"OSC receive: argument type not handled by Corvala OSC -- tag is 'N'"}},
        {osc_message("/big", "s", osc_text(big)), "recv seen /big " + big, {}},
    };
    Sender sender;
    const std::string o = play_receiving(score, {"seen"}, [&] {
        for (const auto& c : cases) {
            sender.send(port, c.datagram);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    for (const auto& c : cases) {
        // The output is cut in the failure message, since the /big line alone is over 10000
        // characters long.
        EXPECT_NE(o.find(c.heard), std::string::npos) << c.heard << "\n" << o.substr(0, 4000);
        // The expected errors carry the mark IN, filled in here with the port of this run.
        for (const std::string& e : c.errors)
            EXPECT_NE(o.find(with_ports(e, 0, port)), std::string::npos) << e << "\n"
                                                                         << o.substr(0, 4000);
    }
}

// Datagrams full of arguments the receiver cannot read are reported one line each, and the
// messages sent between them all arrive.
TEST(OscLoopback, AFloodOfUnreadableArgumentsNeitherFloodsTheConsoleNorLosesMessages) {
    TempDir dir;
    const int port = loopback::free_port();
    const std::string score =
        dir.write("flood.score", with_ports("BPM 60\n"
                                            "NOTE 60 2\n"
                                            "  oscrecv v \"\" : IN \"/v\" $v\n"
                                            "  whenever ($v) { seen $v }\n",
                                            0, port));
    // 4000 tags without any argument data: 8 bytes of address and 4004 of tags, 4012 in all, which
    // is the size the report must show. The score has no receiver for /flood.
    const std::string unreadable = osc_message("/flood", std::string(4000, 'N'), "");
    Sender sender;
    const std::string o = play_receiving(score, {"seen"}, [&] {
        // Odd turns send both datagrams and even turns only the readable one: 100 unreadable
        // messages among 200 that must arrive.
        for (int i = 1; i <= 200; ++i) {
            if (i % 2) sender.send(port, unreadable);
            sender.send(port, osc_message("/v", "i", osc_int(static_cast<std::uint32_t>(i))));
            // The pause lets the receiver keep up; a burst could overflow the socket's buffer, and
            // UDP drops what does not fit.
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    EXPECT_EQ(count_of(o, " recv seen int "), 200u) << o.substr(0, 4000);
    EXPECT_EQ(count_of(o, ": " + std::to_string(unreadable.size()) + " bytes from 127.0.0.1:"),
              100u)
        << o.substr(0, 4000);
    EXPECT_EQ(count_of(o, "1 messages dropped (4000 arguments not handled by Corvala OSC)"), 100u);
    // This is the report made for a single argument, as the /nil case above gets it; here it would
    // mean up to 4000 lines for each datagram.
    EXPECT_EQ(o.find("tag is 'N'"), std::string::npos) << o.substr(0, 4000);
}

// A name server that never answers costs the score its 3 s, and nothing at the exit.
TEST(OscLoopbackDeathTest, ALookupLeftWithoutAnswerDoesNotHoldUpTheExit) {
    // In this style the child is a fresh run of the test program up to the EXPECT_EXIT, not a mere
    // fork of a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto child = [] {
        // Set inside the child, so the other tests keep their resolver and no real name server is
        // asked. The 60 s far exceed both the 3 s limit and the 30 s allowed below.
        set_host_resolver([](const std::string&) -> std::pair<unsigned long, std::string> {
            std::this_thread::sleep_for(std::chrono::seconds(60));
            return {0, "no answer"};
        });
        bool timed_out = false;
        {
            // The inner block destroys the folder before std::exit, which does not run the
            // destructors of local objects.
            TempDir dir;
            const std::string score = dir.write("lookup.score", "BPM 60\n"
                                                                "NOTE 60 1\n"
                                                                "  oscsend out "
                                                                "unanswered.example : 9 \"/x\"\n"
                                                                "  out 1\n");
            std::ostringstream out, err;
            corvala_host::run_host({"play", score}, out, err, real_object());
            timed_out =
                out.str().find("Network connection failed: DNS timout") != std::string::npos;
        }
        // A normal exit, with its static destructors and exit handlers, while the lookup is still
        // asleep: this is the step that must not wait. The code is 0 only if the timeout was
        // reported.
        std::exit(timed_out ? 0 : 1);
    };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    // The run itself takes the lookup's 3 s; the exit must not wait for the lookup's 60.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// The descriptors of the object, its output file and its sockets, stay with it: a program
// the score starts holds none of them.
TEST(OscLoopback, AProgramAScoreStartsInheritsNoFileNorSocket) {
    TempDir dir;
    const std::string listed = dir.path() + "/descriptors.txt";
    const std::string output = dir.path() + "/output.txt";
    // The path is appended after with_ports has run, so an IN or OUT in the folder's name is left
    // alone. The shell lists its own descriptors ($$ is its process id), and readlink shows a file
    // as its path and a socket as "socket:[...]".
    const std::string score =
        dir.write("descriptors.score",
                  with_ports("BPM 60\n"
                             "NOTE 60 1\n"
                             "  oscrecv rx \"\" : IN \"/in\" $a\n"
                             "  oscsend tx localhost : IN \"/in\"\n"
                             "  tx 1\n",
                             0, loopback::free_port()) +
                      "  $listed := @system(\"for f in /proc/$$/fd/*; do readlink $f; done > " +
                      listed + "\")\n");
    std::ostringstream out, err;
    // -o makes the host hold an output file open during the play, which gives the check below a
    // descriptor to look for.
    EXPECT_EQ(corvala_host::run_host({"play", score, "-o", output}, out, err, real_object()), 0)
        << err.str();
    const std::string held = loopback::read_all(listed);
    // The loop's output is redirected to this file, so the shell must find it among its own
    // descriptors. That shows the listing worked, without which the two absences below would prove
    // nothing.
    EXPECT_NE(held.find(listed), std::string::npos) << held;
    EXPECT_EQ(held.find(output), std::string::npos) << held;
    EXPECT_EQ(held.find("socket:"), std::string::npos) << held;
}
