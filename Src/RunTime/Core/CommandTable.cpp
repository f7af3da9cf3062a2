/*
 * Binds command names to calls on the core and checks a caller's arguments before any call is
 * made. The build step registers each name with an argument kind, a remote permission and a small
 * function. On invoke, the name is looked up, then origin, argument count and argument kinds are
 * tested in that order, and the values are sorted into typed lists that the function reads by
 * index. Those functions index without a test of their own, so the kind given at registration must
 * supply every element they read.
 */
#include "RunTime/Core/CommandTable.h"

#include "Base/Error.h"
#include "Exp/Maps/NewInterpolatedMap.h"
#include "RunTime/Core/CorvalaCore.h"

// Gives the exact number of arguments a kind takes, or -1 when any number will do, none included.
// A new kind needs a case here and another in the shape switch of invoke.
int required_nb_args(cmd kind) {
    switch (kind) {
    case cmd_void:
        return 0;
    case cmd_int:
    case cmd_float:
    case cmd_string:
    case cmd_nim:
        return 1;
    case cmd_string_string:
    case cmd_float_int:
    case cmd_int_int:
    case cmd_string_value:
        return 2;
    case cmd_int_int_int:
        return 3;
    case cmd_float_list:
    case cmd_string_list:
        return -1;
    }
    // Reached only by a value that matches none of the cases above.
    CORVALA_INTERNAL_ERROR();
    return -1;
}

const CommandEntry* corvala_command_table::find(const std::string& name) const {
    return find_function(name);
}

// Answers a pointer to the entry inside the table, or null for an unknown name. Names are compared
// whole, so an alias needs an entry of its own.
const internal_function* corvala_command_table::find_function(const std::string& name) const {
    auto it = table_.find(name);
    return it == table_.end() ? nullptr : &it->second;
}

void corvala_command_table::add(const std::string& name, cmd kind, bool remote_allowed,
                                std::function<void(corvala_core&, command_args&)> method) {
    // Creates the entry or reuses the one of that name. Each field is then overwritten, so the
    // last add of a name wins and build can be run again.
    internal_function& f = table_[name];
    f.name = name;
    // Derived from the kind rather than passed in, so the count tested by invoke cannot disagree
    // with the kind.
    f.required_nb_args = required_nb_args(kind);
    f.kind = kind;
    f.remote_allowed = remote_allowed;
    f.method = std::move(method);
}

namespace {
bool number_arg(const Value& v) {
    return v->is_numeric();
}
// Strings and symbols both pass, and invoke reads either one through get_ustring.
bool text_arg(const Value& v) {
    return v->is<StringValue>() || v->is<SymbValue>();
}
} // namespace

