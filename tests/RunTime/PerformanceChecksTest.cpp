// What a performance leaves behind and what the road writes at each event: observers
// left on variables, the input's energy, and the labels of actions across loads.
#include "RoadTestSupport.h"

#include "Exp/Environment/Environment.h"
#include "Listening/ListeningInterface.h"
#include "Tree/Action.h"
#include "Tree/Score.h"

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using road::Performance;
using road::text;

// Nothing in this score assigns $x, so the reaction made at e1 never prints and stays an observer
// of $x until something ends it.
const char* const watched = "BPM 60\n"
                            "NOTE 60 1.0 e1\n"
                            "    whenever ($x) { print x }\n"
                            "NOTE 62 1.0 e2\n";

} // namespace

TEST(PropagationCheck, NamesTheInstancesStillObservingAVariable) {
    struct Case {
        const char* what;
        std::vector<const char*> commands;
        bool clean;
    };
    const Case cases[] = {
        {"before anything runs", {}, true},
        {"a reaction waits on $x", {"start", "nextevent"}, false},
        {"a stop ends the reaction", {"start", "nextevent", "stop"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Performance p;
        ASSERT_TRUE(p.load(watched));
        // The start command takes a text argument and the others take none.
        for (const char* command : c.commands)
            ASSERT_TRUE(p.command(command, std::string(command) == "start"
                                               ? std::vector<Value>{text("")}
                                               : std::vector<Value>{}));
        const short verbosity = p.core->verbose();
        std::ostringstream out;
        EXPECT_EQ(p.genv()->frame().check_no_more_propagation(out), c.clean);
        // Searching backwards from position 0 is a test of how the text begins. The report must
        // open with the dashes exactly when an observer is left, so a clean check must not write
        // such a line.
        EXPECT_EQ(out.str().rfind("--  ", 0) == 0, !c.clean) << out.str();
        EXPECT_EQ(p.core->verbose(), verbosity) << "the user's verbosity is given back";
    }
}

namespace {

// An aligner whose input has the energy the test sets; it outlives the object.
class EnergyAligner : public AbstractCorvAlign {
public:
    float get_pitchobs() const override { return energy; }
    // The map makes an empty entry the first time an index is asked for, so any index is valid,
    // and the reference stays good when other entries are added later.
    std::vector<float>& get_rt_obs(int i) override { return obs_[i]; }
    int& get_obsmode_map(int i) override { return modes_[i]; }
    void set_obsmode_map(int i, int mode) override { modes_[i] = mode; }
    float energy = 0.0f;

private:
    std::map<int, std::vector<float>> obs_;
    std::map<int, int> modes_;
};

} // namespace

// Actions at an event read the energy the aligner saw when the event was recognised.
TEST(EnergyAtEvents, EachEventWritesTheAlignersEnergy) {
    // The aligner is declared before the performance and so destroyed after it, which keeps the
    // attached pointer valid throughout.
    EnergyAligner aligner;
    Performance p;
    p.core->attach_aligner(&aligner);
    ASSERT_TRUE(p.load("BPM 60\n"
                       "NOTE 60 1.0 e1\n"
                       "    print $ENERGY\n"
                       "NOTE 62 1.0 e2\n"
                       "    print $ENERGY\n"
                       "NOTE 64 1.0 e3\n"
                       "    print $ENERGY\n"));
    ASSERT_TRUE(p.command("start", {text("")}));
    // The repeated 0.5 checks that an event with unchanged energy still gives its value. These
    // fractions are exact in a float, so the printed text can be compared directly.
    const float energies[] = {0.25f, 0.5f, 0.5f};
    for (float e : energies) {
        // The energy has to be set before nextevent, since the actions of that event read it.
        aligner.energy = e;
        ASSERT_TRUE(p.command("nextevent"));
    }
    EXPECT_EQ(p.sent, (std::vector<std::string>{"print@0 0.25", "print@0 0.5", "print@0 0.5"}));
    p.core->attach_aligner(nullptr);
}

namespace {

// Writes a score file into the performance's directory and records its path in p.files. The
// unnamed stream is closed at the end of its statement, so the file is complete before the path is
// returned.
std::string write(Performance& p, const std::string& name, const std::string& text) {
    const std::string path = p.dir + "/" + name;
    std::ofstream(path) << text;
    p.files.push_back(path);
    return path;
}

// Every entry of the table names a live action of that label.
void expect_sound_labels(const Score* score) {
    // In a helper this assertion leaves only the helper: the calling test goes on after a failure.
    ASSERT_TRUE(score);
    for (const auto& [label, action] : score->action_labels) {
        EXPECT_EQ(action->name, label);
        // The link is checked in both directions: the table leads to the action, and the action
        // names the same score as its owner.
        EXPECT_EQ(action->labelled_in(), score);
    }
}

} // namespace

// Labelled actions are found in the score they were read with, and an entry never outlives
// its action, whichever score it went into.
TEST(ActionLabels, NoEntryOutlivesItsAction) {
    Performance p;
    ASSERT_TRUE(p.load("BPM 60\n"
                       "NOTE 60 1.0 e1\n"
                       "    group g { print a }\n"));
    // This pointer is kept to check that the steps below leave the current score in place.
    const Score* first = p.core->get_score();
    expect_sound_labels(first);
    EXPECT_EQ(first->action_labels.count("g"), 1u);
    ASSERT_TRUE(p.command("start", {text("")}));
    // Playing up to e1 fires the group g, so the other scores arrive after a labelled action has
    // already run.
    ASSERT_TRUE(p.command("nextevent"));
    const std::string other = "BPM 60\nNOTE 60 1.0 f1\n    group h { print b }\n";
    // The steps run in order on the same performance. The second preload reuses the name "b", so
    // it replaces the score that the first one stored.
    const struct {
        const char* what;
        std::function<void()> step;
    } steps[] = {
        {"a preloaded score", [&] { p.core->preloadScore(write(p, "b1.txt", other), "b"); }},
        {"the preload overwritten", [&] { p.core->preloadScore(write(p, "b2.txt", other), "b"); }},
        {"a string of score code", [&] { p.core->playstring("group s { print c }"); }},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.step();
        expect_sound_labels(p.core->get_score());
        EXPECT_EQ(p.core->get_score(), first);
    }
    // A full load, unlike the steps above, replaces the current score, so first is not used from
    // here on.
    ASSERT_TRUE(p.load("BPM 60\n"
                       "NOTE 60 1.0 e1\n"
                       "    group k { print a }\n"));
    const Score* second = p.core->get_score();
    expect_sound_labels(second);
    EXPECT_EQ(second->action_labels.count("k"), 1u);
    // The label g went with the score that held it: the new table has only what was read with the
    // new score.
    EXPECT_EQ(second->action_labels.count("g"), 0u);
    EXPECT_EQ(second->label_is_defined_and_static("k"), 2);
}
