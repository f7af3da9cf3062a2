// The musician's part of the current score as data: pitches, durations, positions and
// tempi of its events as tabs or as maps keyed by event number or label, the tempo
// changes, and the optional attributes of events. Nothing here changes the score.
#include "Exp/Libraries/CollectionsSupport.h"
#include "Exp/Libraries/Function_map.h"

#include "Base/Error.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Tree/Event.h"
#include "Tree/Score.h"

#include <algorithm>
#include <cmath>

namespace {

// A null core gives a null score, and so may a core with no score; callers test for that and
// answer an empty tab or map rather than Undef.
Score* score_of(const corvala_core* core) {
    return core ? score_from(core) : nullptr;
}

// An event without pitches gives an empty tab, not Undef, so an element of the result can always
// be read as a tab. A chord gives one element for each pitch, in the order of the event's own
// list.
Value pitches_of(const Event& e) {
    data_tab_t out;
    out.reserve(e.pitch_list().size());
    for (float p : e.pitch_list())
        out.push_back(FloatValue(static_cast<double>(p)));
    return new_tab(std::move(out));
}

// The beat period in force at event i, seconds per beat; 0 before any tempo change.
double period_at(const Score& s, size_t i) {
    return static_cast<double>(s.GetTempoChange(0, static_cast<long>(i)));
}

// Turns the period into beats per minute: 0.5 seconds per beat gives 120. The test for 0 both
// avoids a division by zero and supplies the default of 60 for events placed before any tempo
// change.
double bpm_at(const Score& s, size_t i) {
    const double p = period_at(s, i);
    return p == 0 ? 60.0 : 60.0 / p;
}

// The first real event at or after `from`; the number of events when none.
size_t first_real_event(const Score& s, double from) {
    // A plain scan from the start of the score. The index found is a position in the full event
    // list, rests included, so callers can go on from it with the same indices.
    const auto& events = s.events();
    for (size_t i = 0; i < events.size(); ++i)
        if (s.isEvent(static_cast<long>(i)) && events[i]->beatcum() >= from) return i;
    return events.size();
}

// Common loop of the three tab functions. `start` picks the index where the scan begins and
// `element` turns each kept event into a value. Both bounds are inclusive: with events at 0, 1, 2
// and 3, from 1 and to 2 keep the events at 1 and 2. Events that isEvent rejects are not filtered
// here; only `start` may skip some at the head.
template <class Element>
Value event_tab(const corvala_core* core, size_t (*start)(const Score&, double), double from,
                double to, Element element) {
    data_tab_t out;
    const Score* s = score_of(core);
    if (!s) return new_tab(std::move(out));
    const auto& events = s->events();
    for (size_t i = start(*s, from); i < events.size(); ++i) {
        const Event& e = *events[i];
        // Stopping at the first event past `to` relies on positions that never decrease along the
        // list; an event placed later in the list but earlier in time would be missed.
        if (e.beatcum() > to) break;
        // Needed when `start` is first_index, which ignores the lower bound; the other two starts
        // already skip the events before `from`.
        if (e.beatcum() < from) continue;
        // Events of zero duration give no element, so an index in the tab is not an event number.
        if (e.beat_duration() > 0) out.push_back(element(*s, i, e));
    }
    return new_tab(std::move(out));
}

// Unlike first_real_event, this accepts events that isEvent rejects, so a rest can open the tab.
size_t first_positioned(const Score& s, double from) {
    const auto& events = s.events();
    for (size_t i = 0; i < events.size(); ++i)
        if (events[i]->beatcum() >= from) return i;
    return events.size();
}
// Both arguments are ignored: the scan starts at the head and event_tab itself applies the lower
// bound.
size_t first_index(const Score&, double) {
    return 0;
}

// The first selected event with a given key wins.
template <class Pair>
Value event_map(const corvala_core* core, double from, double to, bool labelled, Pair pair) {
    // Common loop of the map functions; `pair` builds the key and the value from the score, the
    // index and the event. Unlike event_tab it drops the events that isEvent rejects and keeps
    // those of zero duration.
    map_t out;
    const Score* s = score_of(core);
    if (!s) return new_map(std::move(out));
    const auto& events = s->events();
    // The lower bound is applied only through this starting index; the loop does not compare later
    // events with `from` again, so it too counts on positions in increasing order.
    for (size_t i = first_real_event(*s, from); i < events.size(); ++i) {
        const Event& e = *events[i];
        if (!s->isEvent(static_cast<long>(i)) || e.beatcum() > to) continue;
        // Without this test all unlabelled events would compete for one empty key.
        if (labelled && e.cuename().empty()) continue;
        auto [k, v] = pair(*s, i, e);
        // emplace leaves an entry that is already there untouched: if a label stands at positions
        // 1 and 5, the map keeps what was read at 1.
        out.emplace(std::move(k), std::move(v));
    }
    return new_map(std::move(out));
}

} // namespace

