#include "Parser/GrammarSupport.h"

#include "Base/Error.h"
#include "Parser/ParserStack.h"

#include "Tree/NoteName.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <sstream>

namespace parse {

std::vector<Expression*> release_all(ExprList& list) {
    std::vector<Expression*> raw;
    raw.reserve(list.size());
    for (ExprP& e : list)
        raw.push_back(e.release());
    list.clear();
    return raw;
}

std::list<Expression*> release_to_list(ExprList& list) {
    std::list<Expression*> raw;
    for (ExprP& e : list)
        raw.push_back(e.release());
    list.clear();
    return raw;
}

std::list<Var*> release_vars(VarList& list) {
    std::list<Var*> raw;
    for (VarP& v : list)
        raw.push_back(v.release());
    list.clear();
    return raw;
}

AttributeList* release_attributes(AttrList list) {
    if (list.empty()) {
        SpareSeqs<AttrList>::give(list);
        return shared_empty_attributes();
    }
    auto* raw = new AttributeList;
    for (AttrP& a : list)
        raw->push_back(a.release());
    SpareSeqs<AttrList>::give(list);
    return raw;
}

std::vector<Pitch*> view(PitchList& list) {
    std::vector<Pitch*> raw = SpareSeqs<std::vector<Pitch*>>::take(list.size());
    for (Pitch& p : list)
        raw.push_back(&p);
    return raw;
}

namespace {

// Operands reach an operator already folded, so one that is not a value is not a
// constant, and an operator that must read it cannot be one either. Asking the operator
// would walk its whole operand tree again: at every link of a long chain of operators or
// indexings, a load quadratic in the chain's length.
bool reads_a_folded_non_constant(const Expression* e) {
    auto non_constant = [](const Expression* x) { return x && !x->is_value(); };
    if (const auto* u = dyn_cast<UnaryExpression>(e)) return non_constant(u->operand());
    if (const auto* b = dyn_cast<BinaryExpression>(e))
        return non_constant(b->lhs()) || (!is_logical(b->op()) && non_constant(b->rhs()));
    if (const auto* t = dyn_cast<TabAccess>(e)) return non_constant(t->head());
    return false;
}

std::uint32_t depth_of(Expression* e) {
    const std::uint32_t* slot = e ? e->depth_slot() : nullptr;
    return slot ? *slot : 1;
}

// Every expression passes here as the grammar builds it, its children first.
void note_depth(Expression* e) {
    std::uint32_t* slot = e->depth_slot();
    if (!slot) return;
    std::uint32_t deepest = 0;
    e->for_each_child(Expression::ChildVisitor(
        [&deepest](Expression* child) { deepest = std::max(deepest, depth_of(child)); }));
    *slot = deepest + 1;
    if (*slot > max_tree_depth) throw NestedTooDeeply{};
}

} // namespace

ExprP folded(ExprP e) {
    if (e) note_depth(e.get());
    // A plain literal is its own folded form: reducing it would copy it and free the
    // original, for every literal of a score. A symbol is never folded (its value comes
    // from the symbol rules when it runs), and most words of a message are symbols.
    if (const auto* t = dyn_cast<TaggedValue>(e.get());
        t && (!t->garbageable() || t->is<SymbValue>()))
        return e;
    if (reads_a_folded_non_constant(e.get())) return e;
    Expression* reduced = reduce_static(e.get());
    // The folded node is new: the tree it was computed from goes with `e`.
    if (reduced == e.get()) return e;
    return ExprP(reduced);
}

ExprP binary(const yy::location& loc, e_binop op, ExprP lhs, ExprP rhs) {
    return ExprP(new BinaryExpression(loc, op, lhs.release(), rhs.release()));
}

ExprP milliseconds(ExprP e) {
    return folded(binary(noloc, BINOP_DIV, std::move(e), ExprP(new FloatValue(1000.0))));
}

std::int64_t negated(std::int64_t n) {
    return n == std::numeric_limits<std::int64_t>::min() ? n : -n;
}

Pitch number_pitch(float number) {
    const bool midi = number > -128.0f && number < 128.0f;
    // A number with no midicent value (1e99, an overflow to infinity) fails the load like
    // an unreadable pitch name.
    if (!std::isfinite(number) || std::fabs(number) >= 2.0e9f)
        CORVALA_ERROR("bad pitch number '%g': no midicent value", static_cast<double>(number));
    return Pitch(midi ? Pitch::MIDI_NOTE : Pitch::MIDICENTS, number);
}

Pitch named_pitch(const std::string& name, bool negative) {
    const auto value = static_cast<float>(symb_to_midicent(name));
    return Pitch(Pitch::NAMED, negative ? -value : value);
}

// A stream's default form (six significant digits, the shorter of fixed and
// scientific), which a general conversion at precision 6 gives without making a stream:
// every event with actions names its group this way while a score loads.
std::string default_stream_text(double x) {
    // An event's beat is mostly a whole number or a short fraction: when six significant
    // digits hold it exactly, no rounding can differ from the stream's and the digits are
    // written by hand (a general conversion costs some 700 instructions an event group).
    const double thousandths = std::fabs(x) * 1000.0;
    if (x != 0 && thousandths < 1e9 && thousandths == std::trunc(thousandths)) {
        const auto whole_thousandths = static_cast<std::uint64_t>(thousandths);
        std::uint64_t whole = whole_thousandths / 1000, fraction = whole_thousandths % 1000;
        int fraction_digits = 3;
        for (; fraction_digits > 0 && fraction % 10 == 0; --fraction_digits)
            fraction /= 10;
        int significant = 0;
        for (std::uint64_t v = whole != 0 ? whole : fraction; v != 0; v /= 10)
            ++significant;
        if (whole != 0) significant += fraction_digits;
        if (significant <= 6) {
            char text[24];
            char* end = text;
            if (x < 0) *end++ = '-';
            end = std::to_chars(end, text + sizeof text, whole).ptr;
            if (fraction_digits > 0) {
                *end++ = '.';
                char* digit = end + fraction_digits;
                for (char* d = digit; d != end; fraction /= 10)
                    *--d = static_cast<char>('0' + fraction % 10);
                end = digit;
            }
            return std::string(text, end);
        }
    }
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, x, std::chars_format::general, 6).ptr;
    return std::string(text, end);
}

