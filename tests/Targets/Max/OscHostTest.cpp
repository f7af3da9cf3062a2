// The host object's roads to its editor and its OSC peers, on the loopback: an editor
// played by the test hears what the object tells it, the editor program started by a
// double-click is a script that records its arguments, and a sender declared by a score
// talks to a socket of the test.
#include "CorvalaFixture.h"
#include "EditorProgram.h"

#include "RunTime/Environment/GlobalEnvironment.h"
#include "RunTime/Osc/OscEditorLink.h"
#include "RunTime/Osc/OscManager.h"
#include "Support/EditorPeer.h"
#include "Support/Loopback.h"

#include <chrono>
#include <functional>
#include <thread>

namespace {

bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 200 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

class OscHost : public CorvalaHost {
protected:
    // An object whose editor link sends to the test's editor and listens on a free port.
    t_corvala* linked(const std::string& host = "localhost", const std::string& args = "") {
        t_corvala* x = make(args);
        in_port = loopback::free_port();
        host_runtime::send_text(ob(x), "vistrel " + host + " " +
                                           std::to_string(editor.local_port()) + " " +
                                           std::to_string(in_port));
        EXPECT_TRUE(x->obj->vistrel_on());
        return x;
    }
    // The first editor link, read under the osc lock as the list changes.
    static OscVistCom* first_link(t_corvala* x) {
        OscManager* m = x->obj->osc_manager();
        OscLockHold hold(*m);
        return m->links().empty() ? nullptr : m->links().front();
    }
    std::vector<std::string> posts() const { return console_.texts(host_console::LineKind::post); }
    bool posted(const std::string& text) const {
        const auto p = posts();
        return std::find(p.begin(), p.end(), text) != p.end();
    }

    TempDir dir;
    EditorPeer editor;
    int in_port = 0;
};

} // namespace

TEST_F(OscHost, TheEditorHearsEachActionTheScoreFiresOnceItAsksForTraces) {
    t_corvala* x = linked();
    host_runtime::send_text(ob(x), "Warning 0");
    const std::string path = dir.write("traced.score", "BPM 120\n"
                                                       "NOTE 0 1\n"
                                                       "NOTE 60 1 first\n"
                                                       "  corvala::vist_trace 1\n"
                                                       "  violin 3 \"a b\" @name := bow\n"
                                                       "  group G {\n"
                                                       "    viola 4 @name := inner\n"
                                                       "  }\n"
                                                       "NOTE 62 1 second\n");
    host_runtime::send_text(ob(x), "read " + path);
    host_runtime::send_text(ob(x), "start");
    host_runtime::advance_to(1500.0);
    host_runtime::send_text(ob(x), "nextevent");
    // Name, kind, parent, seconds, beats and the action's own text.
    EXPECT_EQ(editor.all("/corvala/action_trace", 300),
              (std::vector<std::string>{
                  "/corvala/action_trace ,sssffs bow message Top_level 1.500000 1.000000  3 a b",
                  "/corvala/action_trace ,sssffs G group Top_level 1.500000 1.000000 ",
                  "/corvala/action_trace ,sssffs inner message G 1.500000 1.000000  4"}));
}