// For the same ordinary bounds this tab and that of make_dur_tab select the same events, so their
// elements match index by index.
Value make_pitch_tab(const corvala_core* core, double from, double to) {
    return event_tab(core, first_positioned, from, to,
                     [](const Score&, size_t, const Event& e) { return pitches_of(e); });
}

// Starts at the head of the score instead of at the first event in range; the result is the same
// because event_tab skips what lies before `from`.
Value make_dur_tab(const corvala_core* core, double from, double to) {
    return event_tab(core, first_index, from, to, [](const Score&, size_t, const Event& e) {
        return Value(FloatValue(e.beat_duration()));
    });
}

// After the first real event, events of every kind count, rests included.
Value make_bpm_tab(const corvala_core* core, double from, double to) {
    // The events ahead of the first real one are left out, so this tab can be shorter than the
    // pitch and duration tabs over the same bounds and need not match them index by index.
    return event_tab(core, first_real_event, from, to, [](const Score& s, size_t i, const Event&) {
        return Value(FloatValue(bpm_at(s, i)));
    });
}

// Maps the event number to its position in beats. Numbers come from the event itself, not from its
// index in the list.
Value make_score_map(const corvala_core* core, double from, double to) {
    return event_map(core, from, to, false, [](const Score&, size_t, const Event& e) {
        return std::pair<Value, Value>(IntValue(e.notenum()), FloatValue(e.beatcum()));
    });
}

// A duration of 0 can appear as a value here, while make_dur_tab drops such events.
Value make_duration_map(const corvala_core* core, double from, double to) {
    return event_map(core, from, to, false, [](const Score&, size_t, const Event& e) {
        return std::pair<Value, Value>(IntValue(e.notenum()), FloatValue(e.beat_duration()));
    });
}

// The values are tempi in beats per minute, 60 when no tempo change precedes the event.
Value make_bpm_map(const corvala_core* core, double from, double to) {
    return event_map(core, from, to, false, [](const Score& s, size_t i, const Event& e) {
        return std::pair<Value, Value>(IntValue(e.notenum()), FloatValue(bpm_at(s, i)));
    });
}

// Only labelled events take part, and a repeated label keeps its first position in range.
Value make_label_pos(const corvala_core* core, double from, double to) {
    return event_map(core, from, to, true, [](const Score&, size_t, const Event& e) {
        return std::pair<Value, Value>(string_value(e.cuename()), FloatValue(e.beatcum()));
    });
}

// A beat period, not a tempo: 1 second per beat before any tempo change.
Value make_label_bpm(const corvala_core* core, double from, double to) {
    // With a period of 0.5 the value here is 0.5, where make_bpm_map gives 120 for the same event.
    // The two defaults, 1 second per beat and 60 beats per minute, stand for the same tempo.
    return event_map(core, from, to, true, [](const Score& s, size_t i, const Event& e) {
        const double p = period_at(s, i);
        return std::pair<Value, Value>(string_value(e.cuename()), FloatValue(p == 0 ? 1.0 : p));
    });
}

