/*
 * Checks how a message finds its method and how its arguments are fitted to it. The probe class
 * has one routine per kind of signature, and nearly all of them write what they received to calls,
 * so a test can tell which one ran and with what values. Typed messages carry atoms, which are
 * converted or refused; object_method passes C arguments directly, checked against the routine's
 * prototype. Further tests cover freed objects, classes that change after use, and declarations
 * that are refused.
 */
#include "HostFixture.h"

#include <cstddef>
#include <stdexcept>
#include <thread>

namespace {

struct Probe {
    t_object ob;
};

// Global because the routines know nothing of the fixture. SetUp empties it, and tests that send
// in a loop empty it again for each round.
std::vector<std::string> calls;

void probe_int(Probe*, t_atom_long n) {
    calls.push_back("int " + std::to_string(n));
}
void probe_float(Probe*, double f) {
    calls.push_back("float " + host_atom::float_text(f));
}
void probe_sym(Probe*, t_symbol* s) {
    calls.push_back(std::string("sym ") + s->s_name);
}
void probe_two(Probe*, long a, double b) {
    calls.push_back("two " + std::to_string(a) + " " + host_atom::float_text(b));
}
void probe_defaults(Probe*, t_atom_long a, double b, t_symbol* s) {
    calls.push_back("defaults " + std::to_string(a) + " " + host_atom::float_text(b) + " '" +
                    s->s_name + "'");
}
void probe_gimme(Probe*, t_symbol* s, long ac, t_atom* av) {
    calls.push_back(std::string("gimme ") + s->s_name + " " + host_atom::to_text(ac, av));
}
void probe_anything(Probe*, t_symbol* s, long ac, t_atom* av) {
    calls.push_back(std::string("anything ") + s->s_name + " " + host_atom::to_text(ac, av));
}
void probe_bang(Probe*) {
    calls.push_back("bang");
}
// Takes a raw pointer, which no atom can carry; declared A_CANT, it is refused as a typed message
// and reached through object_method.
void probe_cant(Probe*, double* out) {
    *out = 42.5;
}
// Answers through rv instead of the log: three arguments give 30.
t_max_err probe_back(Probe*, t_symbol*, long ac, t_atom*, t_atom* rv) {
    atom_setlong(rv, ac * 10);
    return MAX_ERR_NONE;
}
void probe_throw(Probe*) {
    throw std::runtime_error("broken");
}
void probe_gimme_throw(Probe*, t_symbol*, long, t_atom*) {
    throw std::runtime_error("broken too");
}
// Answers its count of arguments, as our own classes' routines answer a result code.
t_max_err probe_gimme_answer(Probe*, t_symbol* s, long ac, t_atom* av) {
    calls.push_back(std::string("answer ") + s->s_name + " " + host_atom::to_text(ac, av));
    return ac;
}

// Finds its class by name, which works once probe_class has registered it. The other classes here
// also pass this routine to class_new, but their objects come from object_alloc directly.
void* probe_new(t_symbol*, long, t_atom*) {
    return object_alloc(class_findbyname(gensym("box"), gensym("probe")));
}

t_class* probe_class() {
    // Built once and shared by the tests, so a declaration one of them got accepted would stay for
    // the rest.
    static t_class* c = [] {
        t_class* k =
            class_new("probe", probe_new, nullptr, long(sizeof(Probe)), nullptr, A_GIMME, 0);
        // The types listed after the name have to match the routine's own C parameters, as the
        // refusals tested further down show.
        class_addmethod(k, probe_int, "int", A_LONG, 0);
        class_addmethod(k, probe_float, "float", A_FLOAT, 0);
        class_addmethod(k, probe_sym, "sym", A_SYM, 0);
        class_addmethod(k, probe_two, "two", A_LONG, A_FLOAT, 0);
        // The A_DEF types fill in for arguments that are not sent: 0, 0.0 and the empty symbol.
        class_addmethod(k, probe_defaults, "defaults", A_DEFLONG, A_DEFFLOAT, A_DEFSYM, 0);
        class_addmethod(k, probe_gimme, "gimme", A_GIMME, 0);
        class_addmethod(k, probe_anything, "anything", A_GIMME, 0);
        class_addmethod(k, probe_bang, "bang", 0);
        class_addmethod(k, probe_cant, "cant", A_CANT, 0);
        class_addmethod(k, probe_back, "back", A_GIMMEBACK, 0);
        class_addmethod(k, probe_throw, "throws", 0);
        class_addmethod(k, probe_gimme_throw, "gimmethrows", A_GIMME, 0);
        // Added this way, the routine's answer reaches the sender: "answers a 1 2" gives 3. The
        // same routine added below as "mute" through class_addmethod gives MAX_ERR_NONE for the
        // same arguments.
        host_class::add_method(k, host_call::make_callable(&probe_gimme_answer), "answers",
                               {A_GIMME}, true,
                               host_class::direct_gimme<decltype(&probe_gimme_answer)>);
        class_addmethod(k, probe_gimme_answer, "mute", A_GIMME, 0);
        class_register(gensym("box"), k);
        return k;
    }();
    return c;
}

// A class with a float method only: an int message reaches it converted.
void floatonly_float(Probe*, double f) {
    calls.push_back("float " + host_atom::float_text(f));
}

// It has no "anything" method either, so a message that is neither a number nor known has nowhere
// to go.
t_class* floatonly_class() {
    static t_class* c = [] {
        t_class* k =
            class_new("floatonly", probe_new, nullptr, long(sizeof(Probe)), nullptr, A_GIMME, 0);
        class_addmethod(k, floatonly_float, "float", A_FLOAT, 0);
        return k;
    }();
    return c;
}

class Dispatch : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        calls.clear();
        x = object_alloc(probe_class());
    }
    void TearDown() override {
        object_free(x);
        HostTest::TearDown();
    }
    // Sends a message as text and returns what the dispatcher answers. The result atom is null, so
    // a method that fills one cannot be tested through this helper.
    t_max_err send(const char* selector, const std::string& args) {
        std::vector<t_atom> a = atoms(args);
        return object_method_typed(x, gensym(selector), long(a.size()), a.data(), nullptr);
    }
    void* x = nullptr;
};