ExprP sequence(ExprList& elements, const yy::location& loc) {
    std::list<Expression*> raw = release_to_list(elements);
    Owned<SeqExpression> seq(new SeqExpression(&raw, loc));
    Expression* only = seq->equivalent_exp();
    // A sequence of one is its element; the emptied sequence goes.
    if (only == seq.get()) return ExprP(seq.release());
    return ExprP(only);
}

ExprP scoped(corvala_core* core, VarList locals, ExprP body, const yy::location& loc) {
    std::list<Var*> raw = release_vars(locals);
    return ExprP(new ScopedExpression(core, &raw, body.release(), loc));
}

ExprP switch_expression(corvala_core* core, ExprP selector, CaseList cases,
                        const yy::location& loc) {
    std::vector<SwitchExpression::case_t> raw;
    for (Case& c : cases)
        raw.emplace_back(c.label.release(), c.body.release());
    return ExprP(new SwitchExpression(core, selector.release(), &raw, loc));
}

void set_initial_value(Var& v, ExprP init) {
    v.init = share_part(init.release());
}

ExprP history(corvala_core*, VarP variable, HistoryForm form, const yy::location& loc) {
    Var* v = variable.release();
    switch (form) {
    case HistoryForm::date:
        return ExprP(new DateVar(v, ABSOLUTE, loc));
    case HistoryForm::rdate:
        return ExprP(new DateVar(v, RELATIVE, loc));
    case HistoryForm::length:
        return ExprP(new VarHistories(v, 3, false, loc));
    case HistoryForm::map_values:
        return ExprP(new VarHistories(v, 0, false, loc));
    case HistoryForm::map_dates:
        return ExprP(new VarHistories(v, 1, false, loc));
    case HistoryForm::map_rdates:
        return ExprP(new VarHistories(v, 2, false, loc));
    case HistoryForm::tab_values:
        return ExprP(new VarHistories(v, 0, true, loc));
    case HistoryForm::tab_dates:
        return ExprP(new VarHistories(v, 1, true, loc));
    case HistoryForm::tab_rdates:
        return ExprP(new VarHistories(v, 2, true, loc));
    }
    return ExprP(new VarHistories(v, 0, false, loc));
}