Value make_label_duration(const corvala_core* core, double from, double to) {
    return event_map(core, from, to, true, [](const Score&, size_t, const Event& e) {
        return std::pair<Value, Value>(string_value(e.cuename()), FloatValue(e.beat_duration()));
    });
}

// Each value is itself a tab, even when the event has a single pitch.
Value make_label_pitches(const corvala_core* core, double from, double to) {
    return event_map(core, from, to, true, [](const Score&, size_t, const Event& e) {
        return std::pair<Value, Value>(string_value(e.cuename()), pitches_of(e));
    });
}

// ---- the function classes ----

namespace {

// The bounds of the "@make_" functions; false after the report of a bad argument.
bool read_bounds(const _param_t& args, const std::string& name, bool tab, double& from,
                 double& to) {
    // The defaults are set before any check, so a missing argument leaves its bound as it stands
    // here. `tab` changes only the wording of the reports.
    from = -1.0;
    to = 1e9;
    if (args.size() > 2) {
        coll_error(tab ? "Bad arguments number in function call %s (at max 2 args expected, %zu "
                         "provided) [met1]"
                       : "Bad arguments number in function call %s (at max 2 args expected, %zu "
                         "provided) [baf8]",
                   name.c_str(), args.size());
        return false;
    }
    // The second argument is checked before the first, so when both are bad only the second is
    // reported. After a false return the bounds may be partly filled and must not be used.
    if (args.size() == 2) {
        if (!args[1].is_numeric()) {
            coll_error(tab ? "Bad argument type in function %s (got %s expect a numeric) [met1]"
                           : "Bad argument type in function %s (got %s expect a numeric)",
                       name.c_str(), args[1]->kindname());
            return false;
        }
        to = args[1]->get_double();
    }
    if (args.size() >= 1) {
        if (!args[0].is_numeric()) {
            coll_error(tab ? "Bad argument type in function %s (got %s expect a numeric)  [met2]"
                           : "Bad argument type in function %s (got %s expect a numeric)",
                       name.c_str(), args[0]->kindname());
            return false;
        }
        from = args[0]->get_double();
    }
    return true;
}

} // namespace

MakeEventTab::MakeEventTab(ScoreEnvironment* env, const std::string& name, fn_t f)
    : PredefinedFunction(env, name, -1, false), fn(f) {}

// Bad arguments give Undef after the report. A null environment is not an error: it leads to a
// null core and so to an empty tab.
Value MakeEventTab::apply(_param_t& args) const {
    double from, to;
    if (!read_bounds(args, name(), true, from, to)) return Value();
    return fn(env ? env->core() : nullptr, from, to);
}

MakeEventMap::MakeEventMap(ScoreEnvironment* env, const std::string& name, fn_t f)
    : PredefinedFunction(env, name, -1, false), fn(f) {}

// Same path as MakeEventTab::apply, with the map wording of the reports; `fn` is one of the
// functions that answer a map.
Value MakeEventMap::apply(_param_t& args) const {
    double from, to;
    if (!read_bounds(args, name(), false, from, to)) return Value();
    return fn(env ? env->core() : nullptr, from, to);
}

BpmTab::BpmTab(ScoreEnvironment* env) : PredefinedFunction(env, "@score_tempi", 0, false) {}

// Gives one [position, bpm] pair for each tempo change, in the order the score holds them. It
// takes no bounds, and without a score the tab is empty.
Value BpmTab::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    data_tab_t out;
    if (const Score* s = score_of(env ? env->core() : nullptr)) {
        out.reserve(s->tempo_changes().size());
        for (const auto& [position, bpm] : s->tempo_changes())
            out.push_back(new_tab({FloatValue(position), FloatValue(bpm)}));
    }
    return new_tab(std::move(out));
}

OptAttribute::OptAttribute(ScoreEnvironment* env)
    : PredefinedFunction(env, "@optional_attributes", -1, false) {}

