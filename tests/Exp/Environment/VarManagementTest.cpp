// Variable records and frames: histories with their dates, reads by past index and by
// delay, dates of past assignments, growth, resets and observers.
#include "Base/ExecutionState.h"
#include "Exp/Environment/VarTestSupport.h"

#include "Exp/Environment/TemporalScope.h"
#include "Exp/Environment/VarManagement.h"
#include "Listening/TempoClass.h"
#include "RunTime/Execution/exec.h"
#include "Tree/duration.h"

using namespace vt;

namespace {

// Each test works on the global frame of its own instance. The reference from define stays valid
// when more variables are defined.
struct VarManagementTest : InstanceTest {
    var_management& define(const std::string& name, long depth, const Value& init = Value(),
                           bool keep_unset = true) {
        return globals.get_vm(globals.define_var(name, depth, init, false, keep_unset));
    }
};

// Lists the values newest first. Every place must hold an integer, so it suits only histories that
// are already full.
std::vector<long> ints(const var_management& vm) {
    std::vector<long> out;
    for (size_t k = 0; k < vm.capacity(); ++k)
        out.push_back(vm.last(static_cast<long>(k))->get_int());
    return out;
}

TEST_F(VarManagementTest, ARecordStartsWithItsInitialValueUndated) {
    // The initial value takes slot 0 and moves head to 1: head is the slot the next insertion
    // writes, not the one last written.
    var_management vm(&globals, 0, unique_id("$r"), 3, IntValue(5), false);
    EXPECT_EQ(vm.head, 1);
    EXPECT_EQ(vm.values[0]->get_int(), 5);
    EXPECT_EQ(vm.dates[0], -1.0);
    EXPECT_EQ(vm.rdates[0], -1.0);
    EXPECT_EQ(vm.last_event, -5555); // the event index of an instance before any event
    vm.h_insert(IntValue(6), 1.0, 2.0);
    EXPECT_EQ(vm.values[1]->get_int(), 6);
    EXPECT_EQ(vm.current()->get_int(), 6);

    // An undefined initial value takes no slot, so head stays at 0 and the record counts as never
    // set.
    var_management unset(&globals, 0, unique_id("$u"), 1, Value::undef, false);
    EXPECT_TRUE(unset.never_set());
    EXPECT_EQ(unset.head, 0);
}

TEST_F(VarManagementTest, TheRingKeepsDepthPlusOneValues) {
    var_management& x = define("$x", 2);
    ASSERT_EQ(x.capacity(), 3u);
    // Three places for four values: the 4 overwrites the 1, which leaves 4, 3, 2.
    for (long v = 1; v <= 4; ++v)
        globals.set_var(x.index, IntValue(v));
    EXPECT_EQ(ints(x), (std::vector<long>{4, 3, 2}));
    capture.clear();
    // Valid past indices run from 0 to 2. One step outside on either side gives an undefined value
    // and one error, not a wrapped place of the ring.
    EXPECT_TRUE(x.last(3)->is<UndefValue>());
    EXPECT_TRUE(x.last(-1)->is<UndefValue>());
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "Can not access the history of variable $x at past date 3",
                            "Can not access the history of variable $x at past date -1"}));

    // A depth of -1 means no history, but the current value still needs its one place.
    var_management& one = define("$one", -1);
    globals.set_var(one.index, IntValue(1));
    globals.set_var(one.index, IntValue(2));
    EXPECT_EQ(one.capacity(), 1u);
    EXPECT_EQ(one.current()->get_int(), 2);
}

TEST_F(VarManagementTest, AssignmentsAreDatedWithTheInstant) {
    var_management& x = define("$x", 3);
    // Sets the date in seconds, then the position in beats; an assignment stores them in dates and
    // rdates.
    at(1.5, 3.0);
    globals.set_var(x.index, IntValue(1));
    at(2.5, 4.0);
    globals.set_var(x.index, IntValue(2));
    EXPECT_EQ(x.dates[x.slot_of(0)], 2.5);
    EXPECT_EQ(x.rdates[x.slot_of(0)], 4.0);
    EXPECT_EQ(x.dates[x.slot_of(1)], 1.5);
    EXPECT_EQ(x.rdates[x.slot_of(1)], 3.0);
    // The event index is kept once for the record, for its latest assignment, not for each place.
    genv.current_event_index = 7;
    globals.set_var(x.index, IntValue(3));
    EXPECT_EQ(x.last_event, 7);
}