struct Case {
    const char* selector;
    const char* args;
    t_max_err result;
    const char* call; // what the method saw; "" when no method ran
};

TEST_F(Dispatch, TypedMessagesAreCoercedAsTheHostDoes) {
    // Floats sent to an int method truncate toward zero, 2.9 to 2 and -2.9 to -2, and numbers
    // never turn into symbols or the reverse. Missing arguments are refused unless declared with a
    // default, whereas surplus ones are dropped and the method still runs. An unknown selector
    // goes to "anything", which sees the name that was sent.
    const Case cases[] = {
        {"int", "3", MAX_ERR_NONE, "int 3"},
        {"int", "2.9", MAX_ERR_NONE, "int 2"},
        {"int", "-2.9", MAX_ERR_NONE, "int -2"},
        {"float", "3", MAX_ERR_NONE, "float 3.0"},
        {"sym", "foo", MAX_ERR_NONE, "sym foo"},
        {"sym", "3", MAX_ERR_GENERIC, ""},
        {"int", "foo", MAX_ERR_GENERIC, ""},
        {"two", "1 2", MAX_ERR_NONE, "two 1 2.0"},
        {"two", "1", MAX_ERR_GENERIC, ""},
        {"two", "1 2 3", MAX_ERR_NONE, "two 1 2.0"},
        {"defaults", "", MAX_ERR_NONE, "defaults 0 0.0 ''"},
        {"defaults", "7", MAX_ERR_NONE, "defaults 7 0.0 ''"},
        {"defaults", "7 1.5 z", MAX_ERR_NONE, "defaults 7 1.5 'z'"},
        {"gimme", "a 1 2.5", MAX_ERR_NONE, "gimme gimme a 1 2.5"},
        {"nothere", "x 1", MAX_ERR_NONE, "anything nothere x 1"},
        {"bang", "", MAX_ERR_NONE, "bang"},
        {"cant", "", MAX_ERR_GENERIC, ""},
        {"throws", "", MAX_ERR_GENERIC, ""},
        {"gimmethrows", "a", MAX_ERR_GENERIC, ""},
        {"answers", "a 1 2", 3, "answer answers a 1 2"},
        {"mute", "a 1 2", MAX_ERR_NONE, "answer mute a 1 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.selector) + " " + c.args);
        calls.clear();
        EXPECT_EQ(send(c.selector, c.args), c.result);
        std::vector<std::string> expected;
        // An empty text leaves the expected list empty, so a refused message must not have reached
        // a routine at all.
        if (*c.call) expected.push_back(c.call);
        EXPECT_EQ(calls, expected);
    }
}

TEST_F(Dispatch, RefusalsAreExplainedOnTheObjectsConsole) {
    // Empties the console so that the lines can be matched by index to the four messages sent
    // next.
    console_.clear();
    send("sym", "3");
    send("two", "1");
    send("two", "1 2 3");
    send("gimmethrows", "");
    auto lines = console_.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].text, "bad argument 1 of message \"sym\": expected symbol, got int");
    EXPECT_EQ(lines[0].object, x);
    EXPECT_EQ(lines[1].text, "message \"two\" needs 2 arguments, got 1");
    // The third message does run its method; the surplus argument is worth a warning, not a
    // refusal.
    EXPECT_EQ(lines[2].kind, host_console::LineKind::warning);
    EXPECT_EQ(lines[3].text, "message \"gimmethrows\" failed: broken too");
    EXPECT_EQ(lines[3].object, x);
}