// Answers true once the command's function has been called, whatever that function then did. Each
// refusal reports an error and answers false before the function runs, so a refused command has no
// partial effect.
bool corvala_command_table::invoke(corvala_core& core, const std::string& name,
                                   const std::vector<Value>& args, command_origin origin) const {
    // A command works for its object: its reports count against that object alone.
    ReportContextGuard as_object(&core);
    const internal_function* f = find_function(name);
    if (!f) {
        CORVALA_ERROR("%s command is not defined", name.c_str());
        return false;
    }
    // Tested before the arguments, so a remote sender of a local-only command gets this refusal
    // whatever it passed. Other origins are not restricted.
    if (origin == command_origin::remote && !f->remote_allowed) {
        CORVALA_ERROR("%s command may not be run by a remote sender", name.c_str());
        return false;
    }
    // A negative count marks a list and skips the test. The size is cast to a signed type to
    // compare with it. For "midi", two arguments are refused with "requires 3 arguments, 2
    // provided".
    if (f->required_nb_args >= 0 && static_cast<long>(args.size()) != f->required_nb_args) {
        CORVALA_ERROR("%s command requires %d arguments, %ld provided", name.c_str(),
                      f->required_nb_args, static_cast<long>(args.size()));
        return false;
    }
    // Which kind each argument needs: 'n' a number, 's' a text, 'v' anything, 'm' a map.
    std::string shape;
    // Sets one letter per argument. The shape is as long as the count checked above, or as the
    // list itself, which keeps args[i] in range in the loop below.
    switch (f->kind) {
    case cmd_void:
        break;
    case cmd_int:
    case cmd_float:
        shape = "n";
        break;
    case cmd_string:
        shape = "s";
        break;
    case cmd_string_string:
        shape = "ss";
        break;
    case cmd_float_int:
    case cmd_int_int:
        shape = "nn";
        break;
    case cmd_int_int_int:
        shape = "nnn";
        break;
    case cmd_float_list:
        // Three arguments give "nnn". An empty list gives an empty shape, so the command still
        // runs, with no numbers.
        shape.assign(args.size(), 'n');
        break;
    case cmd_string_value:
        shape = "sv";
        break;
    case cmd_string_list:
        shape.assign(args.size(), 's');
        break;
    case cmd_nim:
        shape = "m";
        break;
    }
    command_args call;
    for (size_t i = 0; i < shape.size(); ++i) {
        const Value& v = args[i];
        bool ok = true;
        switch (shape[i]) {
        case 'n':
            ok = number_arg(v);
            if (ok) {
                // A number goes into both lists, so floats[k] and ints[k] come from the same
                // argument and each function picks the form it wants.
                call.floats.push_back(v->get_double());
                call.ints.push_back(v->get_int());
            }
            break;
        case 's':
            ok = text_arg(v);
            // Texts are counted apart from the other kinds: for the shape "sv" the text is
            // strings[0] and the second argument is in value.
            if (ok) call.strings.push_back(v->get_ustring());
            break;
        case 'v':
            // No kind is refused here, so the command itself must cope with whatever value it
            // gets.
            call.value = v;
            break;
        case 'm': {
            const NimValue* nim = v->as<NimValue>();
            // The tests run left to right: the value must be a map value, then hold a map, and
            // only then is its dimension asked for. Commands of this kind can therefore count on a
            // map with at least one dimension.
            ok = nim && nim->val && nim->val->dimension() >= 1;
            if (ok) call.nim = nim->val;
            break;
        }
        }
        // The first bad argument ends the command, and what was gathered so far is dropped. The
        // message counts from one, so a failure at i = 1 is reported as argument 2.
        if (!ok) {
            CORVALA_ERROR("%s command: argument %zu has the wrong kind (%s)", name.c_str(), i + 1,
                          v->kindname());
            return false;
        }
    }
    f->method(core, call);
    return true;
}