TEST_F(VarManagementTest, AnAssignmentWhileLoadingBecomesTheInitialValue) {
    var_management& x = define("$x", 2);
    // An assignment under this index also replaces the initial value, which is why the reset below
    // gives 9 and not the later 10.
    genv.current_event_index = LOADING_EVENT;
    globals.set_var(x.index, IntValue(9));
    genv.current_event_index = 3;
    at(5.0, 6.0);
    globals.set_var(x.index, IntValue(10));
    x.reset(false);
    EXPECT_EQ(x.current()->get_int(), 9);
    // The restored value is dated 0.0, not with the instant in which the reset takes place.
    EXPECT_EQ(x.dates[0], 0.0);
    EXPECT_EQ(x.rdates[0], 0.0);
    EXPECT_EQ(x.last_event, LOADING_EVENT);
    // The reset refills one place only; the older values are gone.
    EXPECT_TRUE(x.last(1)->is<UndefValue>());

    // With true the initial value is forgotten as well, so the variable is back to never set.
    x.reset(true);
    EXPECT_TRUE(x.never_set());
    EXPECT_TRUE(x.initial_value->is<UndefValue>());
}

TEST_F(VarManagementTest, APersistentVariableKeepsItsHistoryThroughAReset) {
    // The fourth argument makes the variable persistent. Its reset then leaves the value and the
    // waiting timers alone.
    var_management& p = globals.get_vm(globals.define_var("$p", 1, Value::undef, true, true));
    globals.set_var(p.index, IntValue(1));
    CorvTimer exe(&core);
    p.attach(&exe);
    p.reset(false);
    EXPECT_EQ(p.current()->get_int(), 1);
    EXPECT_EQ(p.timers.size(), 1u);
    // The record keeps a plain pointer to the timer, so it is detached before the timer goes out
    // of scope.
    p.detach(&exe);
}

TEST_F(VarManagementTest, GrowthAppendsSlotsAfterTheOldOnes) {
    // Two places: the record takes slot 0 for the initial value, the definition then writes slot
    // 1, and head wraps.
    var_management& x = define("$x", 1, IntValue(1), false); // the definition wraps to 0
    ASSERT_EQ(x.head, 0);
    x.increase(4, IntValue(7));
    EXPECT_EQ(x.capacity(), 4u);
    EXPECT_EQ(x.values[2]->get_int(), 7);
    EXPECT_EQ(x.values[3]->get_int(), 7);
    // With head at 0 the current value is the one in the last slot. That is now slot 3, one of the
    // new ones, so the filler 7 replaces the old value as the current one.
    EXPECT_EQ(x.current()->get_int(), 7);
    EXPECT_EQ(x.dates[3], -1.0);
}

TEST_F(VarManagementTest, RedefinitionGrowsAndRecordsTheValueAgain) {
    size_t i = globals.define_var("$x", -1, IntValue(1), false, true);
    at(3.0, 4.0);
    globals.set_var(i, IntValue(2));
    // Defining a known name returns its index and makes room for 5 + 1 = 6 values. The value 8 is
    // recorded as an assignment dated 0.0, although the instant is at 3.0.
    EXPECT_EQ(globals.define_var("$x", 5, IntValue(8), false, true), i);
    var_management& x = globals.get_vm(i);
    EXPECT_EQ(x.capacity(), 6u);
    EXPECT_EQ(x.current()->get_int(), 8);
    EXPECT_EQ(x.dates[x.slot_of(0)], 0.0);
    EXPECT_EQ(x.initial_value->get_int(), 1); // a redefinition keeps the initial value

    // The two differ only in the last argument. With true an undefined initial value leaves the
    // variable unset; with false it is recorded as a value, dated 0.0.
    var_management& kept = define("$kept", -1, Value(), true);
    var_management& set = define("$set", -1, Value(), false);
    EXPECT_TRUE(kept.never_set());
    EXPECT_FALSE(set.never_set());
    EXPECT_EQ(set.dates[0], 0.0);
}