namespace {

// A null pointer stands for an attribute that carries no value, and becomes Undef in the result.
Value or_undef(const TaggedValue* v) {
    return v ? Value(*v) : Value();
}

// The tolerance absorbs rounding in computed positions. It is absolute: from 131072 beats up,
// neighbouring doubles lie about 2.9e-11 or more apart, so only exact equality still matches. The
// equality test also covers infinities, whose difference is not a number.
bool at_position(const Event& e, double x) {
    return e.beatcum() == x || std::fabs(e.beatcum() - x) < 2.220446049250313e-11;
}

// Puts the rows in the order of ValueKeyLess, so it does not follow the order in which the score
// visits its attributes.
Value sorted(data_tab_t&& out) {
    std::sort(out.begin(), out.end(), ValueKeyLess());
    return new_tab(std::move(out));
}

} // namespace

// The kind of the first argument and the argument count choose the query. No argument gives
// [position, name, value] rows for the whole score; a name gives [position, value] rows; a name
// and a value give positions; a position gives full rows at that place; a position and a name give
// bare values. Without a score each valid query answers an empty tab, but bad arguments are still
// reported.
Value OptAttribute::apply(_param_t& args) const {
    if (args.size() > 2) {
        coll_error("Bad arguments number in function call %s (at max 2 args expected, %zu "
                   "provided) [met89]",
                   name().c_str(), args.size());
        return Value();
    }
    data_tab_t out;
    Score* s = score_of(env ? env->core() : nullptr);
    if (args.size() == 0) {
        if (s)
            s->optattr_iter([&out](Event* e, const std::string& n, const TaggedValue* v) {
                out.push_back(new_tab({FloatValue(e->beatcum()), string_value(n), or_undef(v)}));
            });
        return sorted(std::move(out));
    }
    const TaggedValue& first = args[0].forget();
    if (is_text(first)) {
        const std::string attribute = first.get_ustring();
        if (args.size() == 1) {
            if (s)
                s->optattr_iter(attribute, [&out](Event* e, const TaggedValue* v) {
                    out.push_back(new_tab({FloatValue(e->beatcum()), or_undef(v)}));
                });
            return sorted(std::move(out));
        }
        const TaggedValue& wanted = args[1].forget();
        // An explicit Undef is passed on as a null pointer, the same form in which the other
        // queries receive an attribute without a value.
        const TaggedValue* match = wanted.is<UndefValue>() ? nullptr : &wanted;
        if (s)
            s->optattr_iter(attribute, match,
                            [&out](Event* e) { out.push_back(FloatValue(e->beatcum())); });
        // Bare positions are returned in visiting order, unlike the rows of the other queries,
        // which are sorted.
        return new_tab(std::move(out));
    }
    if (!first.is_numeric()) {
        coll_error("Bad argument type in function call %s", name().c_str());
        post_on_reporting_objectf("Function %s expects: () or (event_position) or "
                                  "(event_position, attribute_name) or (attribute_name) or "
                                  "(attribute_name, attribute_value)",
                                  name().c_str());
        return Value();
    }
    const double x = first.get_double();
    if (args.size() == 1) {
        if (s)
            s->optattr_iter([&out, x](Event* e, const std::string& n, const TaggedValue* v) {
                // The row carries the event's own position, which may differ from `x` within the
                // tolerance.
                if (at_position(*e, x))
                    out.push_back(
                        new_tab({FloatValue(e->beatcum()), string_value(n), or_undef(v)}));
            });
        return sorted(std::move(out));
    }
    // Here the first argument is known to be numeric, so only a text can follow; a pair of numbers
    // is refused.
    if (!is_text(args[1].forget())) {
        coll_error("Bad argument type in function call %s: expect (numeric, string), got "
                   "(numeric, %s)[met90]",
                   name().c_str(), args[1]->kindname());
        return Value();
    }
    const std::string attribute = args[1]->get_ustring();
    if (s)
        s->optattr_iter(
            [&out, x, &attribute](Event* e, const std::string& n, const TaggedValue* v) {
                // Several events may match at one position; each adds its value, and no match
                // leaves the tab empty.
                if (n == attribute && at_position(*e, x)) out.push_back(or_undef(v));
            });
    return new_tab(std::move(out));
}