namespace {

// The grammar's own applications name their function at the place of the form and pass
// their arguments unlabelled.
ExprP apply_named(corvala_core* core, const std::string& function,
                  std::vector<Expression*>& arguments, const yy::location& loc) {
    CallExpression::arg_list_t args;
    args.reserve(arguments.size());
    for (Expression* a : arguments)
        args.emplace_back(nullptr, a);
    Expression* callee = get_functional_value_from_name(core, function, loc);
    return ExprP(CallExpression::make(core, callee, args, loc));
}

} // namespace

ExprP plot_call(corvala_core* core, bool relative, VarList variables, const yy::location& loc) {
    std::vector<Expression*> arguments;
    arguments.reserve(3 * variables.size());
    for (VarP& v : variables) {
        arguments.push_back(pstring_value(v->name));
        arguments.push_back(history(core, VarP(v->clone()),
                                    relative ? HistoryForm::tab_rdates : HistoryForm::tab_dates,
                                    loc)
                                .release());
        arguments.push_back(history(core, std::move(v), HistoryForm::tab_values, loc).release());
    }
    return apply_named(core, "@gnuplot", arguments, loc);
}

ExprP dump_call(corvala_core* core, ExprP destination, VarList variables, const yy::location& loc) {
    std::vector<Expression*> arguments;
    arguments.reserve(1 + 2 * variables.size());
    arguments.push_back(destination.release());
    for (VarP& v : variables) {
        arguments.push_back(pstring_value(v->name));
        arguments.push_back(v.release());
    }
    return apply_named(core, "@dumpvar", arguments, loc);
}

ExprP comprehension(corvala_core* core, const std::string* variable, ExprP from, ExprP to,
                    ExprP element, StepGuard step_guard, const yy::location& loc) {
    if (from || step_guard.step)
        return ExprP(new TabComprehension(core, variable, from.release(), to.release(),
                                          step_guard.step.release(), element.release(),
                                          step_guard.guard.release(), loc));
    return ExprP(new TabComprehension(core, variable, to.release(), element.release(), nullptr,
                                      step_guard.guard.release(), loc));
}

ExprP map_literal(KeyValueList pairs, const yy::location& loc) {
    std::vector<MapDefinition::entry_t> entries;
    entries.reserve(pairs.size());
    for (KeyValue& kv : pairs)
        entries.emplace_back(kv.first.release(), kv.second.release());
    return ExprP(new MapDefinition(std::move(entries), loc));
}

ExprP empty_map() {
    return ExprP(new MapValue(std::make_shared<map_t>()));
}

ExprP empty_tab() {
    return ExprP(new TabValue(std::make_shared<data_tab_t>()));
}

ExprP create_xml_tab(std::string tag, ExprP attributes, ExprP content) {
    ExprP tab = empty_tab();
    ExprP name(pstring_value(tag));
    add_value_to_tab(tab.get(), name.get());
    if (!attributes) attributes = empty_map();
    add_value_to_tab(tab.get(), attributes.get());
    if (!content) content.reset(new UndefValue());
    add_value_to_tab(tab.get(), content.get());
    return tab;
}

ExprP create_xml_map(ExprP attributes, const std::string& name, const std::string& value) {
    if (!attributes) attributes = empty_map();
    ExprP key(pstring_value(name));
    ExprP text(pstring_value(value));
    add_value_to_map(attributes.get(), key.get(), text.get());
    return attributes;
}

ExprP add_xml_tab(ExprP tab, ExprP value) {
    if (!tab) tab = empty_tab();
    if (!value) value.reset(new UndefValue());
    add_value_to_tab(tab.get(), value.get());
    return tab;
}

} // namespace parse