TEST_F(VarManagementTest, AnAbsurdHistoryDepthIsRefusedNotAllocated) {
    // 2^40 places could not be allocated. The depth is cut to 1048576, which with the current
    // value makes 1048577 places, and one error tells the user.
    var_management& x = define("$deep", 1L << 40);
    EXPECT_EQ(x.capacity(), static_cast<size_t>(Environment::max_history_depth) + 1);
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0], "History depth 1099511627776 of variable $deep is too large: limited "
                           "to 1048576");
}

TEST_F(VarManagementTest, RecordsDoNotMoveWhenTheFrameGrows) {
    var_management* first = &define("$first", 0);
    CorvTimer exe(&core);
    globals.attach(first, &exe);
    // Enough definitions to make the frame grow many times. The pointer taken before must still be
    // the record, with its waiting timer.
    for (int i = 0; i < 2000; ++i)
        define("$grow" + std::to_string(i), 0);
    EXPECT_EQ(first, globals.get_vm(std::string("$first")));
    EXPECT_EQ(first->timers.count(&exe), 1u);
    globals.set_var(first->index, IntValue(3));
    EXPECT_EQ(first->current()->get_int(), 3);
    globals.detach(first, &exe);
}

TEST_F(VarManagementTest, ACopiedFrameOwnsItsRecords) {
    // A frame outside the global one, because the test copies it whole.
    Environment local(&core);
    size_t i = local.define_var("$l", 1, IntValue(1), false, false);
    CorvTimer exe(&core);
    local.get_vm(i).attach(&exe);
    Environment copy(local);
    // The copied record must point back to its new frame, otherwise it would go on referring to
    // the old one.
    EXPECT_EQ(copy.get_vm(i).env, &copy);
    EXPECT_EQ(copy.get_vm(i).timers.size(), 1u); // waiting instances are copied
    copy.set_var(i, IntValue(2));
    EXPECT_EQ(copy.unsafe_get_var(i)->get_int(), 2);
    EXPECT_EQ(local.unsafe_get_var(i)->get_int(), 1);
    // The timer waits in both frames after the copy, so it has to be detached from both.
    local.get_vm(i).detach(&exe);
    copy.get_vm(i).detach(&exe);
}

TEST_F(VarManagementTest, ReadsOfUnknownNamesAndUnknownIndices) {
    // A read of an unknown name gives a string with the message as its value. The int and the long
    // past index report with different texts.
    Value v = globals.get_var(unique_id("$nobody"), 2);
    EXPECT_EQ(v->get_string(), "unknown variable: $nobody");
    v = globals.get_var(unique_id("$nobody"), 0L);
    EXPECT_EQ(v->get_string(), "unknown variable: $nobody");
    globals.set_var(unique_id("$nobody"), IntValue(1));
    // The size_t selects the assignment by index. An index past the end of the frame is reported
    // and nothing is written.
    globals.set_var(size_t{100000}, IntValue(1));
    EXPECT_EQ(errors(),
              (std::vector<std::string>{"Variable [2]:$nobody is unknown. Please report (b)",
                                        "Variable $nobody is unknown. Please report (a)",
                                        "Undefined variable '$nobody' (b).",
                                        "Internal Error: undefined index variable (100000)."}));
    EXPECT_EQ(get_global_error_counter(), 4);
    // The quiet read answers with an undefined value instead of the error string.
    EXPECT_TRUE(globals.get_var_without_warning(unique_id("$nobody"), 0)->is<UndefValue>());
}

