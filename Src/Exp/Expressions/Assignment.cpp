/*
 * Builds, evaluates, prints and compiles assignments. make_let_assignment picks the node from the
 * kind of the parsed target, after expand_assignment has rewritten a compound operator, so the
 * nodes themselves know only ":=". Evaluating an assignment to a variable computes the value,
 * stores it and yields it, so that assignments can be nested. A tab assignment evaluates the tab,
 * then walks down index by index, growing levels that are too short, and evaluates the value last.
 * The compil methods write C++ text and return false when some part cannot be compiled.
 */
#include "Exp/Expressions/Assignment.h"

#include "Exp/Compilation/TypEnv.h"

#include "Base/Error.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/Environment.h"
#include "Exp/Expressions/DotExpression.h"
#include "Exp/Expressions/OperatorExpression.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Expressions/TabAccess.h"
#include "Exp/Expressions/TempoVarAttributes.h"
#include "Exp/Functions/UserFunction.h"
#include "Exp/Values/TabLimits.h"
#include "Exp/Values/ValueNesting.h"
#include "Exp/Values/Values.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <sstream>

namespace {

// A missing part comes before a present one, and two missing parts are equal, so callers need no
// null tests of their own.
long compare_parts(const Expression* a, const Expression* b) {
    if (a == b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    return a->compare(*b);
}

// A null expression gives an empty text, so an assignment without a value still prints, with
// nothing after ":=".
std::string text_of(const Expression* e, int precedence) {
    std::ostringstream os;
    if (e) e->show(os, precedence);
    return os.str();
}

void post_line(const char* text) {
    post_on_reporting_object(text);
}

} // namespace

const char* op_assign2string(OpAssign_t op) {
    switch (op) {
    case OPASSIGN_SET:
        return ":=";
    case OPASSIGN_PLUS:
        return "+=";
    case OPASSIGN_MINUS:
        return "-=";
    case OPASSIGN_MULT:
        return "*=";
    case OPASSIGN_DIV:
        return "/=";
    }
    // Reached only by a number outside the enumeration, since each case above returns.
    return "internal problem";
}

// Turns x += 3 into the value x + 3, to be stored by a plain ":=". For ":=" the value comes back
// as it is, and for an unknown operator the result is null. The target is only read here; it still
// belongs to the caller.
Expression* expand_assignment(Expression* target, OpAssign_t op, Expression* value) {
    e_binop binop;
    switch (op) {
    case OPASSIGN_SET:
        return value;
    case OPASSIGN_PLUS:
        binop = BINOP_PLUS;
        break;
    case OPASSIGN_MINUS:
        binop = BINOP_MINUS;
        break;
    case OPASSIGN_MULT:
        binop = BINOP_MULT;
        break;
    case OPASSIGN_DIV:
        binop = BINOP_DIV;
        break;
    default:
        return nullptr;
    }
    const yy::location& where = value ? value->scloc() : noloc;
    // The operand is a clone because the original target goes into the assignment node or is
    // released by the caller.
    return new BinaryExpression(where, binop, target ? target->clone() : nullptr, value);
}

// Takes over both target and value: each path hands them to the new node or releases them, so the
// caller must not use either afterwards. The result is never null, even after an error.
Expression* make_let_assignment(corvala_core* core, Expression* target, Expression* value,
                                OpAssign_t op, const yy::location& loc) {
    if (!target) {
        // The wrong operator is reported but does not stop the build: "_ += 3" becomes the same
        // node as "_ := 3".
        if (op != OPASSIGN_SET)
            CORVALA_ERROR("Bad assignment `_ %s ...' but only := is allowed for dummy assignment",
                          op_assign2string(op));
        return new SimpleAssignment(loc, value, core, nullptr);
    }
    // TempoVarAttributes derives from Var, so it is tested first; otherwise an attribute could be
    // taken for a plain variable and the variable itself be overwritten.
    if (auto* attribute = dyn_cast<TempoVarAttributes>(target))
        return new TempoVarParamAssignment(loc, expand_assignment(target, op, value), core,
                                           attribute);
    if (auto* var = dyn_cast<Var>(target))
        return new SimpleAssignment(loc, expand_assignment(target, op, value), core, var);
    if (const auto* dot = dynamic_cast<const DotExpression*>(target)) {
        // $p.$x := e writes the local $x of the instance $p designates; the head is copied
        // into the assignment and the parsed node goes.
        Expression* head = dot->head_access() ? dot->head_access()->clone() : nullptr;
        const std::string name = dot->dot_access_name();
        // Expanded before the release below, because a compound operator clones the target: $p.$x
        // += 1 needs it once more as the left operand.
        Expression* v = expand_assignment(target, op, value);
        ARoot::release(nullptr, target);
        return new IndirectLocalAssignment(core, name, head, v, loc);
    }
    if (const auto* access = dyn_cast<TabAccess>(target)) {
        // The access is copied into the assignment; the parsed node goes.
        std::vector<Expression*> copies;
        for (const Expression* i : access->indices())
            copies.push_back(i ? i->clone() : nullptr);
        Expression* head = access->head() ? access->head()->clone() : nullptr;
        // As for the dotted access, the target must still be alive here: t[i] += 1 clones the
        // whole access into its value. The index expression then exists twice, in the access and
        // in the value, and is evaluated once for each.
        Expression* v = expand_assignment(target, op, value);
        ARoot::release(nullptr, target);
        return new TabAssignmentExpression(core, head, std::move(copies), v, loc);
    }
    CORVALA_ERROR("Parse error: expression is not assignable '%s'", target->ARoot::show().c_str());
    error_location("expression not assignable", loc);
    ARoot::release(nullptr, target);
    ARoot::release(nullptr, value);
    // A placeholder variable stands in for the assignment, so the parse can go on with a usable
    // expression after the report.
    return new Var(core, "<not assignable expression>", loc);
}

// ---------------------------------------------------------------------------------------
// AssignmentExpression
// ---------------------------------------------------------------------------------------

AssignmentExpression::AssignmentExpression(const yy::location& loc, Expression* v,
                                           corvala_core* core_)
    : NonConstantExpression(loc), core(core_), value(share_part(v)) {}

// Parentheses appear at precedence 0 or less. Since text_of prints a value at 0, a nested
// assignment comes out as a := (b := 1).
std::ostream& AssignmentExpression::show_enclosed(std::ostream& os, int precedence,
                                                  const std::string& body) const {
    if (precedence <= 0) return os << "(" << body << ")";
    return os << body;
}

// ---------------------------------------------------------------------------------------
// SimpleAssignment
// ---------------------------------------------------------------------------------------

SimpleAssignment::SimpleAssignment(const yy::location& loc, Expression* v, corvala_core* core_,
                                   Var* target)
    : AssignmentExpression(loc, v, core_), target_(share_part(target)) {}

SimpleAssignment* SimpleAssignment::clone() const {
    return new SimpleAssignment(*this);
}

// The value is computed before the target is touched, so x := x + 1 reads the old x. A missing
// value stores an undefined one, and a dummy assignment only evaluates.
Value SimpleAssignment::eval() const {
    LastExpressionScope scope(this);
    Value v = value ? value->eval() : Value();
    if (target_) target_->set_var(v);
    return v;
}

// The variable assigned to is listed along with those the value reads.
void SimpleAssignment::get_free_variables(std::set<const Var*, VarPtrLess>& vars) const {
    if (value) value->get_variables(vars);
    if (target_) target_->get_variables(vars);
}

std::ostream& SimpleAssignment::show(std::ostream& os, int precedence) const {
    std::string body =
        (target_ ? text_of(target_.get(), 0) : std::string("_")) + " := " + text_of(value.get(), 0);
    return show_enclosed(os, precedence, body);
}

CORVALA_EXPRESSION_CHILDREN_DEF(SimpleAssignment, value, target_)

long SimpleAssignment::compare_with(const Expression* other) const {
    const auto* o = static_cast<const SimpleAssignment*>(other);
    // A dummy assignment comes before one with a target.
    if (!target_ && o->target_) return -1;
    // The targets decide first: the values are compared only when the targets are equal or both
    // absent.
    if (target_) {
        if (!o->target_) return 1;
        if (long d = compare_parts(target_.get(), o->target_.get())) return d;
    }
    return compare_parts(value.get(), o->value.get());
}

// Gives a global its value outside the normal flow of eval: the value is computed once and the
// variable is defined with it. A dummy assignment has no variable to define and is skipped without
// evaluating its value.
void SimpleAssignment::init_as_global_value(Environment* env) const {
    if (!env || !target_) return;
    Value v = value ? value->eval() : Value();
    size_t index = env->define_var(target_->identifier, -1, v, false, true);
    // initial_value is what var_management::reset writes back, so the variable returns to this
    // value at the next start unless it is persistent or the reset drops it.
    env->get_vm(index).initial_value = v;
}

// Writes a call of the form set(this_obj, index, (value) ), with the accessor chosen by the slot's
// C++ type.
bool SimpleAssignment::compile_slot(std::ostream& os, TypEnv& env, Tabulation) const {
    // The slot's type comes from its object's signature; without one the text is still
    // written, so that the whole unit's faults are reported at once.
    const ctype_t type = env[target_->name];
    const bool typed = !type->is_error();
    if (!typed) {
        CORVALA_ERROR("compilation: unknown type for slot %s (add one in signature)",
                      target_->name.c_str());
        error_location(target_->scloc());
    }
    os << "corvala_compiled_var_access<" << type->cname() << ">::set(this_obj, " << target_->index
       << ", (";
    const ExpectedTab expected(env, type);
    // The outcome is kept rather than returned at once, so that the closing parentheses are
    // written even when the value fails.
    const bool value_ok = value && value->compil(os, env, Tabulation(), 0);
    os << ") )";
    return typed && value_ok;
}

// The first assignment to a local in a function also declares it: x := 1 gives a type followed by
// "x = 1", and later ones give only "x = ...".
bool SimpleAssignment::compil_local_var(std::ostream& os, TypEnv& env, Tabulation t) const {
    os << t;
    const UserFunction* fn = target_->function;
    // insert(...).second is true only the first time the name is met in this function, which makes
    // this test also the record of the declaration. Without a function there is no such record and
    // a type is written each time.
    if (!fn || fn->declared_in_compilation.insert(target_->name).second)
        os << declared_local_type(target_->name, value.get(), env, fn ? fn->body.get() : nullptr)
           << " ";
    // The first character of the name, the "$" of a variable, is left out of the C++ identifier:
    // "$x" becomes "x". The test on empty matters because substr(1) on an empty string throws.
    os << target_->name.substr(target_->name.empty() ? 0 : 1) << " = ";
    const ExpectedTab expected(env, env.exist(target_->name) ? env[target_->name] : ctype_t());
    return compil_local_value(os, value.get(), env, Tabulation());
}

// Chooses by where the target lives. Slots come first, then locals; a target that is neither is
// taken as global, which is reported, and nothing is written for it.
bool SimpleAssignment::compil(std::ostream& os, TypEnv& env, Tabulation t, int) const {
    if (!target_) {
        // A dummy assignment becomes a bare statement: only the effects of the value remain.
        // Without a value the semicolon is still written, but the result is false.
        bool ok = value ? value->compil(os, env, t, 0) : false;
        os << ";\n";
        return ok;
    }
    if (target_->slot) return compile_slot(os, env, t);
    if (target_->level >= 0 || target_->index == -2) return compil_local_var(os, env, t);
    CORVALA_ERROR("compilation: assignment of a global variable not yet implemented: %s",
                  target_->name.c_str());
    error_location(target_->scloc());
    return false;
}

// ---------------------------------------------------------------------------------------
// TempoVarParamAssignment
// ---------------------------------------------------------------------------------------

TempoVarParamAssignment::TempoVarParamAssignment(const yy::location& loc, Expression* v,
                                                 corvala_core* core_, TempoVarAttributes* target)
    : SimpleAssignment(loc, v, core_, target) {}

TempoVarParamAssignment* TempoVarParamAssignment::clone() const {
    return new TempoVarParamAssignment(*this);
}

// The cast relies on the constructor, which accepts nothing but a TempoVarAttributes as target.
// Keep that signature if the class changes.
TempoVarAttributes* TempoVarParamAssignment::varparameter() const {
    return static_cast<TempoVarAttributes*>(target_.get());
}

// Same steps as SimpleAssignment::eval, except that the value goes to an attribute through
// set_var_param, not to the variable through set_var.
Value TempoVarParamAssignment::eval() const {
    LastExpressionScope scope(this);
    Value v = value ? value->eval() : Value();
    if (TempoVarAttributes* attribute = varparameter()) attribute->set_var_param(v);
    return v;
}

bool TempoVarParamAssignment::compil(std::ostream& os, TypEnv& env, Tabulation t,
                                     int precedence) const {
    // Names Expression explicitly to skip SimpleAssignment::compil, which would treat the
    // attribute as an ordinary variable. The default reports the missing support and returns
    // false.
    return Expression::compil(os, env, t, precedence);
}

// ---------------------------------------------------------------------------------------
// IndirectLocalAssignment
// ---------------------------------------------------------------------------------------

IndirectLocalAssignment::IndirectLocalAssignment(corvala_core* core_, const std::string& name_,
                                                 Expression* head, Expression* v,
                                                 const yy::location& loc)
    : AssignmentExpression(loc, v, core_), name(name_), identifier(unique_id(name_)),
      head_(share_part(head)) {}

IndirectLocalAssignment* IndirectLocalAssignment::clone() const {
    return new IndirectLocalAssignment(*this);
}

bool IndirectLocalAssignment::compil(std::ostream& os, TypEnv& env, Tabulation t,
                                     int precedence) const {
    // Uses the default, which reports that this kind cannot be compiled, leaves its text in a
    // comment and returns false.
    return Expression::compil(os, env, t, precedence);
}

std::ostream& IndirectLocalAssignment::show(std::ostream& os, int precedence) const {
    return show_enclosed(os, precedence,
                         text_of(head_.get(), 0) + "." + name + " := " + text_of(value.get(), 0));
}

long IndirectLocalAssignment::compare_with(const Expression* other) const {
    const auto* o = static_cast<const IndirectLocalAssignment*>(other);
    if (long d = compare_parts(head_.get(), o->head_.get())) return d;
    return compare_parts(value.get(), o->value.get());
}

// ---------------------------------------------------------------------------------------
// TabAssignmentExpression
// ---------------------------------------------------------------------------------------

TabAssignmentExpression::TabAssignmentExpression(corvala_core* core_, Expression* tab,
                                                 std::vector<Expression*> indices, Expression* v,
                                                 const yy::location& loc)
    : AssignmentExpression(loc, v, core_),
      access_(share_part(new TabAccess(tab, std::move(indices), loc))) {}

CORVALA_EXPRESSION_CHILDREN_DEF(TabAssignmentExpression, value, access_)

TabAssignmentExpression* TabAssignmentExpression::clone() const {
    return new TabAssignmentExpression(*this);
}

Expression* TabAssignmentExpression::head() const {
    return access_->head();
}

const std::vector<Expression*>& TabAssignmentExpression::index() const {
    return access_->indices();
}

// An index outside the list gives null instead of reading past its end.
Expression* TabAssignmentExpression::index(int i) const {
    const std::vector<Expression*>& indices = index();
    if (i < 0 || static_cast<size_t>(i) >= indices.size()) return nullptr;
    return indices[static_cast<size_t>(i)];
}

// Formats and reports with the location of this assignment, then yields an undefined value so that
// a caller can write "return fail(...)". Text longer than the buffer is cut by vsnprintf.
Value TabAssignmentExpression::fail(const char* fmt, ...) const {
    char text[REPORT_BUFFER_SIZE];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    minimal_corvala_error_message(text);
    error_location(scloc());
    return Value();
}

Value TabAssignmentExpression::eval() const {
    // Parts are numbered in the order they are used: 0 is the tab, 1 to n the indices, and n + 1
    // the value. For t[i][j] := v, part 1 is i, part 2 is j and part 3 is v. The lambda captures
    // nothing, so the node travels as the context pointer.
    return eval_parts(
        [](const void* context, std::size_t k) {
            const auto* self = static_cast<const TabAssignmentExpression*>(context);
            const std::vector<Expression*>& indices = self->index();
            const Expression* e = k == 0                ? self->head()
                                  : k <= indices.size() ? indices[k - 1]
                                                        : self->value.get();
            return e ? e->eval() : Value();
        },
        this);
}

// Does the assignment with parts obtained through a callback, so the rules on indices, growth and
// self-reference do not depend on how a part is computed. Each part is asked for at most once, and
// none after a failure. Growth done at an earlier level is not undone if a later index fails.
Value TabAssignmentExpression::eval_parts(PartEval part, const void* context) const {
    LastExpressionScope scope(this);
    const std::vector<Expression*>& indices = index();
    // With no index the loop below would end without storing anything, so this is treated as an
    // internal error.
    if (indices.empty()) {
        CORVALA_INTERNAL_ERROR();
        return Value();
    }
    Value t = part(context, 0);
    TabValue* tab = t->as<TabValue>();
    if (!tab) {
        fail("TabAssignement: left hand side is not an array (got a %s).", t->kindname());
        post_line(("error evaluating '" + text_of(this, 1) + "'").c_str());
        return Value();
    }
    if (!tab->val) tab->val = std::make_shared<data_tab_t>();
    // Each level is held while the indices and the value are evaluated: they may change
    // the tab, even drop it from its variable.
    tab_t cur = tab->val;
    for (size_t d = 0; d < indices.size(); ++d) {
        Value k = part(context, d + 1);
        if (!k.is_numeric()) return fail("Index in array assignement must be a numeric.");
        long n = k->get_int();
        if (n < 0) return fail("Negative index in array assignment (%ld)", n);
        // Only a warning: the result of fail is dropped and the write goes on at n. An index of
        // 2.5 is reported, while one that is 0.00005 away from n passes in silence.
        if (k->is_double() && std::fabs(k->get_double() - static_cast<double>(n)) > 0.0001)
            fail("Warning: float used as a tab index and its value is not an integer by more "
                 "than E-4");
        // Checked before any growth, so a huge index asks for no memory. Past this line n + 1 is
        // at most max_tab_size.
        if (static_cast<size_t>(n) >= max_tab_size)
            return fail("Index in array assignment too large (%ld): a tab holds at most %zu "
                        "elements",
                        n, max_tab_size);
        bool last = d + 1 == indices.size();
        // Read after the index was evaluated, because that evaluation may itself have changed the
        // length of this level.
        size_t size = cur->size();
        if (static_cast<size_t>(n) >= size) {
            // Verbosity decides only whether the resizing is announced; the growth below happens
            // either way.
            if (verbose(core) > 0) {
                char text[REPORT_BUFFER_SIZE];
                if (!written_as_action)
                    snprintf(text, sizeof text,
                             "index out of bound in array assignment implies resizing (dim = "
                             "%i, index = %ld, size = %zu)",
                             static_cast<int>(d), n, size);
                else
                    snprintf(text, sizeof text,
                             last ? "Implicit array resizing in final array assignment (index "
                                    "= %ld, size = %zu)"
                                  : "Implicit array resizing in array assignment (index = %ld, "
                                    "size = %zu)",
                             n, size);
                post_line(text);
                post_location(scloc());
            }
            // Every new element is a value of its own: writing into one of the new tabs
            // must not change its neighbours.
            reserve_for_growth(*cur, static_cast<size_t>(n) + 1);
            // Index 4 in a tab of 2 appends three elements, at 2, 3 and 4. On the last dimension
            // they are undefined; on an earlier one they are empty tabs, so that the next step has
            // a tab to enter.
            while (cur->size() <= static_cast<size_t>(n))
                cur->push_back(last ? Value() : Value(TabValue(std::make_shared<data_tab_t>())));
        }
        if (last) {
            // Evaluated after the growth, so a value that measures the same tab sees its new
            // length.
            Value v = part(context, indices.size() + 1);
            // A tab never holds itself: it would never be freed and every walk of it would
            // go round for ever. It gets the value as it is now instead.
            if (value_holds(v, cur.get())) v = v->deep_copy();
            // The value's evaluation may have shrunk the tab.
            if (cur->size() <= static_cast<size_t>(n)) {
                reserve_for_growth(*cur, static_cast<size_t>(n) + 1);
                // If the evaluation emptied the tab and n is 4, this restores five elements: 0 to
                // 3 are undefined and 4 receives the value just below.
                cur->resize(static_cast<size_t>(n) + 1);
            }
            (*cur)[static_cast<size_t>(n)] = v;
            return v;
        }
        // This reference points into the vector, so it must not be kept across an evaluation,
        // which could reallocate it. It is used only up to the end of this step.
        Value& element = (*cur)[static_cast<size_t>(n)];
        TabValue* inner = element->as<TabValue>();
        if (!inner)
            return fail("TabAssignement: element %ld of dimension %d is not an array (got a %s).",
                        n, static_cast<int>(d), element->kindname());
        if (!inner->val) inner->val = std::make_shared<data_tab_t>();
        // inner lies inside the level that cur is about to let go. The shared_ptr assignment takes
        // its share of the new level before it drops the old one, so the next level survives even
        // if the old one is freed here.
        cur = inner->val;
    }
    return Value();
}

// Writes "access = value" as C++. When the element is itself a tab, the left side is wrapped in
// corvala_tab_slot(...).
bool TabAssignmentExpression::compil(std::ostream& os, TypEnv& env, Tabulation t, int) const {
    // A tab of tabs owns its elements: the one replaced goes, the new one is its own. A
    // local's tab is shared with the local where the function holds its call's frees.
    const ctype_t element = expression_ctype(access_.get(), env, false);
    const bool element_is_tab = element->is_tab();
    if (element_is_tab) os << "corvala_tab_slot(";
    bool ok = access_->compil(os, env, t, 0);
    if (element_is_tab) os << ")";
    os << " = ";
    const auto* local = dyn_cast<Var>(value.get());
    // The value is handed over only if it is a plain variable without a delay, the element is a
    // tab and the environment allows lending. Then env.lent records that it happened.
    const bool handed = element_is_tab && env.may_lend && local && !local->delay;
    if (handed) env.lent = true;
    os << (handed ? "corvala_tab_hand(" : "");
    const ExpectedTab expected(env, element);
    // The value is compiled first and ok is combined afterwards: with the operands swapped, a
    // failed access would skip the value's text and its own error reports.
    ok = (value ? value->compil(os, env, Tabulation(), 0) : false) && ok;
    os << (handed ? ")" : "");
    return ok;
}

// Prints the indices in one pair of brackets, so a two-dimensional target reads t[i, j] := v.
std::ostream& TabAssignmentExpression::show(std::ostream& os, int precedence) const {
    std::ostringstream body;
    body << text_of(head(), 0);
    print(body, index(), "[", ", ", "]");
    body << " := " << text_of(value.get(), 0);
    return show_enclosed(os, precedence, body.str());
}