TEST_F(Dispatch, ANumberReachesTheOtherNumbersMethodAndUnknownMessagesFail) {
    void* y = object_alloc(floatonly_class());
    t_atom three = host_atom::make_long(3);
    EXPECT_EQ(object_method_typed(y, gensym("int"), 1, &three, nullptr), MAX_ERR_NONE);
    // The class knows only "float", so the int 3 arrives there as 3.0.
    EXPECT_EQ(calls, std::vector<std::string>{"float 3.0"});
    console_.clear();
    EXPECT_EQ(object_method_typed(y, gensym("what"), 0, nullptr, nullptr), MAX_ERR_GENERIC);
    EXPECT_EQ(console_.texts(), std::vector<std::string>{"doesn't understand \"what\""});
    object_free(y);
}

TEST_F(Dispatch, StaleAndNullObjectsAnswerInvalidPointer) {
    void* y = object_alloc(probe_class());
    // After this y is just an address that no longer names an object. A message to it or a second
    // free must answer an error code, and no method may run.
    object_free(y);
    t_atom one = host_atom::make_long(1);
    EXPECT_EQ(object_method_typed(y, gensym("int"), 1, &one, nullptr), MAX_ERR_INVALID_PTR);
    EXPECT_EQ(object_method_typed(nullptr, gensym("int"), 1, &one, nullptr), MAX_ERR_INVALID_PTR);
    EXPECT_EQ(object_free(y), MAX_ERR_INVALID_PTR);
    EXPECT_TRUE(calls.empty());
}

// An object a thread has just messaged is stale for it as soon as it is freed, on this
// thread or on another.
TEST_F(Dispatch, AnObjectMessagedThenFreedIsStaleWhereverItWasFreed) {
    t_atom one = host_atom::make_long(1);
    for (const bool elsewhere : {false, true}) {
        calls.clear();
        void* y = object_alloc(probe_class());
        EXPECT_EQ(object_method_typed(y, gensym("int"), 1, &one, nullptr), MAX_ERR_NONE);
        // The second message finds whatever this thread kept from the first, so the free that
        // follows has to make that stale as well.
        EXPECT_EQ(object_method_typed(y, gensym("int"), 1, &one, nullptr), MAX_ERR_NONE);
        if (elsewhere)
            std::thread([y] { object_free(y); }).join();
        else
            object_free(y);
        EXPECT_EQ(object_method_typed(y, gensym("int"), 1, &one, nullptr), MAX_ERR_INVALID_PTR);
        EXPECT_EQ(calls, (std::vector<std::string>{"int 1", "int 1"}));
    }
}

struct Growing {
    t_object ob;
    t_atom_long size;
};

// Each message is sent twice: the second goes where the thread kept that the first went,
// which a method or an attribute added to the class in between must change.
TEST_F(Dispatch, MessagesFollowMethodsAndAttributesAddedToTheirClass) {
    // A class of its own, not a shared static one, because the steps below change it for good.
    t_class* k =
        class_new("growing", probe_new, nullptr, long(sizeof(Growing)), nullptr, A_GIMME, 0);
    class_addmethod(k, probe_anything, "anything", A_GIMME, 0);
    auto* y = static_cast<Growing*>(object_alloc(k));
    struct Step {
        void (*change)(t_class*);
        const char* selector;
        const char* args;
        const char* call; // "" when the message set the attribute
    };
    // The steps build on one another. "int 3" first goes to "anything", then to the new float
    // method as 3.0, and once an int method exists "int 4" goes there unconverted. "size" reaches
    // "anything" until an attribute of that name exists, which then takes the value without any
    // method running.
    const Step steps[] = {
        {nullptr, "int", "3", "anything int 3"},
        {nullptr, "size", "2", "anything size 2"},
        {[](t_class* c) { class_addmethod(c, floatonly_float, "float", A_FLOAT, 0); }, "int", "3",
         "float 3.0"},
        {[](t_class* c) { class_addmethod(c, probe_int, "int", A_LONG, 0); }, "int", "4", "int 4"},
        {[](t_class* c) {
             class_addattr(c, attr_offset_new("size", gensym("long"), 0, nullptr, nullptr,
                                              long(offsetof(Growing, size))));
         },
         "size", "5", ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.selector) + " " + step.args);
        if (step.change) step.change(k);
        calls.clear();
        std::vector<t_atom> a = atoms(step.args);
        for (int twice = 0; twice < 2; ++twice)
            EXPECT_EQ(
                object_method_typed(y, gensym(step.selector), long(a.size()), a.data(), nullptr),
                MAX_ERR_NONE);
        std::vector<std::string> expected;
        // Two identical messages leave two identical lines, or none when the attribute took them.
        if (*step.call) expected.assign(2, step.call);
        EXPECT_EQ(calls, expected);
    }
    // The earlier "size 2" went to "anything" and never touched the field, so the 5 comes from the
    // last step.
    EXPECT_EQ(y->size, 5);
    object_free(y);
}