TEST_F(VarManagementTest, ANeverSetVariableWarnsOnceWithTheLastReadLocation) {
    define("$never", 3);
    const std::string* file = uniq("score.txt");
    // Stands for the place in the score that was read last; the warning quotes it to help find the
    // faulty read.
    ExecutionState::current().last_localisation =
        yy::location(yy::position(file, 4, 2), yy::position(file, 4, 8));
    EXPECT_TRUE(globals.get_var(unique_id("$never"), 0L)->is<UndefValue>());
    EXPECT_TRUE(globals.get_var(unique_id("$never"), 0L)->is<UndefValue>());
    EXPECT_TRUE(globals.get_var(unique_id("$never"), 5)->is<UndefValue>());
    // Three reads post three lines: the name twice, the location once. They are warnings, so the
    // error counter stays at 0.
    EXPECT_EQ(posts(),
              (std::vector<std::string>{
                  "WARNING: Variable '$never' has never been set (i.e., its value is <undef>)",
                  "WARNING:     at line 4, characters 2-8  file score.txt",
                  "WARNING: Variable '$never' has never been set (i.e., its value is <undef>)"}));
    EXPECT_EQ(get_global_error_counter(), 0);
}

TEST_F(VarManagementTest, ActionPositionOutsideAnActionIsRnow) {
    define("$action_pos", -1);
    // No action is running, so the position 12.5 of the instant is returned, along with an error.
    at(1.0, 12.5);
    EXPECT_EQ(globals.get_var(unique_id("$action_pos"), 0L)->get_double(), 12.5);
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "no action linked to $action_pos variable, $RNOW is returned"}));
}

TEST_F(VarManagementTest, DelayedReadsChooseTheValueOldEnough) {
    var_management& x = define("$x", 4);
    at(1.0, 10.0);
    globals.set_var(x.index, IntValue(10));
    at(2.0, 11.6);
    globals.set_var(x.index, IntValue(11));
    at(3.0, 13.0);
    // 13.0 - 1.5 gives 11.5, widened by 0.0001. The value written at beat 11.6 is too recent, so
    // the one from beat 10 is read.
    CorvDuration beats(1.5, RELATIVE);
    EXPECT_EQ(globals.get_var(x, &beats)->get_int(), 10); // the limit is 11.5001
    // Without a delay the limit is the current position, and the newest value qualifies.
    CorvDuration zero(0.0, RELATIVE);
    EXPECT_EQ(globals.get_var(x, &zero)->get_int(), 11);
    // 3.0 - 1.0 = 2.0 seconds: a value assigned exactly at the limit is old enough.
    CorvDuration seconds(1.0, ABSOLUTE);
    EXPECT_EQ(globals.get_var(x, &seconds)->get_int(), 11);
    EXPECT_TRUE(errors().empty());

    // Three ways to find nothing: 13 - 5 = 8 beats and 3 - 2.5 = 0.5 seconds both lie before the
    // first assignment, and a negative delay asks for the future.
    struct Case {
        CorvDuration d;
        const char* message;
    } failures[] = {
        {CorvDuration(5.0, RELATIVE), "Value [5.000000]:$x is undefined"},
        {CorvDuration(-1.0, RELATIVE), "Value [-1.000000]:$x is undefined"},
        {CorvDuration(2.5, ABSOLUTE), "Value [2.500000s]:$x is undefined"},
    };
    for (const Case& c : failures) {
        capture.clear();
        // The caller gets a string value, not an undefined one; the error beside it shows the
        // delay, with an s when it is in seconds.
        EXPECT_EQ(globals.get_var(x, &c.d)->get_string(), "undefined variable (d): $x");
        EXPECT_EQ(errors(), std::vector<std::string>{c.message});
    }
}