// A curve fires its action at every sample: the outlet would drown in them, but the
// editor, which draws the curve, hears each one.
TEST_F(OscHost, TheEditorHearsTheActionsOfACurveThatStayOffTheTraceOutlet) {
    t_corvala* x = linked("localhost", "@OUTLET TRACE");
    host_runtime::send_text(ob(x), "Warning 0");
    const std::string path =
        dir.write("curve.score", "BPM 60\n"
                                 "NOTE 60 1 first\n"
                                 "  corvala::vist_trace 1\n"
                                 "  $n := nim { 0 0, 1 4 }\n"
                                 "  curve dc @grain 0.5, @action := { level $y @name := lv } "
                                 "{ $y : $n }\n"
                                 "NOTE 62 1 second\n");
    host_runtime::send_text(ob(x), "read " + path);
    std::vector<std::string> outlet;
    const int trace = x->obj->layout.outlet("TRACE");
    const int id = host_runtime::add_outlet_listener([&](const host_outlet::Write& w) {
        if (w.object == ob(x) && w.outlet == trace && !w.atoms.empty())
            outlet.push_back(host_atom::to_text(w.atoms[0]));
    });
    host_runtime::send_text(ob(x), "start");
    host_runtime::send_text(ob(x), "nextevent");
    host_runtime::advance(1000.0);
    host_runtime::remove_outlet_listener(id);
    std::vector<std::string> curve;
    for (const std::string& t : editor.all("/corvala/action_trace", 300))
        if (t.find(" dc ") != std::string::npos || t.find(" lv ") != std::string::npos)
            curve.push_back(t);
    EXPECT_EQ(curve, (std::vector<std::string>{
                         "/corvala/action_trace ,sssffs dc DataCurve Top_level 0.000000 0.000000 ",
                         "/corvala/action_trace ,sssffs lv message dc 0.000000 0.000000  0.0",
                         "/corvala/action_trace ,sssffs lv message dc 0.500000 0.500000  2.0",
                         "/corvala/action_trace ,sssffs lv message dc 1.000000 1.000000  4.0"}));
    ASSERT_FALSE(outlet.empty()); // the event and the actions around the curve
    for (const std::string& name : outlet)
        EXPECT_TRUE(name != "dc" && name != "lv") << name;
}

TEST_F(OscHost, AReadTellsTheEditorFirstAndOnceWhetherTheScoreParsesOrNot) {
    t_corvala* x = linked();
    const std::string good = dir.write("good.score", "NOTE 60 1\n");
    const std::string bad = dir.write("bad.score", "NOTE 60 1\n  $x := \n");
    host_runtime::send_text(ob(x), "read " + good);
    EXPECT_EQ(editor.all("/corvala/loadscore", 300),
              std::vector<std::string>{"/corvala/loadscore ,s " + good});
    host_runtime::send_text(ob(x), "read " + bad);
    EXPECT_EQ(editor.all("/corvala/loadscore", 300),
              std::vector<std::string>{"/corvala/loadscore ,s " + bad});
}

TEST_F(OscHost, ThePatchsReceiveNamesReachTheEditor) {
    t_object* patcher = host_patch::new_patcher();
    auto* x = reinterpret_cast<t_corvala*>(host_patch::new_object_box(patcher, "corvala~"));
    ASSERT_NE(x, nullptr);
    in_port = loopback::free_port();
    host_runtime::send_text(ob(x), "vistrel localhost " + std::to_string(editor.local_port()) +
                                       " " + std::to_string(in_port));
    host_patch::new_receive_box(patcher, "r foo");
    host_patch::new_receive_box(patcher, "r strings");
    host_patch::new_receive_box(patcher, "receive bar");
    host_runtime::send_text(ob(x), "get_patch_receivers");
    host_runtime::dsp_start(44100, 64);
    EXPECT_EQ(editor.next("/corvala/patch_receivers", 500, true),
              "/corvala/patch_receivers ,ss foo strings");
    EXPECT_TRUE(posted("Sending 2 receivers name to Vistrel."));
    host_runtime::dsp_stop();
    host_patch::free_patcher(patcher);
}

