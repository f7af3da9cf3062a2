/*
 * Checks process definitions: their parameters and defaults, their place in the registry, how a
 * call launches the body, and their methods. A definition enters its core's global environment
 * when it is constructed, and a call goes through execute to whichever launcher is installed. The
 * tests install a recording launcher, so a call leaves a launch record and a live timer without
 * running any action. The installed launcher is shared state and has to be put back after use.
 */
#include "Tree/Actions/ActionTestSupport.h"

#include "Exp/Functions/CallArguments.h"
#include "Exp/Functions/UserFunction.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "RunTime/Execution/exec.h"
#include "Tree/Actions/Commands.h"
#include "Tree/Actions/Group.h"
#include "Tree/Proc.h"

#include <vector>

using namespace at;

namespace {

// Runs nothing: records each launch and gives it a live instance of its own.
struct RecordingLauncher : ProcLauncher {
    struct Launch {
        Gfwd* group;
        // True when the group was handed over to the launcher, which must then delete it; false
        // when it still belongs to the process definition.
        bool owned;
        double date;
        unsigned long uid;
    };
    // Installing returns the launcher that was active before, which is kept for the destructor.
    // Nested launchers must therefore be destroyed in reverse order of creation.
    explicit RecordingLauncher(corvala_core* c) : core(c), previous(set_proc_launcher(this)) {}
    ~RecordingLauncher() override {
        set_proc_launcher(previous);
        // Deletes just the groups that were handed over; the others are the bodies of process
        // definitions.
        for (Launch& l : launches)
            if (l.owned) delete l.group;
    }
    unsigned long launch(Gfwd* group, bool owned, double date, double, duration_type, Exe_RunMode,
                         ProcDefinition* from) override {
        SharedPtr<CorvTimer> exe(new CorvTimer(core));
        exe->set_proc(from);
        // This reference keeps the instance alive after the function returns. Without it the timer
        // would be gone before the next call, and an exclusive process would find nothing to kill.
        running.push_back(exe);
        launches.push_back({group, owned, date, exe->uid()});
        return exe->uid();
    }
    // Records the request without dropping the timer from running, so a killed instance stays
    // alive here until a test clears the list.
    void kill(CorvTimer* instance) override { killed.push_back(instance->uid()); }

    corvala_core* core;
    ProcLauncher* previous;
    std::vector<Launch> launches;
    std::vector<unsigned long> killed;
    std::vector<SharedPtr<CorvTimer>> running;
};

struct ProcTest : ActionTest {
    GlobalEnvironment* env() { return core.global_environment(); }
    // Builds a process whose body is the single message "out 1". The score defaults to the
    // fixture's; passing another one ties the definition to that score's lifetime. Callers do not
    // delete the result.
    UserProc* proc(const std::string& name, std::initializer_list<const char*> params,
                   std::initializer_list<Expression*> defaults = {},
                   AttributeList* attributes = nullptr, Score* in = nullptr) {
        std::list<Var*> p;
        for (const char* n : params)
            p.push_back(var(n));
        std::list<Expression*> d(defaults);
        ActionList body{Action::make_message(&core, str("out"), lines({{num(1)}}), tt::line(4))};
        return new UserProc(&core, in ? in : &score, name, &p, &d, &body, attributes, tt::line(3));
    }
    unsigned long call(ProcDefinition* def, Action* fby = nullptr) {
        // There are four cells, so a definition called through here may have at most four
        // parameters.
        Value cells[4];
        _param_t args(static_cast<size_t>(def->nb_params), cells);
        // Starts at date 2.0 with no delay. The result is the identifier of the new instance, or 0
        // when nothing was launched.
        return def->execute(args, 2.0, 0.0, RELATIVE, EXE_RUN_NORMAL, fby, nullptr);
    }
};

} // namespace