TEST_F(VarManagementTest, DatesOfPastAssignments) {
    var_management& x = define("$x", 3);
    at(1.0, 10.0);
    globals.set_var(x.index, IntValue(1));
    at(2.0, 12.0);
    globals.set_var(x.index, IntValue(2));
    IntValue one(1), two(2);
    // A null index means the latest assignment. The cast is needed to choose between the overloads
    // that take a pointer.
    EXPECT_EQ(
        globals.get_date_var(x, static_cast<const Expression*>(nullptr), ABSOLUTE)->get_double(),
        2.0);
    EXPECT_EQ(
        globals.get_date_var(x, static_cast<const Expression*>(nullptr), RELATIVE)->get_double(),
        12.0);
    // The index counts back from the latest assignment, so 1 is the first one, made at beat 10.
    EXPECT_EQ(globals.get_date_var(x, &one, RELATIVE)->get_double(), 10.0);
    // Four places but only two assignments: place 2 exists and has no date, which is an error and
    // not -1.
    EXPECT_TRUE(globals.get_date_var(x, &two, ABSOLUTE)->is<UndefValue>());
    EXPECT_EQ(errors(), std::vector<std::string>{"Date of variable 2$x is undefined"});

    // The delay is in beats and the answer in seconds: 12 - 1.5 = 10.5 selects the assignment at
    // beat 10, whose date is 1.0.
    CorvDuration d(1.5, RELATIVE);
    EXPECT_EQ(globals.get_date_var(x, &d, ABSOLUTE)->get_double(), 1.0);
    CorvDuration far(50.0, ABSOLUTE);
    capture.clear();
    // The oldest place was never written: it has no date to give.
    EXPECT_TRUE(globals.get_date_var(x, &far, ABSOLUTE)->is<UndefValue>());
    CorvDuration far_beats(50.0, RELATIVE);
    EXPECT_TRUE(globals.get_date_var(x, &far_beats, ABSOLUTE)->is<UndefValue>());
    EXPECT_EQ(errors(),
              (std::vector<std::string>{"Variable [50.000000s]:$x is not initialized",
                                        "Dates of variable [50.000000]:$x is not initialized"}));

    capture.clear();
    // An unknown name gives an undefined value with either kind of argument; only the wording of
    // the error differs.
    EXPECT_TRUE(globals.get_date_var(unique_id("$nobody"), &one, ABSOLUTE)->is<UndefValue>());
    EXPECT_TRUE(globals.get_date_var(unique_id("$nobody"), &d, ABSOLUTE)->is<UndefValue>());
    EXPECT_EQ(errors(), (std::vector<std::string>{"Date of variable $nobody is undefined",
                                                  "Date of variable $nobody undefined"}));
}

TEST_F(VarManagementTest, TheTimeVariablesAnswerTheCurrentDates) {
    at(4.0, 9.0);
    // An index of 5 is far outside the single place these variables have. It is not used: the
    // answer is the date of the current instant.
    IntValue five(5);
    for (const char* name : {"$NOW", "$RNOW", "$RCNOW", "$RNOW_NS"}) {
        EXPECT_EQ(globals.get_date_var(std::string(name), &five, RELATIVE)->get_double(), 9.0);
        EXPECT_EQ(globals.get_date_var(std::string(name), &five, ABSOLUTE)->get_double(), 4.0);
    }
    // With a delay, the value of $RNOW (in beats) or $NOW (in seconds) that long ago; they
    // keep only their current value.
    at(5.0, 10.0);
    CorvDuration zero(0.0, ABSOLUTE);
    // The last argument chooses the unit of the answer, even though the delay of zero is given in
    // seconds.
    EXPECT_EQ(globals.get_date_var(std::string("$RCNOW"), &zero, RELATIVE)->get_double(), 10.0);
    EXPECT_EQ(globals.get_date_var(std::string("$NOW"), &zero, ABSOLUTE)->get_double(), 5.0);
    EXPECT_TRUE(errors().empty());
    // One second ago would be 4.0, but the single place holds only the value of the current
    // instant, which is too recent.
    CorvDuration one(1.0, ABSOLUTE);
    EXPECT_EQ(globals.get_date_var(std::string("$RNOW"), &one, RELATIVE)->get_string(),
              "undefined variable (d): $RNOW");
    EXPECT_EQ(errors(), std::vector<std::string>{"Value [1.000000s]:$RNOW is undefined"});
}