// Step by step: a double-click makes the link the object lacks, for the ports its
// attributes hold, switches it on, and starts the editor with the preloaded scores and
// those ports.
TEST_F(OscHost, ADoubleClickMakesTheLinkSwitchesItOnAndStartsTheEditor) {
    EditorProgram program;
    t_corvala* x = make();
    const std::string path = dir.write("p.score", "NOTE 60 1\n");
    host_runtime::send_text(ob(x), "preload first " + path);
    host_runtime::send_text(ob(x), "preload second " + path);
    // As a patch restored with its own ports would leave it: no link yet.
    x->obj->corvala_vistrelOnOff("off", 6789, 5678);
    ASSERT_EQ(first_link(x), nullptr);
    in_port = loopback::free_port();
    x->IncomingOscPort = in_port;
    x->vistrelconf[1] = host_atom::make_long(editor.local_port());
    console_.clear();
    object_method(ob(x), gensym("dblclick"));
    OscVistCom* link = first_link(x);
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->enabled());
    EXPECT_EQ(link->remote_host, "localhost");
    EXPECT_EQ(link->input_port, in_port);
    EXPECT_EQ(x->incomingosc, 1);
    EXPECT_TRUE(posted("Vistrel is ON with remote host: localhost, remote port: " +
                       std::to_string(editor.local_port()) + ", receive port " +
                       std::to_string(in_port) + " ."));
    EXPECT_EQ(program.arguments(),
              (std::vector<std::string>{"--preload", "first", path, "second", path, "-x", "100",
                                        "-y", "100", "-W", "1024", "-H", "768", "--sendport",
                                        std::to_string(in_port), "--receiveport",
                                        std::to_string(editor.local_port()), "--showtoppanel"}));
    EXPECT_TRUE(errors().empty()) << errors().front();
    // The link speaks to the test's editor.
    object_attr_setlong(ob(x), gensym("vistrel_width"), 800);
    EXPECT_EQ(editor.next("/corvala/width"), "/corvala/width 800.000000");
}

TEST_F(OscHost, ADoubleClickBringsALinkToAnotherHostBackToThisMachineWithItsPorts) {
    EditorProgram program;
    t_corvala* x = linked("127.0.0.1");
    console_.clear();
    object_method(ob(x), gensym("dblclick"));
    EXPECT_EQ(errors(), std::vector<std::string>{
                            "Changing pre-defined Vistrel host \"127.0.0.1\" to localhost."});
    OscVistCom* link = first_link(x);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->remote_host, "localhost");
    EXPECT_EQ(link->remote_port, editor.local_port());
    EXPECT_EQ(link->input_port, in_port);
    EXPECT_TRUE(link->enabled());
    EXPECT_FALSE(program.arguments().empty());
    // The moved link listens on the same port: the editor's commands reach the object.
    editor.command([](osc::OutboundPacketStream& s) { s << "vistrelwidth_set" << osc::int32(640); },
                   in_port);
    EXPECT_TRUE(eventually([&] {
        host_runtime::pump_main();
        return x->vistrel_width == 640;
    }));
}

TEST_F(OscHost, ClosingTheEditorAsksItToQuitAndSwitchesTheLinkOff) {
    t_corvala* x = linked();
    host_runtime::send_text(ob(x), "vistrel close");
    EXPECT_EQ(editor.next("/corvala/quit", 500, true), "/corvala/quit ,s ");
    EXPECT_FALSE(x->obj->vistrel_on());
    EXPECT_TRUE(posted("Vistrel communication OFF."));
}

// The receive port moves while the link runs: the editor's commands are taken on the new
// port only, and the object still speaks to the same editor.
TEST_F(OscHost, MovingTheReceivePortKeepsTheLinkRunningOnTheNewPort) {
    t_corvala* x = linked();
    object_attr_setlong(ob(x), gensym("IncomingOscPort"), in_port);
    ASSERT_NE(first_link(x), nullptr);
    EXPECT_TRUE(first_link(x)->enabled()); // the same port changes nothing
    const int old_port = in_port;
    const int new_port = loopback::free_port();
    object_attr_setlong(ob(x), gensym("IncomingOscPort"), new_port);
    OscVistCom* link = first_link(x);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->input_port, new_port);
    EXPECT_EQ(link->remote_port, editor.local_port());
    EXPECT_TRUE(link->enabled());
    auto width = [&] {
        host_runtime::pump_main();
        return x->vistrel_width;
    };
    editor.command([](osc::OutboundPacketStream& s) { s << "vistrelwidth_set" << osc::int32(500); },
                   old_port);
    editor.command(
        [](osc::OutboundPacketStream& s) { s << "vistrelheight_set" << osc::int32(400); },
        new_port);
    EXPECT_TRUE(eventually([&] {
        host_runtime::pump_main();
        return x->vistrel_height == 400;
    }));
    EXPECT_EQ(width(), 1024);
    object_attr_setlong(ob(x), gensym("vistrel_width"), 900);
    EXPECT_EQ(editor.next("/corvala/width"), "/corvala/width 900.000000");
}

