// The editor link speaks its protocol on the loopback: an editor played by the test sends
// commands to the object and reads what the object sends it.
#include "RunTime/Osc/OscEditorLink.h"
#include "Platform/Max/ext_console.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "RunTime/Execution/ExecutionScope.h"
#include "RunTime/Osc/OscManager.h"
#include "Support/EditorPeer.h"
#include "Support/Loopback.h"
#include "Support/Reports.h"

#include "../Platform/TempDir.h"

#include <oscpack/osc/OscOutboundPacketStream.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Warnings are left out and the order is kept, so a test can compare everything else that was
// written with one exact list.
std::vector<std::string> posts_and_errors(const host_console::Capture& c) {
    std::vector<std::string> out;
    for (const auto& l : c.lines())
        if (l.kind != host_console::LineKind::warning) out.push_back(l.text);
    return out;
}

// Polls a condition that another thread will make true, up to 100 times with 10 ms between tries,
// so about one second at worst. The last call decides the result, which lets a change during the
// final sleep still count. The condition is called again even after it has succeeded, so it must
// give the same answer when repeated.
bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 100 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

// Opens a link between an object and an editor played by the test. Members are built in the order
// they are declared: the capture comes before the core and so outlives it, and both ports are
// known before the constructor body opens the link.
struct Linked : ::testing::Test {
    Linked() : editor(0x7f000001UL), in_port(loopback::free_port()) {
        host_console::set_echo(false);
        ExecutionScope scope(&core);
        // The two ports are the two directions: the object sends to the editor's local port and
        // listens on in_port, where command() sends.
        core.corvala_vistrelOnOff("127.0.0.1", editor.local_port(), in_port);
    }
    ~Linked() override { host_console::set_echo(true); }
    void command(const std::function<void(osc::OutboundPacketStream&)>& args) {
        editor.command(args, in_port);
    }
    host_console::Capture capture;
    corvala_core core;
    EditorPeer editor;
    int in_port;
};

} // namespace

TEST_F(Linked, CommandsFromTheEditorReachTheObjectAndBadOnesAreReported) {
    // Tracing is switched on first because the end of this test depends on it: the ignored
    // messages there try to switch it off.
    command([](osc::OutboundPacketStream& s) { s << "vist_trace" << osc::int32(1); });
    // The object's state is read under its lock, as the commands write it.
    auto traces_on = [&] {
        ProtectEnv hold(core.global_environment());
        return core.vist_traces();
    };
    ASSERT_TRUE(eventually(traces_on));
    // Each row breaks a different rule: a command that is not a string, an unknown name, a float
    // where vist_trace wants an integer, a string among integers, and a string among floats.
    const struct {
        std::function<void(osc::OutboundPacketStream&)> args;
        const char* report;
    } refused[] = {
        {[](osc::OutboundPacketStream& s) { s << osc::int32(3); },
         "Osc command message from Vistrel is not a string"},
        {[](osc::OutboundPacketStream& s) { s << "no_such_command"; },
         "Invalid osc command message from Vistrel : no_such_command"},
        {[](osc::OutboundPacketStream& s) { s << "vist_trace" << 1.5f; },
         "Problem in arguments of osc command vist_trace from Vistrel"},
        {[](osc::OutboundPacketStream& s) { s << "vistrelxy_set" << osc::int32(1) << "x"; },
         "Osc command vistrelxy_set from Vistrel expects ints as arguments"},
        {[](osc::OutboundPacketStream& s) { s << "harmlist" << 1.0f << "x"; },
         "Osc command harmlist from Vistrel expects floats"},
    };
    for (const auto& r : refused) {
        // Clearing before the send makes the first error in the capture belong to this row and not
        // to the one before.
        capture.clear();
        command(r.args);
        EXPECT_TRUE(eventually([&] {
            const auto lines = reports::errors(capture);
            return !lines.empty() && lines.front() == r.report;
        })) << r.report;
    }
    // Another address than the editor's drives nothing, and a message to another address
    // than the command address is ignored.
    capture.clear();
    // Only the sender differs here: the command itself is well formed. The address is then put
    // back, so that the next message can be ignored only for its "/other" address.
    editor.from_address = 0x7f000003UL;
    command([](osc::OutboundPacketStream& s) { s << "vist_trace" << osc::int32(0); });
    editor.from_address = 0x7f000001UL;
    editor.send(
        [](osc::OutboundPacketStream& s) {
            s << osc::BeginMessage("/other") << "vist_trace" << osc::int32(0) << osc::EndMessage;
        },
        in_port);
    // Nothing is expected to happen, so there is no condition to poll for. A fixed wait gives both
    // messages time to arrive and be wrongly obeyed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Both ignored messages carried 0, so tracing that is still on shows that neither was applied.
    // The empty capture shows that they were dropped without a report.
    EXPECT_TRUE(traces_on());
    EXPECT_TRUE(capture.texts().empty());
}

