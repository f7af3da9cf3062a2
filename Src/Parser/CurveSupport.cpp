/*
 * Turns the owned values of the curve rules into curve actions. The vectors of owning pointers are
 * rebuilt as heap lists of raw pointers, the shape the action constructors take, with each element
 * released as it crosses over. The new action goes back to the grammar in an owner again.
 */
#include "Parser/CurveSupport.h"

#include "Exp/Values/Values.h"
#include "Tree/Actions/Curves.h"

namespace parse {

namespace {

// An empty name stands for a curve written without one. The pointer refers to the caller's string,
// so it is good only while that string lives.
const std::string* name_or_null(const std::string& name) {
    return name.empty() ? nullptr : &name;
}

} // namespace

ExprP interpolation_name(const std::string* name) {
    return ExprP(pstring_value(name ? *name : std::string("linear")));
}

ActionP curve(corvala_core* core, const std::string& name, AttrList attributes, CurveGroups groups,
              ExprP until, During during, const yy::location& loc) {
    auto* written = new CurveGroupList;
    for (CurveGroup& g : groups) {
        auto* references = new std::list<Reference*>;
        for (RefP& v : g.references)
            references->push_back(v.release());
        auto* points = new std::list<breakpoint*>;
        for (CurveBreakpoint& b : g.points) {
            auto* values = new std::list<Expression*>(release_to_list(b.values));
            // A breakpoint written without a delay gets a relative delay of zero, so every
            // breakpoint handed on carries a duration object.
            CorvDuration* delay = b.delay ? b.delay.release() : new CorvDuration(0.0, RELATIVE);
            points->push_back(
                new breakpoint(std::make_pair(delay, values), b.interpolation.release()));
        }
        written->emplace_back(references, points);
    }
    // The clause is a local passed by address, so it exists only until this function returns.
    DuringClause d(during.duration.release(), during.count.release());
    return ActionP(new Curve(core, name_or_null(name), nullptr,
                             release_attributes(std::move(attributes)), written, until.release(),
                             &d, nullptr, loc));
}

ActionP data_curve(corvala_core* core, const std::string& name, AttrList attributes,
                   RefList references, ExprP map, ExprP until, During during,
                   const yy::location& loc) {
    auto* refs = new std::list<Reference*>;
    for (RefP& v : references)
        refs->push_back(v.release());
    DuringClause d(during.duration.release(), during.count.release());
    return ActionP(new DataCurve2(core, name_or_null(name), nullptr,
                                  release_attributes(std::move(attributes)), refs, map.release(),
                                  until.release(), &d, loc));
}

ActionP simple_curve(corvala_core* core, OwnedExpressions message, AttrList attributes, ExprP from,
                     ExprP to, DurationP duration, const yy::location& loc) {
    // Only the pointers are copied from the vector to the list; the expressions stay the same
    // objects, in the same order, receiver first.
    const std::vector<Expression*> raw = message.release();
    auto* elements = new std::list<Expression*>(raw.begin(), raw.end());
    return ActionP(Curve::make_simple(core, elements, nullptr,
                                      release_attributes(std::move(attributes)), from.release(),
                                      to.release(), duration.release(), loc));
}

} // namespace parse