// A stop ends the score's senders, except those it declared persistent.
TEST_F(OscHost, APersistentSenderOutlivesAStop) {
    UdpListeningSocket peer(IpEndpointName(0x7f000001UL, IpEndpointName::ANY_PORT));
    const std::string port = std::to_string(peer.local_port());
    t_corvala* x = make();
    host_runtime::send_text(ob(x), "Warning 0");
    const std::string path = dir.write("senders.score", "BPM 60\n"
                                                        "NOTE 60 1 first\n"
                                                        "  oscsend keep localhost : " +
                                                            port +
                                                            " \"/keep\" @persistent\n"
                                                            "  oscsend gone localhost : " +
                                                            port +
                                                            " \"/gone\"\n"
                                                            "NOTE 62 1\n");
    host_runtime::send_text(ob(x), "read " + path);
    x->obj->corvala_nextEvent();
    host_runtime::send_text(ob(x), "stop");
    for (const char* text : {"gone 1", "keep 2"})
        host_runtime::send_to_inlet(ob(x), 0, "playstring", {host_atom::make_sym(text)});
    std::thread stop([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        peer.wake();
    });
    std::vector<std::string> heard;
    char buffer[1024];
    for (;;) {
        IpEndpointName from;
        const long n = peer.receive(from, buffer, sizeof buffer);
        if (n <= 0) break;
        for_each_osc_message(buffer, static_cast<std::size_t>(n), [&](const OscIncomingMessage& m) {
            heard.push_back(m.AddressPattern());
        });
    }
    stop.join();
    EXPECT_EQ(heard, std::vector<std::string>{"/keep"});
}

// Without the editor program the double-click says so, and the link, on for the editor's
// commands, sends nothing more.
TEST_F(OscHost, AnEditorThatCannotStartLeavesTheLinkListeningButSilent) {
    ::unsetenv("CORVALA_EDITOR_PATH");
    t_corvala* x = linked();
    object_method(ob(x), gensym("dblclick"));
    EXPECT_EQ(errors(), std::vector<std::string>{"Vistrel is not in path. Make sure the App is "
                                                 "next to your Corvala object. Unable to open."});
    OscVistCom* link = first_link(x);
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->enabled());
    object_attr_setlong(ob(x), gensym("vistrel_width"), 700);
    EXPECT_EQ(editor.next("/corvala/width", 300), "");
    editor.command(
        [](osc::OutboundPacketStream& s) { s << "vistrelheight_set" << osc::int32(300); }, in_port);
    EXPECT_TRUE(eventually([&] {
        host_runtime::pump_main();
        return x->vistrel_height == 300;
    }));
}

// The editor's window follows the object's attributes.
TEST_F(OscHost, TheWindowAttributesReachTheEditor) {
    t_corvala* x = linked();
    t_atom xy[2] = {host_atom::make_long(10), host_atom::make_long(20)};
    object_attr_setvalueof(ob(x), gensym("vistrelpos"), 2, xy);
    EXPECT_EQ(editor.next("/corvala/position", 500, true),
              "/corvala/position ,ff 10.000000 20.000000");
    const struct {
        const char* attribute;
        long value;
        const char* address;
        const char* heard;
    } cases[] = {
        {"vistrel_width", 640, "/corvala/width", "/corvala/width ,f 640.000000"},
        {"vistrel_height", 480, "/corvala/height", "/corvala/height ,f 480.000000"},
        {"vistrelpanel", 0, "/corvala/hidetoppanel", "/corvala/hidetoppanel ,s "},
        {"vistrelpanel", 1, "/corvala/showtoppanel", "/corvala/showtoppanel ,s "},
    };
    for (const auto& c : cases) {
        object_attr_setlong(ob(x), gensym(c.attribute), c.value);
        EXPECT_EQ(editor.next(c.address, 500, true), c.heard) << c.attribute;
    }
}