TEST_F(VarManagementTest, TheSystemVariablesAreInstalled) {
    // Never set and undefined are separate columns: $THISOBJ holds an undefined value that was
    // assigned, $PITCH has none at all. The 31 places of $RT_TEMPO are a depth of 30 plus the
    // current value.
    struct Case {
        const char* name;
        size_t capacity;
        bool never_set;
        const char* value;
    } cases[] = {
        {"$JUMP_UPDATED", 1, false, "false"}, {"$NOW", 1, false, "0.0"},
        {"$RT_TEMPO", 31, false, "60.0"},     {"$PITCH", 1, true, "<undef>"},
        {"$APPROX_RATIO", 1, false, "0.1"},   {"$GLOBAL_TRANPOSITION", 1, false, "0.0"},
        {"$THISOBJ", 1, false, "<undef>"},    {"$LOCAL_TRANSPOSITION", 1, true, "<undef>"},
    };
    for (const Case& c : cases) {
        var_management* vm = globals.get_vm(std::string(c.name));
        ASSERT_NE(vm, nullptr) << c.name;
        EXPECT_EQ(vm->capacity(), c.capacity) << c.name;
        EXPECT_EQ(vm->never_set(), c.never_set) << c.name;
        EXPECT_EQ(show(vm->current()), c.value) << c.name;
    }
    EXPECT_EQ(GlobalEnvironment::system_variable_names().size(), 19u);
    EXPECT_EQ(GlobalEnvironment::system_variable_names().count("$MYSELF"), 1u);
}

// An observer that records its calls and may end another observer; an instance that
// ends stops observing.
struct Watcher : CorvTimer {
    Watcher(corvala_core* core, int prio, std::vector<int>& log, int tag)
        : CorvTimer(core, prio), log_(log), tag_(tag) {}
    // A record keeps plain pointers to its observers, so one that dies while attached must leave
    // first. watched is set only for the observer that is ended during the walk.
    ~Watcher() override {
        if (watched) watched->detach(this);
    }
    // Logs before it ends the victim, and clears the pointer so that a second call can't delete it
    // again.
    void callback(var_management*) override {
        log_.push_back(tag_);
        delete victim;
        victim = nullptr;
    }
    std::vector<int>& log_;
    int tag_;
    Watcher* victim = nullptr;
    var_management* watched = nullptr;
};

TEST_F(VarManagementTest, ObserversAreWokenInPriorityOrderAndOnlyWhileAlive) {
    var_management& x = define("$x", 0);
    std::vector<int> log;
    Watcher late(&core, 5, log, 2);
    Watcher early(&core, 1, log, 1);
    // Allocated by hand because the first callback deletes it; the test must not touch it after
    // the assignment.
    auto* killed = new Watcher(&core, 9, log, 3);
    x.attach(&late);
    x.attach(killed);
    killed->watched = &x;
    x.attach(&early);
    early.victim = killed; // ended by the first callback, after the walk has begun
    globals.set_var(x.index, IntValue(1));
    // Priority 1 comes before 5 despite the order of attachment. The third, with priority 9, was
    // ended before its turn and must not be called.
    EXPECT_EQ(log, (std::vector<int>{1, 2}));
    x.detach(&late);
    x.detach(&early);
}

struct CountingScope : TemporalScope {
    int updates = 0;
    void update_ts(var_management*) override { ++updates; }
};

