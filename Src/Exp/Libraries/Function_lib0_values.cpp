// Built-ins on values: sizes, emptiness, copies, kind names and membership.
#include "Exp/Functions/PartialApplication.h"
#include "Exp/Libraries/Function_lib0.h"
#include "Exp/Maps/NewInterpolatedMap.h"

// Answers questions about a value's content and kind, and makes copies of it. Each apply checks
// the argument count, then tries the kinds one after the other through as<>, which gives null on a
// mismatch. Containers may hold a null pointer, so the tests for size, emptiness and membership
// look at the pointer before the content and treat a null map or tab as empty.
eSize::eSize(ScoreEnvironment* env) : PredefinedFunction(env, "@size", 1, false) {}

Value eSize::apply(_param_t& args) const {
    if (args.size() != 1) {
        lib0_error("Bad arguments number in @size function call (%zu provided)", args.size());
        return Value();
    }
    const TaggedValue& v = args[0].forget();
    if (const MapValue* m = v.as<MapValue>()) return IntValue(m->val ? long(m->val->size()) : 0);
    if (const TabValue* t = v.as<TabValue>()) return IntValue(t->val ? long(t->val->size()) : 0);
    if (const StringValue* s = v.as<StringValue>()) return IntValue(long(s->text().size()));
    if (const PafValue* p = v.as<PafValue>()) return IntValue(p->val ? p->val->nb_args() : 0);
    if (const NimValue* n = v.as<NimValue>()) {
        // A nim without dimensions has no breakpoints to count and gives Value(), not 0.
        if (!n->val || n->val->dimension() == 0) return Value();
        // Only the first dimension is measured, whatever the others hold.
        return IntValue(long(n->val->dimensions()[0].breakpoints.size()));
    }
    // The atomic kinds answer minus their rank, so that a size tells them apart.
    return IntValue(-long(v.rank()));
}

eEmpty::eEmpty(ScoreEnvironment* env) : PredefinedFunction(env, "@empty", 1, false) {}

// Symbols are judged by their text here, although eSize has no case for them and answers minus
// their rank. Kinds without content, such as numbers, are never empty.
Value eEmpty::apply(_param_t& args) const {
    if (args.size() != 1) {
        lib0_error("Bad arguments number in @empty function call (%zu provided)", args.size());
        return Value();
    }
    const TaggedValue& v = args[0].forget();
    if (const MapValue* m = v.as<MapValue>()) return BoolValue(!m->val || m->val->empty());
    if (const TabValue* t = v.as<TabValue>()) return BoolValue(!t->val || t->val->empty());
    if (const NimValue* n = v.as<NimValue>()) return BoolValue(!n->val || n->val->dimension() == 0);
    if (v.is<StringValue>() || v.is<SymbValue>()) return BoolValue(v.get_ustring().empty());
    return BoolValue(false);
}

DeepCopy::DeepCopy(ScoreEnvironment* env) : PredefinedFunction(env, "@clone", 1, false) {}

Value DeepCopy::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    return args[0]->deep_copy();
}

Copy::Copy(ScoreEnvironment* env) : PredefinedFunction(env, "@copy", 1, false) {}

// Gives the same deep copy as DeepCopy; the two differ in how they check the argument count.
Value Copy::apply(_param_t& args) const {
    if (args.size() != 1) {
        lib0_error("Bad arguments number in copy function call (%zu provided)", args.size());
        return Value();
    }
    return args[0]->deep_copy();
}

Type2String::Type2String(ScoreEnvironment* env) : PredefinedFunction(env, "@type_of", 1, false) {}

Value Type2String::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    return string_value(args[0]->kindname());
}

IsDefined::IsDefined(ScoreEnvironment* env) : PredefinedFunction(env, "@is_defined", 2, true) {}

Value IsDefined::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    const TaggedValue& where = args[0].forget();
    // Any kind of value may serve as a key in a map, so the second argument is not checked here.
    if (const MapValue* m = where.as<MapValue>())
        return BoolValue(m->val && m->val->count(args[1]));
    if (const TabValue* t = where.as<TabValue>()) {
        if (!args[1].is_numeric()) {
            lib0_error("Bad argument in @is_defined function call: second argument is  a '%s' "
                       "(numeric expected)",
                       args[1]->kindname());
            return Value();
        }
        const long i = args[1]->get_int();
        // Tab indices start at 0: with three elements, 0 to 2 are defined, while 3 and -1 are not.
        // The sign is tested before the cast to an unsigned size.
        return BoolValue(i >= 0 && t->val && static_cast<size_t>(i) < t->val->size());
    }
    lib0_error("Bad argument in @is_defined function call: first argument must be a map or a tab "
               "(got '%s')",
               where.kindname());
    return Value();
}