TEST_F(ProcTest, DefaultsBelongToTheTrailingParameters) {
    // One default for three parameters goes to the last one, so index 2 has the value 7 while 0
    // and 1 have none.
    UserProc* p = proc("::P", {"$a", "$b", "$c"}, {num(7)});
    EXPECT_EQ(p->nb_params, 3);
    EXPECT_EQ(p->nb_defaults(), 1);
    EXPECT_EQ(p->default_val(0), nullptr);
    EXPECT_EQ(p->default_val(1), nullptr);
    ASSERT_NE(p->default_val(2), nullptr);
    EXPECT_EQ(p->default_val(2)->show(), "7");
    // An index past the last parameter gives null, just like a parameter without a default.
    EXPECT_EQ(p->default_val(3), nullptr);
    const struct {
        const char* label;
        int pos;
    } labels[] = {{"a", 0}, {"b", 1}, {"c", 2}, {"$b", -1}, {"d", -1}};
    // Positions are looked up by the name without its "$"; "$b" is as unknown as "d" and gives -1.
    for (const auto& l : labels)
        EXPECT_EQ(p->argpos(unique_id(l.label)), l.pos) << l.label;
    tab = Tabulation();
    EXPECT_EQ(p->show(), "@PROC_DEF ::P($a, $b, $c = 7) \t; line 3\n{\n    out 1\n}");
    EXPECT_TRUE(p->is_user_defined());
    EXPECT_EQ(p->is_obj_instance(), nullptr);
}

TEST_F(ProcTest, ASecondDefinitionReplacesTheFirstInTheRegistry) {
    UserProc* first = proc("::P", {"$a"});
    EXPECT_EQ(env()->get_proc("::P"), first);
    UserProc* second = proc("::P", {});
    EXPECT_EQ(env()->get_proc("::P"), second);
    // The replaced definition is remembered, which is what allows it to be put back later.
    EXPECT_EQ(second->displaced, first);
}

TEST_F(ProcTest, AFailedLoadPutsBackWhatItsDefinitionsDisplaced) {
    UserProc* kept = proc("::P", {"$a"});
    // Marks the definitions made so far as kept, in contrast to the score below, which goes away
    // without this call.
    score.commit_definitions();
    {
        // The inner block ends the life of this score before the checks that follow. As it was not
        // committed, its destruction restores the earlier ::P and removes ::Q, which had displaced
        // nothing.
        Score failed(&owner, "failed.txt", false, false);
        proc("::P", {}, {}, nullptr, &failed);
        proc("::Q", {}, {}, nullptr, &failed);
        EXPECT_NE(env()->get_proc("::P"), kept);
        EXPECT_NE(env()->get_proc("::Q"), nullptr);
    }
    EXPECT_EQ(env()->get_proc("::P"), kept);
    EXPECT_EQ(env()->get_proc("::Q"), nullptr);
    {
        Score loaded(&owner, "loaded.txt", false, false);
        proc("::R", {}, {}, nullptr, &loaded);
        // Committing does not make a definition outlive its score: ::R is gone after this block
        // too.
        loaded.commit_definitions();
    }
    // A score that goes takes its definitions out of the registry.
    EXPECT_EQ(env()->get_proc("::R"), nullptr);
}

TEST_F(ProcTest, EachInstanceHasItsOwnRegistry) {
    corvala_core other_core;
    Score other(&owner, "other.txt", false, false);
    // The helper builds with the fixture's core, so the name must be visible there and absent from
    // the other core.
    UserProc* mine = proc("::P", {});
    EXPECT_EQ(other_core.global_environment()->get_proc("::P"), nullptr);
    EXPECT_EQ(env()->get_proc("::P"), mine);
}