TEST_F(VarManagementTest, TempoAttributesAndScopes) {
    var_management& v = define("$v", 0);
    // Without tempo attributes a parameter reads as undefined, and no error is raised.
    EXPECT_TRUE(v.get_param(TVP_TEMPO)->is<UndefValue>());
    v.tempo_var = std::make_unique<t_tempo_var>();
    CountingScope scope;
    // The place returned here has to be given back to detach.
    const size_t at = v.attach(&scope);
    // Stored as a number whatever its type was: the integer 120 comes back as 120.0.
    v.set_vm_param(TVP_TEMPO, IntValue(120));
    EXPECT_EQ(v.get_param(TVP_TEMPO)->get_double(), 120.0);
    v.set_vm_param(TVP_POSITION, FloatValue(3.5));
    EXPECT_EQ(v.get_param(TVP_POSITION)->get_double(), 3.5);
    EXPECT_EQ(scope.updates, 2);
    // The position can't be set by hand. The attempt posts a message, wakes no scope and does not
    // count as an error.
    v.set_vm_param(TVP_RNOW, IntValue(1));
    EXPECT_EQ(scope.updates, 2);
    EXPECT_EQ(posts(), std::vector<std::string>{"Cannot set rnow in tempovar"});
    EXPECT_EQ(get_global_error_counter(), 0);

    // The copy has tempo attributes of its own with the same values, but none of the scopes: they
    // go on observing the original only.
    var_management copy(v);
    EXPECT_NE(copy.tempo_var.get(), v.tempo_var.get());
    EXPECT_EQ(copy.get_param(TVP_POSITION)->get_double(), 3.5);
    EXPECT_TRUE(copy.scopes.empty());
    EXPECT_TRUE(v.detach(&scope, at));
    EXPECT_FALSE(v.observed());
}

// A scope keeps its place in the list as SyncScope does; a woken one may end another.
struct PlacedScope : TemporalScope {
    // The record and the place are what a scope needs to detach itself, or to be detached by
    // another one.
    var_management* vm = nullptr;
    size_t at = 0;
    std::vector<const TemporalScope*>* woken = nullptr;
    PlacedScope* victim = nullptr;
    // The record calls this when a removal puts the scope elsewhere in its list. Without the
    // update, the next detach would be made with a stale place.
    void observer_slot_moved(var_management*, size_t place) override { at = place; }
    // Notes the call first, then detaches the victim from the list that is being walked.
    void update_ts(var_management*) override {
        woken->push_back(this);
        if (victim) victim->vm->detach(victim, victim->at);
        victim = nullptr;
    }
};

TEST_F(VarManagementTest, ScopesLeaveInAnyOrderAndAreWokenByAddress) {
    var_management& v = define("$v", 0);
    std::vector<const TemporalScope*> woken;
    PlacedScope scopes[8];
    for (PlacedScope& s : scopes) {
        s.vm = &v;
        s.woken = &woken;
        s.at = v.attach(&s);
    }
    // First, last, middle, then a place that was already moved.
    for (int k : {0, 7, 3, 6}) {
        EXPECT_TRUE(v.detach(&scopes[k], scopes[k].at)) << k;
        EXPECT_FALSE(v.observed_by(&scopes[k])) << k;
    }
    // This scope has already left. Its old place may now belong to another scope, which must not
    // be removed in its stead.
    EXPECT_FALSE(v.detach(&scopes[0], 0));
    ASSERT_EQ(v.scopes.size(), 4u);
    // The four that remain must know their places: each lies below 4 and leads back to the same
    // scope.
    for (int k : {1, 2, 4, 5}) {
        ASSERT_LT(scopes[k].at, v.scopes.size()) << k;
        EXPECT_EQ(v.scopes[scopes[k].at], &scopes[k]) << k;
    }
    // The first woken ends the last one: it is not reached.
    scopes[1].victim = &scopes[5];
    // The scopes sit in one array, so the order of addresses is the order of indices whatever the
    // removals did to the list. Scope 1 comes first and detaches scope 5 before its turn.
    v.propagate_ts_observers();
    EXPECT_EQ(woken, (std::vector<const TemporalScope*>{&scopes[1], &scopes[2], &scopes[4]}));
    // Scope 5 is left out, as it was detached during the walk.
    for (int k : {1, 2, 4})
        EXPECT_TRUE(v.detach(&scopes[k], scopes[k].at)) << k;
    EXPECT_TRUE(v.scopes.empty());
}

TEST_F(VarManagementTest, PrintedForm) {
    var_management& x = define("$x", 0, IntValue(4), false);
    std::ostringstream os;
    // The record is printed through a pointer, and a null pointer has a text of its own. The cast
    // gives the null the type that selects this operator.
    os << &x << static_cast<const var_management*>(nullptr);
    EXPECT_EQ(os.str(), "var: $x val: 4\n<NULL var_management>");
}

} // namespace
