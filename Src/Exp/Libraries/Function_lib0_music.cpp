// Pitch and frequency conversions.
#include "Exp/Libraries/Function_lib0.h"
#include "Exp/Values/StringConversions.h"
#include "Tree/NoteName.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <string>

namespace {
// Converts between frequencies in hertz and positions on the semitone scale, and between notes and
// their names. Both directions share one anchor: 440 Hz is semitone 69, or 6900 in hundredths. The
// plain functions do bare arithmetic without checking their input; the two classes check the
// number and kind of arguments first, and report through lib0_error before returning Value().
constexpr double ln2 = 0.6931471805599453;
} // namespace

// Twelve steps double the frequency: 81 gives 440 * exp(ln2) = 880. The sign is dropped, so -69
// gives 440 as 69 does.
double midi2hz(double x) {
    return 440.0 * std::exp((std::fabs(x) - 69.0) * ln2 / 12.0);
}

double midicent2hz(double x) {
    const double hz = 440.0 * std::exp((std::fabs(x) - 6900.0) * ln2 / 1200.0);
    // Beyond single precision the rounding would have no float to land on.
    if (hz > FLT_MAX) return HUGE_VAL;
    return static_cast<double>(static_cast<float>(hz));
}

// The factor is 12 / ln2, the inverse of midi2hz: 880 gives 12 + 69 = 81.
Value hz2midi(double f) {
    return numeric_value(std::round(std::log(f / 440.0) * 17.312340490667562 + 69.0));
}

Value hz2midicent(double f) {
    return numeric_value(std::round(std::log(f / 440.0) * 1731.2340490667561 + 6900.0));
}

Symb2Midi::Symb2Midi(ScoreEnvironment* env) : PredefinedFunction(env, "@symb2midicent", 1, false) {}

Value Symb2Midi::apply(_param_t& args) const {
    if (args.size() != 1) {
        lib0_error("Bad arguments number in @symb2midicent function call (%zu provided)",
                   args.size());
        return Value();
    }
    const TaggedValue& v = args[0].forget();
    if (v.is<StringValue>() || v.is<SymbValue>())
        return FloatValue(symb_to_midicent(v.get_ustring()));
    lib0_error("Argument type not handled in @symb2midicent %s", v.get_string().c_str());
    return Value();
}

Hz2Symb::Hz2Symb(ScoreEnvironment* env) : PredefinedFunction(env, "@hz2symb", 1, false) {}

Value Hz2Symb::apply(_param_t& args) const {
    // C0 lies 57 semitones below 440 Hz, so 440 gives n = 57: index 57 % 12 = 9 is "A", octave 57
    // / 12 = 4, hence "A4".
    static const double C0 = 440.0 * std::pow(2.0, -57.0 / 12.0);
    static const char* const name[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                         "F#", "G",  "G#", "A",  "A#", "B"};
    if (args.size() != 1) {
        lib0_error("Bad arguments number in @hz2symb function call (%zu provided)", args.size());
        return Value();
    }
    const TaggedValue& v = args[0].forget();
    if (!v.is_numeric()) {
        lib0_error("Argument type not handled in @hz2symb %s", v.get_string().c_str());
        return Value();
    }
    const double n = std::round(std::log2(v.get_double() / C0) * 12.0);
    // Names exist from C0 upward only; a frequency below it, not positive or not a
    // number has none.
    if (!(n >= 0.0 && n <= INT_MAX)) {
        lib0_error("@hz2symb: no note name for the frequency %g", v.get_double());
        return Value();
    }
    const int note = static_cast<int>(n);
    return string_value(std::string(name[note % 12]) + std::to_string(note / 12));
}