// Fills the table. Each line must pair a kind with a function that reads no more than that kind
// gathers: cmd_string fills strings[0] only, cmd_int_int fills elements 0 and 1 of both number
// lists.
void corvala_command_table::build() {
    using C = corvala_core;
    using A = command_args;
    // These two name the remote_allowed flag: local_only entries are refused to a remote sender,
    // and the others are open to every origin.
    const bool local_only = false, any = true;
    // The wrappers take plain function pointers, so the lambdas given to them must capture
    // nothing. The pointer is copied into the returned function, which can therefore outlive this
    // call.
    auto v = [](void (*fn)(C&)) { return [fn](C& c, A&) { fn(c); }; };
    // Reads strings[0], so it fits only kinds whose shape has a text.
    auto s = [](void (*fn)(C&, const std::string&)) {
        return [fn](C& c, A& a) { fn(c, a.strings[0]); };
    };
    // Hands on the integer reading of the first number, while the next wrapper hands on the
    // double.
    auto i = [](void (*fn)(C&, long)) {
        return [fn](C& c, A& a) { fn(c, static_cast<long>(a.ints[0])); };
    };
    auto d = [](void (*fn)(C&, double)) { return [fn](C& c, A& a) { fn(c, a.floats[0]); }; };

    add("filewatchset", cmd_string, local_only,
        s([](C& c, const std::string& x) { c.corvala_filewatcher_start(x); }));
    add("version", cmd_int, any, i([](C& c, long x) { c.corvala_version(static_cast<int>(x)); }));
    // "score" and "read" are two names for the same call; a change to one should be made to the
    // other.
    add("score", cmd_string, local_only, s([](C& c, const std::string& x) { c.ScoreParsing(x); }));
    add("read", cmd_string, local_only, s([](C& c, const std::string& x) { c.ScoreParsing(x); }));
    add("preload", cmd_string_string, local_only,
        [](C& c, A& a) { c.preloadScore(a.strings[0], a.strings[1]); });
    add("clear", cmd_void, any, v([](C& c) { c.clearScore(); }));
    // Takes any number of texts, in the order given. A single argument that is not a text refuses
    // the whole command.
    add("compil", cmd_string_list, local_only, [](C& c, A& a) { c.corvala_compil(a.strings); });
    // Needs exactly one text, so a bare "start" is refused by the count test.
    add("start", cmd_string, any, s([](C& c, const std::string& x) { c.corvala_start(x); }));
    add("stop", cmd_void, any, v([](C& c) { c.corvala_stop_with_message(); }));
    add("printscore", cmd_void, any, v([](C& c) { c.corvala_printscore(); }));
    add("printfwd", cmd_void, any, v([](C& c) { c.corvala_printfwd(); }));
    add("bachscore", cmd_string, any,
        s([](C& c, const std::string& x) { c.corvala_bachscore(x); }));
    add("trace_mode_change", cmd_int, any, i([](C& c, long x) { c.corvala_trace_mode_change(x); }));
    add("verbose()", cmd_int, any, i([](C& c, long x) { c.corvala_verbose(x); }));
    add("variance", cmd_float, any, d([](C& c, double x) { c.corvala_variance(x); }));
    add("analysis", cmd_int_int, any, [](C& c, A& a) {
        c.corvala_analysisParameters(static_cast<long>(a.ints[0]), static_cast<long>(a.ints[1]));
    });
    add("actions", cmd_string, any,
        s([](C& c, const std::string& x) { c.corvala_actionsOnOff(x); }));
    // Calls a hook whose base body is empty, so what comes out depends on the class that overrides
    // it.
    add("getlabels", cmd_void, any, v([](C& c) { c.corvala_getcues(); }));
    // Does the same as "startfromlabel", not as "gotolabel", which has a method of its own.
    add("gotocue", cmd_string, any,
        s([](C& c, const std::string& x) { c.corvala_startfromlabel(x); }));
    add("visitlabel", cmd_string, any,
        s([](C& c, const std::string& x) { c.corvala_visitlabel(x); }));
    add("visitbeat", cmd_float, any, d([](C& c, double x) { c.corvala_visitbeat(x); }));
    add("resetfromlabel", cmd_string, any,
        s([](C& c, const std::string& x) { c.corvala_resetfromlabel(x); }));
    add("resetfrombeat", cmd_float, any, d([](C& c, double x) { c.corvala_resetfrombeat(x); }));
    add("gotolabel", cmd_string, any,
        s([](C& c, const std::string& x) { c.corvala_gotolabel(x); }));
    add("gotobeat", cmd_float, any, d([](C& c, double x) { c.corvala_gotobeat(x); }));
    add("scrubtolabel", cmd_string, any,
        s([](C& c, const std::string& x) { c.corvala_scrubtolabel(x); }));
    add("scrubtobeat", cmd_float, any, d([](C& c, double x) { c.corvala_scrubtobeat(x); }));
    // "jumptocue" and "jumptolabel" both do what "scrubtolabel" does, while "jump" further down
    // calls a different method.
    add("jumptocue", cmd_string, any,
        s([](C& c, const std::string& x) { c.corvala_scrubtolabel(x); }));
    add("jumptolabel", cmd_string, any,
        s([](C& c, const std::string& x) { c.corvala_scrubtolabel(x); }));
    add("startfromlabel", cmd_string, any,
        s([](C& c, const std::string& x) { c.corvala_startfromlabel(x); }));
    add("startfrombeat", cmd_float, any, d([](C& c, double x) { c.corvala_startfrombeat(x); }));
    add("nextevent", cmd_void, any, v([](C& c) { c.corvala_nextEvent(); }));
    add("nexteventwithsil", cmd_void, any, v([](C& c) { c.corvala_nextEvent_with_sil(); }));
    add("jump", cmd_string, any,
        s([](C& c, const std::string& x) { c.corvala_DynamicJumpToCue(x); }));
    add("nextfwd", cmd_void, any, v([](C& c) { c.corvala_nextFWD(); }));
    // A second name for "nextfwd".
    add("nextaction", cmd_void, any, v([](C& c) { c.corvala_nextFWD(); }));
    add("nextlabel", cmd_void, any, v([](C& c) { c.corvala_nextlabel(); }));
    add("nextlabeltempo", cmd_void, any, v([](C& c) { c.next_label_with_tempo_update(); }));
    add("before_nextlabel", cmd_void, any, v([](C& c) { c.corvala_beforenextlabel(); }));
    add("previouslabel", cmd_void, any, v([](C& c) { c.corvala_previouslabel(); }));
    add("previousevent", cmd_void, any, v([](C& c) { c.corvala_previousEvent(); }));
    add("preventzigzag", cmd_string, any,
        s([](C& c, const std::string& x) { c.corvala_ForwardOnly(x); }));
    add("sight_playing", cmd_int, any, i([](C& c, long x) { c.inference_sight_playing(x); }));
    add("bypass_temporeset", cmd_string, any,
        s([](C& c, const std::string& x) { c.corvala_BypassTempoReset(x); }));
    add("temposmoothness", cmd_float, any, d([](C& c, double x) { c.tempo_smoothness(x); }));
    add("tempo_alpha", cmd_float, any, d([](C& c, double x) { c.tempo_alpha(x); }));
    add("gamma", cmd_float, any, d([](C& c, double x) { c.gamma_set(x); }));
    add("tune", cmd_float, any, d([](C& c, double x) { c.tuning_set(x); }));
    add("calibrate", cmd_int, any, i([](C& c, long x) { c.calibrate_set_internal(x); }));
    add("nofharm", cmd_int, any, i([](C& c, long x) { c.nofharm_set(x); }));
    add("tempo", cmd_float, any, d([](C& c, double x) { c.tempo_inputset(x); }));
    add("tempo_estimation", cmd_int, any, i([](C& c, long x) { c.tempo_estimation(x); }));
    add("tempo_limitation", cmd_int, any, i([](C& c, long x) { c.tempo_limitation(x); }));
    add("tempo_coef", cmd_float, any, d([](C& c, double x) { c.tempo_coef_inputset(x); }));
    add("calibration_mode", cmd_int, any, i([](C& c, long x) { c.calibration_mode(x); }));
    add("pedal", cmd_int, any, i([](C& c, long x) { c.pedal_set(x); }));
    add("pedalcoeff", cmd_float, any, d([](C& c, double x) { c.pedalcoeff_set(x); }));
    add("pedaltime", cmd_float, any, d([](C& c, double x) { c.pedaltime_set(x); }));
    add("play", cmd_void, any, v([](C& c) { c.corvala_play(); }));
    // "playfrom" and "playto" are short names for "playfromlabel" and "playtolabel". The beat
    // variants are separate because they take a number.
    add("playfrom", cmd_string, any,
        s([](C& c, const std::string& x) { c.corvala_playfromlabel(x); }));
    add("playto", cmd_string, any, s([](C& c, const std::string& x) { c.corvala_playtolabel(x); }));
    add("playfromlabel", cmd_string, any,
        s([](C& c, const std::string& x) { c.corvala_playfromlabel(x); }));
    add("playtolabel", cmd_string, any,
        s([](C& c, const std::string& x) { c.corvala_playtolabel(x); }));
    add("playtobeat", cmd_float, any, d([](C& c, double x) { c.corvala_playtobeat(x); }));
    add("playfrombeat", cmd_float, any, d([](C& c, double x) { c.corvala_playfrombeat(x); }));
    // The name must be a text, but the value is passed on with its kind untested.
    add("setvar", cmd_string_value, local_only,
        [](C& c, A& a) { c.set_user_variables(a.strings[0], a.value); });
    add("suivi", cmd_int, any, i([](C& c, long x) { c.corvala_suivi(x); }));
    // Gets the whole list as doubles, possibly empty. One argument that is not a number refuses it
    // all.
    add("harmlist", cmd_float_list, any, [](C& c, A& a) { c.harmlist_set(a.floats); });
    add("info", cmd_void, any, v([](C& c) { c.corvala_info(); }));
    add("static_analysis", cmd_void, any, v([](C& c) { c.corvala_static_analysis(); }));
    add("killall", cmd_void, any, v([](C& c) { c.Killall(); }));
    add("killall_and_osc", cmd_void, any, v([](C& c) { c.Killall_and_osc(); }));
    add("obsexp", cmd_float, any, d([](C& c, double x) { c.KLexp_set(x); }));
    add("normin", cmd_float, any, d([](C& c, double x) { c.Ntmin_set(x); }));
    add("piano", cmd_int, any, i([](C& c, long x) { c.PianoMode(x); }));
    add("decodewindow", cmd_int, any, i([](C& c, long x) { c.inference_decode_window_length(x); }));
    add("playstring", cmd_string, local_only,
        s([](C& c, const std::string& x) { c.playstring(x); }));
    add("playstring_append", cmd_string, any,
        s([](C& c, const std::string& x) { c.playstring_append(x); }));
    add("get_current_score", cmd_void, any, v([](C& c) { c.send_current_score(); }));
    add("mute", cmd_string, any, s([](C& c, const std::string& x) { c.set_mute_track(x); }));
    add("unmute", cmd_string, any, s([](C& c, const std::string& x) { c.unset_mute_track(x); }));
    add("get_patch_receivers", cmd_void, any, v([](C& c) { c.corvala_get_patch_receivers(); }));
    add("add_completion_string", cmd_string, any,
        s([](C& c, const std::string& x) { c.corvala_add_completion_string(x); }));
    add("vist_trace", cmd_int, any, i([](C& c, long x) { c.vist_trace(x); }));
    add("updatepos", cmd_float, any, d([](C& c, double x) { c.corvala_update_position(x); }));
    add("midi", cmd_int_int_int, any, [](C& c, A& a) {
        c.corvala_send_midi(static_cast<long>(a.ints[0]), static_cast<long>(a.ints[1]),
                            static_cast<long>(a.ints[2]));
    });
    // The second number is ints[1], not ints[0], because the first one was put in both lists. With
    // 1.5 and 2 the call gets floats[0] = 1.5 and ints[1] = 2.
    add("audioscrub", cmd_float_int, any,
        [](C& c, A& a) { c.corvala_send_timestretch(a.floats[0], static_cast<long>(a.ints[1])); });
    // The map has passed the test in invoke, so it is present and has at least one dimension.
    add("musician_tempo", cmd_nim, any, [](C& c, A& a) { c.set_musician_bpm(a.nim); });
    // The counterpart without a map: it takes no argument, and passing one is refused.
    add("reset_musician_tempo", cmd_void, any,
        v([](C& c) { c.set_musician_bpm_sim_from_score_bpm(); }));
    add("musician_tempo_from_markers", cmd_nim, any,
        [](C& c, A& a) { c.set_musician_bpm_from_markers(a.nim); });
    // The road to the score's tempo marks with a recorded accompaniment's tempo at each
    // "newtempo" mark: the markers, as for "musician_tempo_from_markers".
    add("musician_tempo_from_accompaniment", cmd_nim, any,
        [](C& c, A& a) { c.set_musician_bpm_sim_from_score_and_accompaniment(a.nim); });
    // This and "message" call the host's hooks directly; their base bodies do nothing.
    add("pulse", cmd_float, any, d([](C& c, double x) { c.corvala_pulse(x); }));
    add("message", cmd_string, any,
        s([](C& c, const std::string& x) { c.corvala_action_out_message(x); }));
    add("vistrelwidth_set", cmd_int, any, i([](C& c, long x) { c.vistrelwidth_set(x); }));
    add("vistrelheight_set", cmd_int, any, i([](C& c, long x) { c.vistrelheight_set(x); }));
    // Both numbers are read from the integer list, in the order they were given.
    add("vistrelxy_set", cmd_int_int, any, [](C& c, A& a) {
        c.vistrelxy_set(static_cast<long>(a.ints[0]), static_cast<long>(a.ints[1]));
    });
}
