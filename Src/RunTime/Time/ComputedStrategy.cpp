/*
 * Translates a map of settings into the attributes a strategy is selected from, and passes a
 * scope's update on to a stored function. Keys that take a tab or a text are handled first, each
 * with its own type check; what remains must be numeric and is sorted by key. A bad entry costs
 * only itself, because each failure is reported and the loop goes on.
 */
#include "RunTime/Time/ComputedStrategy.h"

#include "Base/Error.h"
#include "Exp/Expressions/ScoreConstant.h"
#include "Tree/duration.h"

#include <string>

namespace {

// Strings and symbols are interchangeable wherever a setting expects text.
bool is_text_value(const TaggedValue& v) {
    return v.is<StringValue>() || v.is<SymbValue>();
}

// The window travels in the third argument, whereas target_static fills the second with its tab,
// so one map can yield two separate target attributes.
Attribute* window_attribute(double v, duration_type unit) {
    return new TargetAttribute(nullptr, nullptr, new CorvDuration(v, unit), nullptr, nullptr,
                               nullptr);
}

} // namespace

void fill_attribute_list_from_map(AttributeList& attributes, const map_t& settings) {
    for (const auto& [k, value] : settings) {
        // A key that is not text is compared in its printed form, so it ends in one of the error
        // branches unless that form equals a known key.
        const std::string key =
            is_text_value(k.forget()) ? k.forget().get_ustring() : k.forget().get_string();
        const TaggedValue& v = value.forget();
        if (key == "target_static") {
            if (!v.is<TabValue>()) {
                CORVALA_ERROR("Argument of target_static is not a tab");
                continue;
            }
            attributes.push_back(new TargetAttribute(nullptr, new ScoreConstant(value), nullptr,
                                                     nullptr, nullptr, nullptr));
        } else if (key == "catch_up_type") {
            if (!is_text_value(v)) {
                CORVALA_ERROR("Catch-up type specification must be a string");
                continue;
            }
            const std::string kind = v.get_ustring();
            if (kind == "i_LINEAR")
                attributes.push_back(new Catch_up_Attribute(1));
            else if (kind == "i_QUAD_IN")
                attributes.push_back(new Catch_up_Attribute(20));
            else
                CORVALA_ERROR("Argument of catch_up_type is not i_LINEAR or i_QUAD_IN");
        } else if (key == "anticipation") {
            // An entry of the wrong type is skipped here, before get_ustring is asked for its
            // text.
            if (!is_text_value(v)) {
                CORVALA_ERROR("Anticipation type specification must be a string "
                              "(\"conservative\",\"progressive\" or \"conservative_no_sil\"");
                continue;
            }
            // The codes do not follow the order of the tests: progressive gives 3 and
            // conservative_no_sil gives 2.
            const std::string kind = v.get_ustring();
            if (kind == "conservative")
                attributes.push_back(new ConservativeAttribute(1));
            else if (kind == "progressive")
                attributes.push_back(new ConservativeAttribute(3));
            else if (kind == "conservative_no_sil")
                attributes.push_back(new ConservativeAttribute(2));
            else
                CORVALA_ERROR("Argument of anticipation is not conservative nor progressive");
        } else if (!v.is_numeric()) {
            // The number test precedes the key lookup, so an unknown key holding a text is
            // reported as lacking a number, not as unhandled.
            CORVALA_ERROR("Expect a numerical value for attribute %s", key.c_str());
        } else {
            // Integers are widened, so 2 and 2.0 give the same attribute. Millisecond keys are
            // scaled to seconds: latency_ms of 50 becomes an ABSOLUTE duration of 0.05. Entries
            // with different units do not replace one another; latency_ms and latency_rel in one
            // map append two attributes.
            const double x = v.is_int() ? double(v.get_int()) : v.get_double();
            if (key == "latency_rel")
                attributes.push_back(new LatencyAttribute(new CorvDuration(x, RELATIVE)));
            else if (key == "latency_sec")
                attributes.push_back(new LatencyAttribute(new CorvDuration(x, ABSOLUTE)));
            else if (key == "latency_ms")
                attributes.push_back(new LatencyAttribute(new CorvDuration(x * 0.001, ABSOLUTE)));
            else if (key == "target_window_rel")
                attributes.push_back(window_attribute(x, RELATIVE));
            else if (key == "target_window_sec")
                attributes.push_back(window_attribute(x, ABSOLUTE));
            else if (key == "target_window_ms")
                attributes.push_back(window_attribute(x * 0.001, ABSOLUTE));
            else if (key == "tempo")
                attributes.push_back(new TempoAttribute(new FloatValue(x)));
            else
                CORVALA_ERROR("key %s in synchronization attribute not handled", key.c_str());
        }
    }
}

std::ostream& SynchroStrategy_computed_strategy::show(std::ostream& os) const {
    return show_headed(os, "Synchro(computed from map): ");
}

void SynchroStrategy_computed_strategy::update_dynamic_param(SyncScope& scope) {
    // Calling an empty std::function would throw, so a strategy built without one leaves the scope
    // as it is.
    if (rebuild) rebuild(scope);
}