TEST_F(ProcTest, ACallLaunchesTheBodyOrACopySharingItsActions) {
    RecordingLauncher launcher(&core);
    // The body itself is launched just when the scope is static and there is no continuation.
    // Otherwise the call makes a new group, because the continuation is attached to the launched
    // group and must not end up on the shared body.
    const struct {
        const char* what;
        bool static_scope;
        bool continuation;
        bool copied;
    } cases[] = {
        {"dynamic scope", false, false, true},
        {"static scope", true, false, false},
        {"static scope with a continuation", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UserProc* p = proc("::P", {"$a"}, {},
                           c.static_scope ? tt::attrs({new StaticScopeAttribute}) : nullptr);
        Action* fby = c.continuation ? Action::make_kill(&core, "G", tt::line(8)) : nullptr;
        const unsigned long first = call(p, fby);
        // Made without a continuation, so l2 serves for checking identifiers while the copy checks
        // look at l1.
        const unsigned long second = call(p);
        ASSERT_EQ(launcher.launches.size() % 2, 0u);
        // The launcher outlives the loop turns and its records pile up, so this turn's two
        // launches are the last two.
        const auto& l1 = launcher.launches[launcher.launches.size() - 2];
        const auto& l2 = launcher.launches.back();
        EXPECT_EQ(first, l1.uid);
        EXPECT_EQ(second, l2.uid);
        EXPECT_EQ(p->last_instance, second);
        EXPECT_EQ(l1.owned, c.copied);
        EXPECT_EQ(l1.group != p->body, c.copied);
        EXPECT_EQ(l1.date, 2.0);
        if (c.copied) {
            // The copy has a group of its own but lists the same actions as the body; they are not
            // cloned.
            EXPECT_EQ(l1.group->children, p->body->children);
            EXPECT_EQ(l1.group->from_proc(), p);
            EXPECT_FALSE(l1.group->top_level);
        }
        if (fby) {
            EXPECT_EQ(l1.group->continuation(), fby);
            // The test still holds the continuation after the call and releases it once the last
            // check on it is done.
            ARoot::release(nullptr, fby);
        }
    }
    // Without the exclusive attribute a second call leaves the first instance running.
    EXPECT_TRUE(launcher.killed.empty());
}

TEST_F(ProcTest, AnExclusiveProcessKillsItsRunningInstanceFirst) {
    RecordingLauncher launcher(&core);
    UserProc* p = proc("::X", {}, {}, tt::attrs({new ExclusiveAttribute}));
    EXPECT_TRUE(p->exclusive);
    const unsigned long first = call(p);
    const unsigned long second = call(p);
    // The first call had nothing to kill; the second kills the instance recorded by the first
    // before its own becomes last_instance.
    ASSERT_EQ(launcher.killed.size(), 1u);
    EXPECT_EQ(launcher.killed[0], first);
    EXPECT_EQ(p->last_instance, second);
    // An instance that has ended is not killed again.
    launcher.running.clear();
    call(p);
    EXPECT_EQ(launcher.killed.size(), 1u);
}

TEST_F(ProcTest, WithoutALauncherNothingRuns) {
    // The previous launcher is saved and put back by hand, since no RecordingLauncher exists yet
    // to do it.
    ProcLauncher* installed = set_proc_launcher(nullptr);
    UserProc* p = proc("::P", {});
    EXPECT_EQ(call(p), 0u);
    set_proc_launcher(installed);
    // All lists are null here, including the body. With no body there is nothing to launch, so the
    // call gives 0 even though a launcher is installed.
    UserProc* empty =
        new UserProc(&core, &score, "::E", nullptr, nullptr, nullptr, nullptr, tt::line(1));
    RecordingLauncher launcher(&core);
    EXPECT_EQ(call(empty), 0u);
    EXPECT_TRUE(launcher.launches.empty());
}

TEST_F(ProcTest, AMethodRegisteredTwiceKeepsTheFirst) {
    UserProc* p = proc("::P", {});
    UserFunction first("m"), second("m");
    // The last argument decides what happens to a name already in use: true refuses the new
    // method, reports an error and keeps the old one, while false replaces it silently in the
    // table.
    EXPECT_TRUE(p->register_method(unique_id("m"), &first, true));
    EXPECT_FALSE(p->register_method(unique_id("m"), &second, true));
    EXPECT_EQ(p->method("m"), &first);
    const std::vector<std::string> e = errors();
    // Stops the test here if no error was reported, since front on an empty vector is undefined.
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e.front(), "Method 'm' for process ::P already defined");
    EXPECT_TRUE(p->register_method(unique_id("m"), &second, false));
    EXPECT_EQ(p->method("m"), &second);
}
