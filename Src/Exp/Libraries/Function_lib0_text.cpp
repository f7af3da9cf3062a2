// The text built-ins: numbers read from strings, integers in a base, and "@parse". The
// conversions and the matcher do the work; these check the arguments.
#include "Exp/Libraries/Function_lib0.h"
#include "Exp/Libraries/ParseMatcher.h"
#include "Exp/Values/StringConversions.h"

namespace {

struct numeric_kind {
    static bool test(const TaggedValue& v) { return v.is_numeric(); }
};
struct string_kind {
    static bool test(const TaggedValue& v) { return v.is<StringValue>(); }
};
struct int_kind {
    static bool test(const TaggedValue& v) { return v.is<IntValue>(); }
};

} // namespace

String2Num::String2Num(ScoreEnvironment* env) : PredefinedFunction(env, "@to_num", 1, false) {}

Value String2Num::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    return string_to_num(args[0]);
}

Base2I::Base2I(ScoreEnvironment* env) : PredefinedFunction(env, "@base2i", 2, false) {}

Value Base2I::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    if (bad_arg_type<numeric_kind>(args[0], 1) || bad_arg_type<string_kind>(args[1], 2))
        return Value();
    return base_digits_to_int(args[0]->get_int(), args[1]->get_ustring());
}

I2Base::I2Base(ScoreEnvironment* env) : PredefinedFunction(env, "@i2base", 2, false) {}

// A base of 1 is refused by the conversion: it has no digits to write a number with.
Value I2Base::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    if (bad_arg_type<numeric_kind>(args[0], 1) || bad_arg_type<int_kind>(args[1], 2))
        return Value();
    return int_to_base_digits(args[0]->get_int(), args[1]->get_int());
}

ParseSeq::ParseSeq(ScoreEnvironment* env) : PredefinedFunction(env, "@parse", 2, false) {}

// The state of a matching belongs to the call (a matcher of its own), never to this
// shared object: two calls on two threads do not meet.
Value ParseSeq::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    if (bad_arg_type<string_kind>(args[0], 1)) return Value();
    return ParseMatcher(name()).apply(args[0]->get_ustring(), args[1]);
}
