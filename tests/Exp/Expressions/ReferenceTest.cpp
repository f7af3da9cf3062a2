// Variable references: binding, reads by history index and by delay, parameters, the
// @is_undef tests, $MYSELF, assignment refusals, declarations and printed forms.
#include "Exp/Environment/VarTestSupport.h"

#include "Exp/Functions/CallArguments.h"
#include "Exp/Functions/UserFunction.h"
#include "RunTime/Execution/exec.h"
#include "Tree/duration.h"

using namespace vt;

namespace {

// Adds the two kinds of past reference: by a number of updates, and by a duration.
struct ReferenceTest : NodeTest {
    // The index counts values back from the newest, which is 0.
    Var* indexed(const std::string& name, Expression* index) {
        return new Var(&core, name, index, noloc);
    }
    Var* delayed(const std::string& name, double d, duration_type unit) {
        return new Var(&core, name, new CorvDuration(d, unit), noloc);
    }
};

TEST_F(ReferenceTest, AConstantHistoryIndexAsksForThatDepth) {
    // Reaching three values back takes four places, the current value and three older ones.
    // Binding alone sizes the history; nothing is evaluated.
    bound(indexed("$h", new IntValue(3)));
    EXPECT_EQ(globals.get_vm(std::string("$h"))->capacity(), 4u);
    bound(indexed("$k", var("$n"))); // not a constant: no depth asked
    EXPECT_EQ(globals.get_vm(std::string("$k"))->capacity(), 1u);
}

TEST_F(ReferenceTest, ReadsByHistoryIndex) {
    // Bound before the values are set, so that the ring already has its 2 + 1 = 3 places and keeps
    // 1, 2 and 3. Index 2 then gives 1, the oldest.
    Var* past = bound(indexed("$x", new IntValue(2)));
    Var* now = bound(var("$x"));
    for (long v : {1, 2, 3})
        now->set_var(IntValue(v));
    EXPECT_EQ(now->eval()->get_int(), 3);
    EXPECT_EQ(past->eval()->get_int(), 1);
    // The index is read when the reference is evaluated: 5 is beyond the three places, which is
    // reported and gives an undefined value.
    set_global("$n", IntValue(5));
    Var* too_far = bound(indexed("$x", var("$n"))); // not a constant: the ring stays 3
    EXPECT_TRUE(too_far->eval()->is<UndefValue>());
    EXPECT_EQ(errors(),
              std::vector<std::string>{"Can not access the history of variable $x at past date 5"});
}

TEST_F(ReferenceTest, APastValueOfAVariableNeverSetIsUndefinedWithoutWarning) {
    Var* past = bound(indexed("$never", new IntValue(5)));
    EXPECT_TRUE(past->eval()->is<UndefValue>());
    // Checked before the current value is read, because that read does post a warning.
    EXPECT_TRUE(capture.lines().empty());
    Var* now = bound(var("$never"));
    EXPECT_TRUE(now->eval()->is<UndefValue>());
    ASSERT_EQ(posts().size(), 1u);
    EXPECT_EQ(posts()[0],
              "WARNING: Variable '$never' has never been set (i.e., its value is <undef>)");
}

TEST_F(ReferenceTest, ReadsByDelayTakeTheValueOldEnough) {
    Var* x = bound(var("$x"));
    // Asks for five places, so that the older value is still stored when the delay looks for it.
    bound(indexed("$x", new IntValue(4)));
    Var* late = bound(delayed("$x", 1.5, RELATIVE));
    // The two dates of at() lead to the same answers. At (3.0, 13.0), a delay of 1.5 goes back to
    // 1.5 or 11.5, before the second assignment at (2.0, 11.6), so the value is 10. A delay of 0.5
    // goes back to 2.5 or 12.5, after it, so the value is 11.
    at(1.0, 10.0);
    x->set_var(IntValue(10));
    at(2.0, 11.6);
    x->set_var(IntValue(11));
    at(3.0, 13.0);
    EXPECT_EQ(late->eval()->get_int(), 10);
    EXPECT_EQ(bound(delayed("$x", 0.5, ABSOLUTE))->eval()->get_int(), 11);
    EXPECT_TRUE(errors().empty());

    // With one place only the newest value is there: reported, and the current value.
    Var* y = bound(var("$y"));
    // A delay, unlike a constant index, asks for no extra place, so $y keeps only its newest
    // value.
    Var* late_y = bound(delayed("$y", 1.5, RELATIVE));
    at(4.0, 13.0);
    y->set_var(IntValue(7));
    EXPECT_EQ(late_y->eval()->get_int(), 7);
    EXPECT_EQ(errors(), std::vector<std::string>{"Value [1.500000]:$y is undefined"});
}

TEST_F(ReferenceTest, ALocalBindingHappensOnceAndReadsTheStack) {
    Environment local(&core);
    Var* x = own(var("$x"));
    // Binds the reference to the local environment at level 1, which is also the place of `local`
    // in the stack below.
    x->set_env(&local, {"$x"}, 1);
    EXPECT_EQ(x->level, 1);
    long index = x->index;
    x->set_env(&globals, {}, -666); // the global pass does not rebind it
    EXPECT_EQ(x->level, 1);
    EXPECT_EQ(x->index, index);
    // Nor does the global pass create a global of the same name.
    EXPECT_FALSE(globals.is_defined_var(std::string("$x")));

    // The context receives the address of this vector, so the static context has to be restored
    // before the vector goes away.
    std::vector<Environment*> stack{&globals, &local};
    core.set_context({&stack, nullptr});
    x->set_var(IntValue(4));
    EXPECT_EQ(x->eval()->get_int(), 4);
    // The assignment through the reference reached the environment itself and not a copy.
    EXPECT_EQ(local.unsafe_get_var(std::string("$x"))->get_int(), 4);
    core.set_static_context();
    EXPECT_TRUE(x->eval()->is<UndefValue>()); // no local frame at top level
    EXPECT_EQ(errors().size(), 1u);
}

TEST_F(ReferenceTest, TheClocksCannotBeDelayedLocally) {
    Environment local(&core);
    Var* now = own(indexed("$NOW", new IntValue(1)));
    now->set_env(&local, {"$NOW"}, 1);
    // The reference is kept and only its delay is dropped, with an error to say so.
    EXPECT_EQ(now->history_index, nullptr);
    EXPECT_EQ(errors(),
              std::vector<std::string>{"Error: variable $NOW cannot be delayed: delay ignored "
                                       "(at unknown location)"});
}

TEST_F(ReferenceTest, DynamicReferencesSearchTheStack) {
    Environment outer(&core), inner(&core);
    outer.define_var("$d", -1, IntValue(1), false, false);
    Var* d = own(var("$d"));
    // No set_env() is called on it: a dynamic reference is looked up by name at each evaluation.
    d->dynamic = true;
    std::vector<Environment*> stack{&outer, &inner};
    core.set_context({&stack, nullptr});
    EXPECT_EQ(d->eval()->get_int(), 1);
    // Once the inner environment defines the name too, the same node finds that one first: the
    // search starts from the last environment of the stack.
    inner.define_var("$d", -1, IntValue(2), false, false);
    EXPECT_EQ(d->eval()->get_int(), 2);
    core.set_static_context();
    EXPECT_TRUE(d->eval()->is<UndefValue>());
    EXPECT_EQ(errors(),
              std::vector<std::string>{"Undefined dynamic variable '$d' in current envs [DE2]"});
}

TEST_F(ReferenceTest, AnUnboundReferenceIsNotAssigned) {
    const std::string* file = uniq("s.txt");
    Var* z =
        own(new Var(&core, "$z", yy::location(yy::position(file, 3, 1), yy::position(file, 3, 3))));
    // The reference was not bound to any environment, so the assignment is refused without
    // creating a global. The error comes in two lines, the name and then the location given above.
    z->set_var(IntValue(1));
    EXPECT_FALSE(globals.is_defined_var(std::string("$z")));
    EXPECT_EQ(errors(),
              (std::vector<std::string>{"Cannot assign special var '$z'",
                                        "bad assignment at line 3, characters 1-3  file s.txt"}));
}

// `fn` stands for the function whose parameters the references are turned into; its arguments
// exist only while an ArgsScope is open.
struct ParameterTest : ReferenceTest {
    // Storage for a pack of three arguments, as an application provides it.
    struct Pack {
        // Raw bytes aligned as a Value, so that they can be viewed as an array of three. `args`
        // points into this same object, so a Pack is used where it was made.
        alignas(Value) unsigned char storage[3 * sizeof(Value)];
        _param_t args{3, reinterpret_cast<Value*>(storage)};
    };
    UserFunction fn{"$f"};
    // "$a" is there twice on purpose, at positions 0 and 2, to settle which of the two a reference
    // takes.
    const std::vector<std::string> params{"$a", "$b", "$a"};
};

TEST_F(ParameterTest, ReferencesToParametersBecomeParametersInPlace) {
    Var* a = own(var("$a"));
    Var* b = own(var("$b"));
    Var* other = own(var("$other"));
    // The node itself changes, with no replacement returned, so pointers already held to it stay
    // usable. A name absent from `params` is left as an ordinary variable.
    for (Var* v : {a, b, other})
        v->adjust_parameter(&fn, params, {});
    EXPECT_TRUE(a->is_parameter());
    EXPECT_EQ(a->position, 2); // the later of two equal names
    EXPECT_EQ(b->position, 1);
    EXPECT_FALSE(other->is_parameter());
    EXPECT_STREQ(Expression::etag_name(a->etag()), "Var");

    Pack p;
    _param_t& pack = p.args;
    pack[1] = IntValue(5);
    {
        // Makes the pack the current arguments of `fn` until the closing brace; $b then reads and
        // writes pack[1] directly.
        UserFunction::ArgsScope frame(&fn, &pack);
        EXPECT_EQ(b->eval()->get_int(), 5);
        b->set_var(IntValue(6));
        EXPECT_EQ(pack[1]->get_int(), 6);
        // A clone keeps the binding to the function and the position, so it sees the 6 just
        // written.
        Var* copy = own(b->clone());
        EXPECT_EQ(copy->eval()->get_int(), 6);
    }

    // The frame is closed, so there is no pack to read: the result is undefined and an error names
    // the parameter without its "$".
    EXPECT_TRUE(b->eval()->is<UndefValue>());
    EXPECT_EQ(errors().front(), "Vanished local variable or function arguments (b)");
    EXPECT_EQ(posts().back(), "WARNING: do you try to access an instantaneous variable from an "
                              "action spanned in an expression ?");
}

TEST_F(ParameterTest, ARetardedParameterIsReportedAndAdjusted) {
    Var* a = own(indexed("$a", new IntValue(1)));
    a->adjust_parameter(&fn, params, {});
    EXPECT_TRUE(a->is_parameter());
    EXPECT_EQ(a->history_index, nullptr);
    Var* slot = own(delayed("$s", 1, RELATIVE));
    // The last argument lists local slots. A name found there is marked as a slot, not as a
    // parameter, and a delay on it is reported as well.
    slot->adjust_parameter(&fn, params, {"$s"});
    EXPECT_TRUE(slot->slot);
    EXPECT_FALSE(slot->is_parameter());
    EXPECT_EQ(errors(),
              (std::vector<std::string>{
                  "Error: $a is a function parameter, it cannot be retarded (at unknown location)",
                  "Error: $s is the access to a local parameter, it cannot be retarded (at "
                  "unknown location)"}));
}

TEST_F(ParameterTest, UndefTestsOfVariablesAndParameters) {
    Var* x = bound(var("$x"));
    // Built from the reference and so bound to the same variable; it answers with a boolean and
    // does not read the value out.
    Var* test_x = own(new TestVariableUnInitialized(*x));
    EXPECT_TRUE(test_x->eval()->get_bool());
    x->set_var(IntValue(1));
    EXPECT_FALSE(test_x->eval()->get_bool());
    // Being set to an undefined value counts the same as not having been set.
    x->set_var(Value());
    EXPECT_TRUE(test_x->eval()->get_bool());
    EXPECT_EQ(text(*test_x), "@is_undef($x)");
    EXPECT_STREQ(Expression::etag_name(test_x->etag()), "Var(test var undefined)");

    Var* test_a = own(new TestVariableUnInitialized(*own(var("$a"))));
    // Turns the test into its parameter form in place. As with a plain reference, the later "$a"
    // wins, so it looks at pack[2].
    test_a->adjust_parameter(&fn, params, {});
    EXPECT_STREQ(Expression::etag_name(test_a->etag()), "Var(test param unitialized)");
    Pack p;
    _param_t& pack = p.args;
    {
        UserFunction::ArgsScope frame(&fn, &pack);
        EXPECT_TRUE(test_a->eval()->get_bool());
        // Zero is a defined value, so the test turns false.
        pack[2] = IntValue(0);
        EXPECT_FALSE(test_a->eval()->get_bool());
    }
    // Without a frame the answer is neither true nor false but undefined, and the error is
    // reported.
    EXPECT_TRUE(test_a->eval()->is<UndefValue>());
    EXPECT_EQ(errors().front(), "Vanished local variable or function arguments (a)");
}

TEST_F(ReferenceTest, MyselfIsTheCurrentInstance) {
    Var* myself = own(SpecialVariable::make_variable(&core, "$MYSELF", noloc));
    EXPECT_STREQ(Expression::etag_name(myself->etag()), "SpecialVariable");
    Value top = myself->eval();
    ASSERT_TRUE(top->is<ExeValue>());
    // Outside any running instance, $MYSELF is the one numbered 0.
    EXPECT_EQ(top->as<ExeValue>()->val, 0u);
    auto exe = SharedObject<CorvTimer>::make(&core);
    exe->set_context();
    // The same node follows the context: it is evaluated again, not rebuilt, and now gives the
    // timer's own number.
    EXPECT_EQ(myself->eval()->as<ExeValue>()->val, exe->uid());
    core.set_static_context();
    Var* plain = own(SpecialVariable::make_variable(&core, "$plain", noloc));
    EXPECT_STREQ(Expression::etag_name(plain->etag()), "Var");
}

// Names are remembered by where they were met: a name at the address of an earlier one
// (a reused buffer) is still its own variable, and a special name stays special.
TEST_F(ReferenceTest, AVariableIsItsNamesWhereverTheNameLies) {
    std::string name;
    // The sequence repeats a name, replaces it by another, and goes from plain to special and
    // back, so that a result remembered for the address alone would be wrong at some step.
    for (const char* text : {"$first", "$first", "$second", "$MYSELF", "$first", "$MYSELF"}) {
        name = text; // the same buffer each time
        Var* v = own(SpecialVariable::make_variable(&core, name, noloc));
        EXPECT_EQ(v->name, text);
        EXPECT_EQ(v->identifier, unique_id(std::string(text))) << text;
        EXPECT_STREQ(Expression::etag_name(v->etag()),
                     std::string(text) == "$MYSELF" ? "SpecialVariable" : "Var");
    }
}

TEST_F(ReferenceTest, Declarations) {
    Environment local(&core);
    Var* l = own(var("$l"));
    l->define_variable(&local, true);
    EXPECT_EQ(l->level, 1);
    // A second node with the same name in the same environment: the redefinition is refused and
    // becomes the first of the errors checked below.
    own(var("$l"))->define_variable(&local, true);
    own(var("$NOW"))->define_variable(&globals, false);

    // Index 3, initial value 1, persistent: the declaration alone gives the global its four places
    // and its current value.
    Var* g = own(new Var(&core, "$g", new IntValue(3), noloc, new IntValue(1), true));
    g->define_variable(&globals, false);
    var_management* vm = globals.get_vm(std::string("$g"));
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(vm->capacity(), 4u);
    EXPECT_TRUE(vm->persistent);
    EXPECT_EQ(vm->current()->get_int(), 1);
    // A copy carries the initial value too, so declaring it gives a second one for the same
    // persistent variable, which is refused.
    own(new Var(*g))->define_variable(&globals, false);
    EXPECT_EQ(errors(),
              (std::vector<std::string>{
                  "Cannot redefine local variable $l", "System variable $NOW cannot be re-defined",
                  "Cannot specify more than once the init value of persistent global "
                  "variable $g"}));
    std::ostringstream os;
    g->print_declaration(os);
    EXPECT_EQ(os.str(), "3:$g @persistent := 1");
}

TEST_F(ReferenceTest, PrintedFormsAndOrder) {
    struct Case {
        Var* v;
        const char* text;
    } cases[] = {
        {own(var("$x")), "$x"},
        {own(indexed("$x", new IntValue(3))), "[3#]:$x"},
        {own(delayed("$x", 1.5, RELATIVE)), "[1.5]:$x"},
        {own(delayed("$x", 2, ABSOLUTE)), "[2 s]:$x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text(*c.v), c.text);
        EXPECT_EQ(text(*own(c.v->clone())), c.text);
    }
    Var* a = own(var("$a"));
    Var* b = own(var("$b"));
    // Nothing about a variable is known while the score loads: it is never folded.
    EXPECT_EQ(a->reduce_static(), a);
    EXPECT_LT(a->compare(*b), 0);
    EXPECT_EQ(a->compare(*own(a->clone())), 0);
    // The set orders by the variables and not by their addresses, so the second "$a" node adds
    // nothing and two entries remain.
    std::set<const Var*, VarPtrLess> vars;
    a->get_variables(vars);
    b->get_variables(vars);
    own(var("$a"))->get_variables(vars);
    EXPECT_EQ(vars.size(), 2u);
}

} // namespace