TEST_F(Linked, TheObjectTellsTheEditorAndStopsWhenSwitchedOff) {
    ExecutionScope scope(&core);
    core.send_vist_mess("loadscore", std::string("piece.score"));
    EXPECT_EQ(editor.next("/corvala/loadscore"), "/corvala/loadscore piece.score");
    core.send_vist_mess("position", std::vector<double>{10, 0.1});
    // The peer gives back the address followed by the arguments as text, floating-point values
    // with six decimals, so 0.1 reads as 0.100000.
    EXPECT_EQ(editor.next("/corvala/position"), "/corvala/position 10.000000 0.100000");
    capture.clear();
    core.corvala_info();
    const auto posts = reports::posts(capture);
    // The line is searched for among all the posts, since its place among them does not matter
    // here. It is built at run time because the ports change from run to run.
    EXPECT_NE(
        std::find(posts.begin(), posts.end(),
                  std::string(corvala_identification::info_indent2) +
                      "Vistrel communication is ON with remote host: 127.0.0.1, remote port: " +
                      std::to_string(editor.local_port()) + ", port receive " +
                      std::to_string(in_port) + " ."),
        posts.end());
    capture.clear();
    // The host argument is also the switch: "off" in its place closes the link, with one post and
    // no error.
    core.corvala_vistrelOnOff("off", 6789, 5678);
    EXPECT_EQ(posts_and_errors(capture), std::vector<std::string>{"Vistrel communication OFF."});
    core.send_vist_mess("loadscore", std::string("other.score"));
    // An empty result means that no such message reached the editor after the switch.
    EXPECT_EQ(editor.next("/corvala/loadscore"), "");
    EXPECT_FALSE(core.vistrel_on());
}

TEST_F(Linked, ALoadTellsTheEditorAndTheLinkStaysOn) {
    TempDir dir;
    const std::string path = dir.write("piece.score", "NOTE 60 1\n");
    {
        ExecutionScope scope(&core);
        ASSERT_TRUE(core.ScoreParsingFull(path, true));
    }
    EXPECT_EQ(editor.next("/corvala/loadscore"), "/corvala/loadscore " + path);
    EXPECT_TRUE(core.vistrel_on());
    // A message sent after the load shows that the link still carries data, which the flag alone
    // would not prove.
    core.send_vist_mess("tempo", std::vector<double>{60});
    EXPECT_EQ(editor.next("/corvala/tempo"), "/corvala/tempo 60.000000");
}

TEST(OscEditorLink, EachObjectHasItsOwnSwitchAndBadPortsChangeNothing) {
    host_console::Capture capture;
    corvala_core a, b;
    {
        ExecutionScope scope(&a);
        a.corvala_vistrelOnOff("on", 6789, 0);
    }
    // The whole error list is compared, so the input port 0 must be reported exactly once.
    EXPECT_EQ(reports::errors(capture),
              std::vector<std::string>{"bad port while switching Vistrel: in=0, out=6789"});
    {
        ExecutionScope scope(&a);
        a.corvala_vistrelOnOff("127.0.0.1", loopback::free_port(), loopback::free_port());
    }
    // Only a was switched on, so b shows whether the switch is kept per object.
    EXPECT_TRUE(a.vistrel_on());
    EXPECT_FALSE(b.vistrel_on());
}