// The editor follows the performance: each new position's pitch (midicents) and beat.
TEST_F(OscHost, TheEditorFollowsEachNewPosition) {
    t_corvala* x = linked();
    host_runtime::send_text(ob(x), "read " + dir.write("p.score", "BPM 90\n"
                                                                  "NOTE 60 1 a\n"
                                                                  "NOTE 6250 2 b\n"
                                                                  "NOTE 64 1 c\n"));
    host_runtime::send_text(ob(x), "start");
    host_runtime::send_text(ob(x), "nextevent");
    host_runtime::send_text(ob(x), "nextevent");
    // The start places the object before the first note, at beat 0.
    EXPECT_EQ(editor.all(std::vector<std::string>{"/corvala/pitch", "/corvala/event_beatpos"}, 300),
              (std::vector<std::string>{
                  "/corvala/pitch ,f 0.000000", "/corvala/event_beatpos ,f 0.000000",
                  "/corvala/pitch ,f 6000.000000", "/corvala/event_beatpos ,f 0.000000",
                  "/corvala/pitch ,f 6250.000000", "/corvala/event_beatpos ,f 1.000000"}));
}

// Preloaded scores are announced when preloaded and when one of them starts.
TEST_F(OscHost, TheEditorHearsOfPreloadedScores) {
    t_corvala* x = linked();
    const std::string path = dir.write("p.score", "NOTE 60 1\n");
    host_runtime::send_text(ob(x), "preload first " + path);
    EXPECT_EQ(editor.next("/corvala/preloadscore", 500, true),
              "/corvala/preloadscore ,ss " + path + " first");
    host_runtime::send_text(ob(x), "start first");
    EXPECT_EQ(editor.next("/corvala/startpreloaded", 500, true),
              "/corvala/startpreloaded ,s first");
}

// A completion text goes to the editor word by word; without the link it is refused.
TEST_F(OscHost, CompletionWordsReachTheEditorOnlyWhileTheLinkIsOn) {
    t_corvala* x = linked();
    host_runtime::send_to_inlet(ob(x), 0, "add_completion_string",
                                {host_atom::make_sym("  a\tb\n")});
    EXPECT_EQ(editor.next("/corvala/patch_receivers", 500, true),
              "/corvala/patch_receivers ,ss a b");
    host_runtime::send_text(ob(x), "vistrel off");
    console_.clear();
    host_runtime::send_to_inlet(ob(x), 0, "add_completion_string", {host_atom::make_sym("c")});
    EXPECT_EQ(errors(), std::vector<std::string>{"Vistrel communication is OFF: you should send "
                                                 "'Vistrel ON' before adding completion "
                                                 "strings."});
}

// The editor moves and resizes its window from its own thread; the patch's attributes take
// the new geometry on the host's main thread, where the patch reads them.
TEST_F(OscHost, TheEditorsWindowGeometryReachesTheAttributesOnTheMainThread) {
    t_corvala* x = linked();
    editor.command([](osc::OutboundPacketStream& s) { s << "vistrelwidth_set" << osc::int32(900); },
                   in_port);
    editor.command(
        [](osc::OutboundPacketStream& s) { s << "vistrelheight_set" << osc::int32(700); }, in_port);
    editor.command(
        [](osc::OutboundPacketStream& s) {
            s << "vistrelxy_set" << osc::int32(30) << osc::int32(40);
        },
        in_port);
    EXPECT_TRUE(eventually([&] {
        host_runtime::pump_main();
        return object_attr_getlong(ob(x), gensym("vistrel_width")) == 900 &&
               object_attr_getlong(ob(x), gensym("vistrel_height")) == 700 &&
               x->vistrelpos[0] == 30 && x->vistrelpos[1] == 40;
    }));
    // A double-click reads the geometry while the editor may still be sending.
    EditorProgram program;
    object_method(ob(x), gensym("dblclick"));
    const std::vector<std::string> args = program.arguments();
    EXPECT_NE(std::find(args.begin(), args.end(), "900"), args.end());
}