TEST_F(Dispatch, GimmebackFillsTheResultAtomAndOthersClearIt) {
    // Starts at 99 so that the 30 read below must have been written by the call.
    t_atom rv = host_atom::make_long(99);
    std::vector<t_atom> a = atoms("1 2 3");
    EXPECT_EQ(object_method_typed(x, gensym("back"), 3, a.data(), &rv), MAX_ERR_NONE);
    EXPECT_EQ(atom_getlong(&rv), 30);
    EXPECT_EQ(object_method_typed(x, gensym("int"), 1, a.data(), &rv), MAX_ERR_NONE);
    // The int method has no result to give, and the 30 from the call before must not be left for
    // the sender to misread.
    EXPECT_EQ(rv.a_type, A_NOTHING);
}

TEST_F(Dispatch, DirectCallsCheckTheArgumentsAgainstThePrototype) {
    double d = 0;
    // The pointer goes through as it is and the routine writes 42.5 straight into d.
    object_method(x, gensym("cant"), &d);
    EXPECT_EQ(d, 42.5);
    console_.clear();
    EXPECT_EQ(object_method(x, gensym("cant"), 1.5), nullptr); // a number for a pointer
    EXPECT_EQ(object_method(x, gensym("cant")), nullptr);      // missing argument
    // Both mismatched calls return null before the routine runs, and each leaves a line on the
    // console.
    EXPECT_EQ(console_.texts().size(), 2u);
}

TEST_F(Dispatch, DeclarationsThatDoNotFitTheRoutineAreRefused) {
    t_class* c = probe_class();
    // The routine takes a long and a double: "bad1" declares too few arguments and "bad2" a float
    // where the long goes. In "bad3" the routine lacks the symbol, count and atoms that A_GIMME
    // passes.
    EXPECT_EQ(class_addmethod(c, probe_two, "bad1", A_LONG, 0), MAX_ERR_GENERIC);
    EXPECT_EQ(class_addmethod(c, probe_two, "bad2", A_FLOAT, A_FLOAT, 0), MAX_ERR_GENERIC);
    EXPECT_EQ(class_addmethod(c, probe_int, "bad3", A_GIMME, 0), MAX_ERR_GENERIC);
    // Four bytes cannot hold the object header that every record starts with.
    EXPECT_EQ(class_new("tiny", probe_new, nullptr, 4L, nullptr, A_GIMME, 0), nullptr);
    // The routine takes an object and a number, not the symbol, count and atoms that a constructor
    // declared A_GIMME receives.
    EXPECT_EQ(class_new("badnew", probe_int, nullptr, long(sizeof(Probe)), nullptr, A_GIMME, 0),
              nullptr);
    EXPECT_EQ(errors().size(), 5u);
    // Shows that a refused declaration leaves no method behind in the shared class.
    EXPECT_EQ(send("bad1", "1"), MAX_ERR_NONE); // unknown: falls to "anything"
}

TEST_F(Dispatch, RoutinesCastToMethodAreRefusedAndNullOnesMeanNone) {
    // The cast to method hides the routine's parameters, so there is nothing left to check the
    // declaration against and it is refused.
    EXPECT_EQ(class_addmethod(probe_class(),
                              reinterpret_cast<method>(reinterpret_cast<void (*)()>(probe_bang)),
                              "cast", 0),
              MAX_ERR_GENERIC);
    EXPECT_EQ(errors().size(), 2u); // the cast, then the registration without a routine
    // A null accessor, even written with the cast, means that there is none, so the attribute is
    // created.
    t_object* attr = attr_offset_new("plain", gensym("long"), 0, (method)0L, (method)0L, 8L);
    EXPECT_NE(attr, nullptr);
}

TEST_F(Dispatch, RegistrationFindsClassesByNameSpace) {
    EXPECT_EQ(class_findbyname(gensym("box"), gensym("probe")), probe_class());
    // The same name in another name space is not found.
    EXPECT_EQ(class_findbyname(gensym("nobox"), gensym("probe")), nullptr);
    t_class* other =
        class_new("probe", probe_new, nullptr, long(sizeof(Probe)), nullptr, A_GIMME, 0);
    // A second class may be created under a name already in use; it is registering it in the same
    // name space that fails.
    EXPECT_EQ(class_register(gensym("box"), other), MAX_ERR_DUPLICATE);
    EXPECT_EQ(object_classname(x), gensym("probe"));
}

} // namespace
