/*
 * Binds the corvala~ external to the Max host: it registers the class with its messages and
 * attributes, and turns host calls into calls on the C++ core held in x->obj. ext_main builds the
 * class once, corvala_new makes the core with its inlets and outlets, and corvala_free releases
 * clocks, watchers and core in a fixed order. Handlers mostly go through with(), which skips an
 * object without a core and reports exceptions; the audio routine reads the core directly.
 * Attribute values live in the t_corvala struct, and setters pass them on to the core or the
 * editor's OSC link. A settled file change is noticed on a clock tick and reloaded on the main
 * thread.
 */
#include "Base/Error.h"
#include "Listening/ListeningInterface.h"
#include "Listening/TempoOscillator.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "RunTime/Execution/ExecutionScope.h"
#include "RunTime/Osc/OscEditorLink.h"
#include "RunTime/Osc/OscManager.h"
#include "Targets/Max/Corvala_Max.h"
#include "Targets/Max/corvala_max.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>

namespace {

// Set as the last step of ext_main and null until then. It doubles as the once-only flag there,
// and corvala_new refuses to create an object while it is null.
t_class* corvala_class = nullptr;

// Every handler enters the object's work the same way: its core becomes the thread's
// report context, and nothing escapes into the host.
template <typename F>
void with(t_corvala* x, F&& body) {
    // A missing core is an ordinary state, not an error: x->obj is null early in corvala_new and
    // again in corvala_free from just before the core is deleted. A handler called then does
    // nothing and prints nothing.
    if (!x || !x->obj) return;
    // Declared outside the try block so that it is still in force in the catch branches, and the
    // errors raised there are reported for this object too.
    ExecutionScope scope(x->obj);
    try {
        body(*x->obj);
    } catch (const std::exception& e) {
        CORVALA_ERROR("%s - %s", x->obj->thisName(), e.what());
    } catch (...) {
        CORVALA_ERROR("%s - unexpected failure", x->obj->thisName());
    }
}

// Gives an empty string for a null symbol or a null name, because building a std::string from a
// null pointer is undefined.
std::string text_of(t_symbol* s) {
    return s && s->s_name ? s->s_name : "";
}

// ---- signal and list input ----

void inlet_obs(t_corvala* x, std::vector<float>& obs) {
    // The host keeps the inlet number for the message being handled, so it is asked for here,
    // within that message. Int, float and list input all meet in this function, each with its
    // numbers already in obs.
    long inlet = proxy_getinlet(&x->header.z_ob);
    with(x, [&](corvala& o) { o.CbMethodResort(static_cast<int>(inlet), obs); });
}

// Turns a list into one vector, so that its elements reach the core in a single call. Ints and
// floats may be mixed: the list 60 0.5 gives {60.0, 0.5}. An empty list is passed on as an empty
// vector.
void inlet_proxy_list(t_corvala* x, t_symbol*, long argc, t_atom* argv) {
    std::vector<float> obs;
    for (long i = 0; i < argc; ++i) {
        if (argv[i].a_type == A_FLOAT) {
            obs.push_back(static_cast<float>(argv[i].a_w.w_float));
        } else if (argv[i].a_type == A_LONG) {
            obs.push_back(static_cast<float>(argv[i].a_w.w_long));
        } else {
            // One bad element rejects the whole list: for 60 foo 64 the error names element 1,
            // counted from zero, and the core gets nothing, not even the 60. with() is entered
            // here just to give the error its object.
            with(x, [&](corvala&) {
                CORVALA_ERROR("Non-numeric type on element %li not supported for multi-inlet "
                              "recognition!",
                              i);
            });
            return;
        }
    }
    inlet_obs(x, obs);
}

void inlet_proxy_int(t_corvala* x, long n) {
    std::vector<float> obs{static_cast<float>(n)};
    inlet_obs(x, obs);
}

void inlet_proxy_float(t_corvala* x, double f) {
    std::vector<float> obs{static_cast<float>(f)};
    inlet_obs(x, obs);
}

void corvala_dsp(t_corvala* x, void*, short*) {
    // Reports and does nothing more; the signal chain is set up by corvala_dsp64, the handler of
    // the 64-bit message.
    with(x, [](corvala&) {
        CORVALA_INTERNAL_ERROR();
        std::cerr << "Faust DSP extension must be worked out in 32bits mode" << std::endl;
    });
}

// ---- help texts, double-click, file changes ----

void corvala_assist(t_corvala* x, void*, long kind, long index, char* text) {
    if (!x || !x->obj || !text) return;
    // The host passes 1 for an inlet and 2 for an outlet. With another kind the caller's text is
    // left untouched.
    std::map<int, std::string>* texts = kind == 1   ? &x->obj->inlet_help
                                        : kind == 2 ? &x->obj->outlet_help
                                                    : nullptr;
    if (!texts) return;
    // operator[] adds an empty entry for an index that has no help, so the hover text is blank in
    // that case and the lookup cannot fail.
    const std::string& t = (*texts)[static_cast<int>(index)];
    // At most 511 bytes are copied, so that text and terminator fit in 512: a help text of 600
    // bytes is cut to 511 and text[511] gets the zero. memcpy adds no terminator of its own.
    std::size_t n = std::min<std::size_t>(t.size(), 511);
    std::memcpy(text, t.data(), n);
    text[n] = '\0';
}

// Brings the editor up in steps that rely on each other: create a link if there is none, move it
// to localhost, switch it on, then ask the core to open the editor. A step whose condition already
// holds is skipped.
void corvala_dblclick(t_corvala* x) {
    with(x, [&](corvala& o) {
        OscManager* m = o.osc_manager();
        const t_atom_long in = x->IncomingOscPort;
        const t_atom_long out = atom_getlong(&x->vistrelconf[1]);
        // init_vistrel takes the receive port before the remote port, whereas corvala_vistrelOnOff
        // takes the remote port first. Both are plain ints, so swapped arguments would compile
        // without a word.
        if (m && m->links().empty())
            m->init_vistrel("localhost", static_cast<int>(in), static_cast<int>(out));
        // Null both when the core has no OSC manager and when the list is still empty after the
        // attempt to create a link.
        OscVistCom* link = m && !m->links().empty() ? m->links().front() : nullptr;
        if (!link) {
            CORVALA_ERROR("double click: cannot initiate communication for Vistrel: in=%ld, "
                          "out=%lld",
                          static_cast<long>(in), static_cast<long long>(out));
            return;
        }
        if (link->remote_host != "localhost") {
            CORVALA_ERROR("Changing pre-defined Vistrel host \"%s\" to localhost.",
                          link->remote_host.c_str());
            // The first argument may be a host name as well as "on" or "off". The link's own ports
            // are kept, and the front link is fetched again afterwards because the call may have
            // put another one in its place.
            o.corvala_vistrelOnOff("localhost", link->remote_port, link->input_port);
            link = m->links().front();
        }
        if (!link->enabled()) {
            o.corvala_vistrelOnOff("on", 6789, 5678);
            link = m->links().front();
            post_on_reporting_objectf("Vistrel is ON with remote host: %s, remote port: %d, "
                                      "receive port %d .",
                                      link->remote_host.c_str(), link->remote_port,
                                      link->input_port);
            // The link was switched on without going through incomingosc_set, so the field is
            // updated by hand; otherwise the attribute would still show the listener as off.
            x->incomingosc = 1;
        }
        long r = o.corvala_vistrelOpenClose(1);
        // Any non-zero result stops sending on this link, as the editor did not open. The value
        // 1000 is singled out below only to give a more exact message.
        if (r != 0) link->send_enabled = false;
        if (r == 1000)
            CORVALA_ERROR("Vistrel is not in path. Make sure the App is next to your Corvala "
                          "object. Unable to open.");
        else if (r != 0)
            CORVALA_ERROR("Error openning Vistrel.");
    });
}

void corvala_filechanged(t_corvala* x, char* name, short path) {
    // The host names a file by its name and a path id. The string is filled only when the two
    // resolve to an absolute path, for which path_toabsolutesystempath returns zero. Otherwise the
    // core is still told, with an empty string, so file_changed must accept one.
    std::string changed;
    if (name && *name) {
        std::vector<char> full(static_cast<size_t>(MAX_PATH_CHARS), '\0');
        if (path_toabsolutesystempath(path, name, full.data()) == 0) changed = full.data();
    }
    with(x, [&](corvala& o) { o.file_changed(changed); });
}

void corvala_reload_deferred(t_corvala* x, t_symbol*, long, t_atom*) {
    // The queue calls this some time after the tick that asked for it, so with() looks at the core
    // again at that moment.
    with(x, [](corvala& o) { o.ReloadScore(); });
}

void corvala_settletask(t_corvala* x) {
    // Becomes true only when settle_tick says so. A tick that throws is reported by with(), leaves
    // this false and queues no reload.
    bool settled = false;
    with(x, [&](corvala& o) { settled = o.settle_tick(); });
    // Parsing is main-thread work: the clock thread must not stall on it.
    if (settled) defer_low(x, corvala_reload_deferred, nullptr, 0, nullptr);
}

// ---- attributes ----

t_max_err get_one(long* argc, t_atom** argv, t_atom value) {
    // If the caller brings no atom, atom_alloc provides one and sets the count; otherwise the
    // caller's own atom is filled. A failed allocation is the only error a getter reports.
    char alloc;
    if (atom_alloc(argc, argv, &alloc)) return MAX_ERR_GENERIC;
    **argv = value;
    return MAX_ERR_NONE;
}

t_max_err get_two(long* argc, t_atom** argv, t_atom a, t_atom b) {
    char alloc;
    // Two-value counterpart of get_one, used for the window and hop, the host and port, and the X
    // and Y position.
    if (atom_alloc_array(2, argc, argv, &alloc)) return MAX_ERR_GENERIC;
    (*argv)[0] = a;
    (*argv)[1] = b;
    *argc = 2;
    return MAX_ERR_NONE;
}

t_atom long_atom(t_atom_long n) {
    return host_atom::make_long(n);
}

t_max_err suivi_get(t_corvala* x, void*, long* ac, t_atom** av) {
    return get_one(ac, av, long_atom(x->suivi));
}
t_max_err suivi_set(t_corvala* x, void*, long ac, t_atom* av) {
    // The on/off style setters share this test: a missing or negative value is ignored and the old
    // one stays, yet MAX_ERR_NONE is returned, so the host sees no failure. atom_getlong truncates
    // a float, so 1.9 is taken as 1.
    if (ac <= 0 || !av || atom_getlong(av) < 0) return MAX_ERR_NONE;
    // The field is written before the core is called, so the getter is right even while there is
    // no core.
    x->suivi = static_cast<char>(atom_getlong(av));
    with(x, [&](corvala& o) { o.corvala_suivi(x->suivi); });
    return MAX_ERR_NONE;
}

t_max_err scorecompiler_get(t_corvala* x, void*, long* ac, t_atom** av) {
    return get_one(ac, av, long_atom(x->scorecompiler));
}
t_max_err scorecompiler_set(t_corvala* x, void*, long ac, t_atom* av) {
    if (ac <= 0 || !av || atom_getlong(av) < 0) return MAX_ERR_NONE;
    x->scorecompiler = static_cast<char>(atom_getlong(av) != 0);
    // The permission that counts sits in the core's global environment, which may be absent; the
    // value is then kept in the field alone. Any non-zero number has become 1 by now, whereas
    // suivi_set keeps the number it was given.
    if (x->obj)
        if (GlobalEnvironment* env = x->obj->global_environment())
            env->score_may_name_compiler = x->scorecompiler != 0;
    return MAX_ERR_NONE;
}

t_max_err scoreplotter_get(t_corvala* x, void*, long* ac, t_atom** av) {
    return get_one(ac, av, long_atom(x->scoreplotter));
}
t_max_err scoreplotter_set(t_corvala* x, void*, long ac, t_atom* av) {
    if (ac <= 0 || !av || atom_getlong(av) < 0) return MAX_ERR_NONE;
    x->scoreplotter = static_cast<char>(atom_getlong(av) != 0);
    // Same path as in scorecompiler_set but with a flag of its own, so a patch can allow the
    // plotting program without allowing the compiler, or the reverse.
    if (x->obj)
        if (GlobalEnvironment* env = x->obj->global_environment())
            env->score_may_name_plotter = x->scoreplotter != 0;
    return MAX_ERR_NONE;
}

t_max_err autowatch_get(t_corvala* x, void*, long* ac, t_atom** av) {
    return get_one(ac, av, long_atom(x->autowatch));
}
t_max_err autowatch_set(t_corvala* x, void*, long ac, t_atom* av) {
    if (ac <= 0 || !av || atom_getlong(av) < 0) return MAX_ERR_NONE;
    x->autowatch = static_cast<char>(atom_getlong(av));
    // Off stops watching: a watcher left running would reload a score the user asked
    // not to follow.
    if (x->file_watcher) {
        if (x->autowatch)
            filewatcher_start(x->file_watcher);
        else
            filewatcher_stop(x->file_watcher);
        // Files included by the score follow the same switch as the main file. As this sits inside
        // the watcher test, an object without a main watcher changes only its field.
        if (x->obj) x->obj->set_included_watching(x->autowatch != 0);
    }
    return MAX_ERR_NONE;
}

t_max_err analysis_get(t_corvala* x, void*, long* ac, t_atom** av) {
    // The core's numbers are the ones in force, so they are shown while it exists; x->analysis is
    // the copy that stands in when it does not.
    return get_two(ac, av, long_atom(x->obj ? x->obj->analysis_window : x->analysis[0]),
                   long_atom(x->obj ? x->obj->analysis_hop : x->analysis[1]));
}
t_max_err analysis_set(t_corvala* x, void*, long ac, t_atom* av) {
    if (ac <= 0 || !av) return MAX_ERR_NONE;
    with(x, [&](corvala& o) {
        // The atoms go to the core as they came, and the fields are copied back from it
        // afterwards, so x->analysis shows what took effect and not merely what was asked for. If
        // the call throws, the copy is skipped and the earlier pair stays.
        o.corvala_analysisParameters(static_cast<int>(ac), av);
        x->analysis[0] = o.analysis_window;
        x->analysis[1] = o.analysis_hop;
    });
    return MAX_ERR_NONE;
}

t_max_err tune_get(t_corvala* x, void*, long* ac, t_atom** av) {
    return get_one(ac, av, host_atom::make_float(x->tune));
}
t_max_err tune_set(t_corvala* x, void*, long ac, t_atom* av) {
    if (ac <= 0 || !av) return MAX_ERR_NONE;
    // A tuning keeps its fraction: 442.7 Hz is not 442 Hz.
    double hz = atom_getfloat(av);
    // Written as !(hz > 0.0) so that NaN is refused together with zero and negative values;
    // infinity is caught by isfinite. An unchanged tuning returns here and spares the core the
    // work.
    if (!(hz > 0.0) || !std::isfinite(hz) || hz == x->tune) return MAX_ERR_NONE;
    x->tune = hz;
    with(x, [&](corvala& o) {
        o.tuning_set(hz);
        // The aligner may be absent, and it takes a float, while the field and tuning_set get the
        // full double.
        if (AbstractCorvAlign* a = o.aligner()) a->set_tune(static_cast<float>(hz));
    });
    return MAX_ERR_NONE;
}

t_max_err switch_get(char field, long* ac, t_atom** av) {
    return get_one(ac, av, long_atom(field));
}

t_max_err Warning_get(t_corvala* x, void*, long* ac, t_atom** av) {
    return switch_get(x->Warning, ac, av);
}
t_max_err Warning_set(t_corvala* x, void*, long ac, t_atom* av) {
    // Stores the switch and calls nothing, unlike the setters that pass their value on to the
    // core.
    if (ac > 0 && av && atom_getlong(av) >= 0) x->Warning = static_cast<char>(atom_getlong(av));
    return MAX_ERR_NONE;
}

// The editor-link attributes keep their values, so that a saved patch restores them, and
// act on the link at once.
t_max_err vistrelcomm_get(t_corvala* x, void*, long* ac, t_atom** av) {
    return switch_get(x->vistrelcomm, ac, av);
}
t_max_err vistrelcomm_set(t_corvala* x, void*, long ac, t_atom* av) {
    if (ac <= 0 || !av || atom_getlong(av) < 0) return MAX_ERR_NONE;
    x->vistrelcomm = static_cast<char>(atom_getlong(av));
    // Zero counts as not configured, and gaps are filled before the link is switched: 5678 for
    // receiving, 6789 for the remote side. A remote port of zero replaces the host with localhost
    // as well, since host and port are kept as a pair.
    if (x->IncomingOscPort == 0) x->IncomingOscPort = 5678;
    if (atom_getlong(&x->vistrelconf[1]) == 0) {
        x->vistrelconf[0] = host_atom::make_sym("localhost");
        x->vistrelconf[1] = long_atom(6789);
    }
    const int remote = static_cast<int>(atom_getlong(&x->vistrelconf[1]));
    const int receive = static_cast<int>(x->IncomingOscPort);
    with(x, [&](corvala& o) {
        o.corvala_vistrelOnOff(x->vistrelcomm ? "on" : "off", remote, receive);
    });
    return MAX_ERR_NONE;
}

t_max_err vistrelremote_get(t_corvala* x, void*, long* ac, t_atom** av) {
    return switch_get(x->vistrelremote, ac, av);
}
t_max_err vistrelremote_set(t_corvala* x, void*, long ac, t_atom* av) {
    if (ac <= 0 || !av || atom_getlong(av) < 0) return MAX_ERR_NONE;
    x->vistrelremote = static_cast<char>(atom_getlong(av) != 0);
    // Takes effect when the link is next switched on.
    with(x, [&](corvala& o) { o.editor_allow_remote(x->vistrelremote != 0); });
    return MAX_ERR_NONE;
}

t_max_err vistrelconf_get(t_corvala* x, void*, long* ac, t_atom** av) {
    // The type test guards the atom's union: reading w_sym from an atom that holds a number would
    // take that number for a pointer. An empty symbol is handed out instead.
    t_atom host = x->vistrelconf[0].a_type == A_SYM ? x->vistrelconf[0] : host_atom::make_sym("");
    return get_two(ac, av, host, long_atom(atom_getlong(&x->vistrelconf[1])));
}
t_max_err vistrelconf_set(t_corvala* x, void*, long ac, t_atom* av) {
    if (ac <= 0 || !av) return MAX_ERR_NONE;
    // This attribute and the vistrel message end in the same core call, which gets the atoms and
    // their count unaltered. The field itself is not written here.
    with(x, [&](corvala& o) { o.corvala_vistrelSetup(static_cast<int>(ac), av); });
    return MAX_ERR_NONE;
}

t_max_err IncomingOscPort_get(t_corvala* x, void*, long* ac, t_atom** av) {
    return get_one(ac, av, long_atom(x->IncomingOscPort));
}
// Without a link, one is made for the configured host and remote port and this receive
// port; a link on another receive port is replaced, and kept running when it was.
OscVistCom* editor_link_for_port(t_corvala* x, corvala& o, t_atom_long port) {
    OscManager* m = o.osc_manager();
    if (!m) return nullptr;
    // Held until the function returns, so that no other holder of this lock can change the list
    // between the test for emptiness, the port change and the restart.
    OscLockHold hold(*m);
    const std::string host = x->vistrelconf[0].a_type == A_SYM
                                 ? std::string(x->vistrelconf[0].a_w.w_sym->s_name)
                                 : OscManager::default_host;
    const int remote = static_cast<int>(atom_getlong(&x->vistrelconf[1]));
    if (m->links().empty()) {
        m->init_vistrel(host, static_cast<int>(port), remote);
        // init_vistrel can leave the list empty, so it is tested again, and callers must be ready
        // for null. A link made here is not enabled; that is left to the caller.
        return m->links().empty() ? nullptr : m->links().front();
    }
    OscVistCom* link = m->links().front();
    // The replacement may take the old link's address: what changes is told by the port.
    const bool restart = link->enabled() && link->input_port != port;
    OscVistCom* moved = link->inputport_set(static_cast<int>(port));
    if (restart) m->enable_link(moved);
    return moved;
}

t_max_err IncomingOscPort_set(t_corvala* x, void*, long ac, t_atom* av) {
    // Zero is refused here, though the switches accept it, because vistrelcomm_set and
    // incomingosc_set read a zero port as one that is not set.
    if (ac <= 0 || !av || atom_getlong(av) <= 0) return MAX_ERR_NONE;
    x->IncomingOscPort = atom_getlong(av);
    with(x, [&](corvala& o) { editor_link_for_port(x, o, x->IncomingOscPort); });
    return MAX_ERR_NONE;
}

t_max_err incomingosc_get(t_corvala* x, void*, long* ac, t_atom** av) {
    return switch_get(x->incomingosc, ac, av);
}
t_max_err incomingosc_set(t_corvala* x, void*, long ac, t_atom* av) {
    if (ac <= 0 || !av || atom_getlong(av) < 0) return MAX_ERR_NONE;
    x->incomingosc = static_cast<char>(atom_getlong(av));
    with(x, [&](corvala& o) {
        OscManager* m = o.osc_manager();
        if (!m) return;
        if (x->incomingosc == 0) {
            // Taken by hand for stopping only; the starting path below gets the same lock inside
            // editor_link_for_port.
            OscLockHold hold(*m);
            if (m->links().empty()) {
                post_on_reporting_object("no OSC Listener to stop!");
                return;
            }
            m->disable_link(m->links().front());
            post_on_reporting_object("OSC Listener Stopped!");
            return;
        }
        // The fallback is used for this start alone and is not written back, so the attribute goes
        // on showing what was configured.
        const t_atom_long port = x->IncomingOscPort > 0 ? x->IncomingOscPort : 5678;
        OscVistCom* link = editor_link_for_port(x, o, port);
        // Without a link, or when enable_link returns false, the function ends with no success
        // message. The port printed below is read from the link, so it names the one actually in
        // use.
        if (!link || !m->enable_link(link)) return;
        post_on_reporting_objectf("Listening command on OSC port %d", link->input_port);
    });
    return MAX_ERR_NONE;
}

t_max_err vistrelpanel_get(t_corvala* x, void*, long* ac, t_atom** av) {
    return switch_get(x->vistrelpanel, ac, av);
}
t_max_err vistrelpanel_set(t_corvala* x, void*, long ac, t_atom* av) {
    if (ac > 0 && av && atom_getlong(av) >= 0) {
        // The field changes first, so the choice is kept even if there is no core to send the
        // message.
        x->vistrelpanel = static_cast<char>(atom_getlong(av));
        with(x, [&](corvala& o) {
            o.send_vist_mess(x->vistrelpanel ? "showtoppanel" : "hidetoppanel", std::string());
        });
    }
    return MAX_ERR_NONE;
}

t_max_err vistrelpos_get(t_corvala* x, void*, long* ac, t_atom** av) {
    return get_two(ac, av, long_atom(x->vistrelpos[0]), long_atom(x->vistrelpos[1]));
}
t_max_err vistrelpos_set(t_corvala* x, void*, long ac, t_atom* av) {
    // A position needs both coordinates: one value alone must not read a missing atom.
    if (ac < 2 || !av) return MAX_ERR_NONE;
    // Negative coordinates are accepted, whereas width and height below must be greater than zero.
    x->vistrelpos[0] = atom_getlong(&av[0]);
    x->vistrelpos[1] = atom_getlong(&av[1]);
    with(x, [&](corvala& o) {
        o.send_vist_mess("position", std::vector<double>{static_cast<double>(x->vistrelpos[0]),
                                                         static_cast<double>(x->vistrelpos[1])});
    });
    return MAX_ERR_NONE;
}

t_max_err vistrel_width_get(t_corvala* x, void*, long* ac, t_atom** av) {
    return get_one(ac, av, long_atom(x->vistrel_width));
}
t_max_err vistrel_width_set(t_corvala* x, void*, long ac, t_atom* av) {
    // A width of zero or less is ignored and nothing is sent, so the editor and the field keep the
    // last usable value. The height setter follows the same rule.
    if (ac > 0 && av && atom_getlong(av) > 0) {
        x->vistrel_width = atom_getlong(av);
        with(x, [&](corvala& o) {
            o.send_vist_mess("width", std::vector<double>{static_cast<double>(x->vistrel_width)});
        });
    }
    return MAX_ERR_NONE;
}

t_max_err vistrel_height_get(t_corvala* x, void*, long* ac, t_atom** av) {
    return get_one(ac, av, long_atom(x->vistrel_height));
}
t_max_err vistrel_height_set(t_corvala* x, void*, long ac, t_atom* av) {
    if (ac > 0 && av && atom_getlong(av) > 0) {
        x->vistrel_height = atom_getlong(av);
        with(x, [&](corvala& o) {
            o.send_vist_mess("height", std::vector<double>{static_cast<double>(x->vistrel_height)});
        });
    }
    return MAX_ERR_NONE;
}

t_max_err versioncheck_get(t_corvala* x, void*, long* ac, t_atom** av) {
    return get_one(ac, av, host_atom::make_sym(x->versioncheck ? x->versioncheck->s_name : ""));
}
// A patch that asks for the check names the service; the empty symbol switches it off.
t_max_err versioncheck_set(t_corvala* x, void*, long ac, t_atom* av) {
    if (ac <= 0 || !av) return MAX_ERR_NONE;
    // An atom that holds no symbol gives empty text as well, and so it switches the check off just
    // as the empty symbol does.
    const std::string text = atom_getsym(av) ? atom_getsym(av)->s_name : "";
    with(x, [&](corvala& o) {
        if (text.empty()) {
            x->versioncheck = gensym("");
            o.disable_version_check();
            return;
        }
        auto service = parse_version_service(text);
        // A text that cannot be parsed changes nothing: the attribute keeps its former value, and
        // a service enabled earlier remains enabled.
        if (!service) {
            CORVALA_ERROR("versioncheck: '%s' is not an update service (host[:port][/path])",
                          text.c_str());
            return;
        }
        // Stored only once the text has been parsed, so a refused one is not saved with the patch.
        // The service is then handed to the core before the core is told to ask it for the latest
        // version.
        x->versioncheck = gensym(text.c_str());
        o.enable_version_check(*service);
        o.check_latest_forum_version();
    });
    return MAX_ERR_NONE;
}

// Describes one struct field to the host and ties it to its getter and setter. A size above 1
// makes an array attribute of fixed length, so no count field is named. onoff shows it as a
// checkbox, and save has the host write its value into the patch.
template <typename G, typename S>
void add_attribute(t_class* c, const char* name, const char* type, long size, long offset, G get,
                   S set, bool onoff, const char* label, const char* category, bool save) {
    t_object* attr =
        size > 1 ? attr_offset_array_new(name, gensym(type), size, ATTR_FLAGS_NONE, nullptr,
                                         nullptr, 0, offset)
                 : attr_offset_new(name, gensym(type), ATTR_FLAGS_NONE, nullptr, nullptr, offset);
    class_addattr(c, attr);
    // The attribute is fetched back from the class by name, which works only after class_addattr.
    // The two accessors then take the place of plain access at the offset, so a value set by the
    // host passes the setter's checks.
    t_object* found = class_attr_get(c, gensym(name));
    object_method(found, gensym("setmethod"), gensym("get"), get);
    object_method(found, gensym("setmethod"), gensym("set"), set);
    if (onoff) class_attr_addattr_parse(c, name, "style", gensym("symbol"), 0, "onoff");
    class_attr_addattr_format(c, name, "label", gensym("symbol"), 0, "s", gensym_tr(label));
    class_attr_addattr_format(c, name, "category", gensym("symbol"), 0, "s", str_tr(category));
    if (save) class_attr_addattr_parse(c, name, "save", gensym("long"), 0, "1");
    class_attr_addattr_parse(c, name, "basic", gensym("long"), 0, "1");
}

} // namespace

// ---------------------------------------------------------------- signal, MIDI clock

void corvala_dsp64(t_corvala* x, t_object* dsp64, short*, double samplerate, long vector_size,
                   long) {
    with(x, [&](corvala& o) {
        // The host calls this when it builds the signal chain. Rate and block size are stored
        // first, so that the analysis started below can already read the current ones.
        o.sample_rate = static_cast<float>(samplerate);
        o.block_size = static_cast<float>(vector_size);
        // Only the listener's audio input needs the analysis thread.
        if (o.layout.has_inlet("KL") && !o.corvala_init_audio_listening())
            CORVALA_ERROR("%s: the audio analysis cannot start", o.thisName());
        // An object with no KL inlet, audio input or audio outlet stays out of the signal chain
        // and costs nothing there. A failed analysis start is reported above but does not prevent
        // this step, so the outlets still receive their silence.
        if (o.layout.has_inlet("KL") || !o.layout.audio_inputs.empty() ||
            o.layout.audio_outlets > 0)
            object_method(dsp64, gensym("dsp_add64"), x, corvala_perform64, 0L, nullptr);
        // A request left from earlier is carried out here. The flag is cleared only afterwards, so
        // if the collection throws, it is tried again the next time the chain is built.
        if (o.patch_receivers_request) {
            o.corvala_get_patch_receivers_really();
            o.patch_receivers_request = false;
        }
    });
}

// The host calls this on the audio thread for each block. It does not go through with(), so no
// exception is caught here: the core methods it calls must not throw, and they must not block
// either.
void corvala_perform64(t_corvala* x, t_object*, double** ins, long numins, double** outs,
                       long numouts, long frames, long, void*) {
    // Outlets carry silence unless something is computed for them: the host's buffers
    // may hold another object's last block.
    for (long i = 0; i < numouts; ++i)
        if (outs && outs[i])
            for (long k = 0; k < frames; ++k)
                outs[i][k] = 0.0;
    corvala* o = x ? x->obj : nullptr;
    // Read without a lock and without a report: the audio thread may do neither.
    if (!o || o->dying() || (!o->should_follow() && !o->calibrating)) return;
    // Following the score runs both this part and the frame analysis below. An object that is only
    // calibrating skips this part and just feeds its first input to corvala_next_frame.
    if (o->should_follow()) {
        // These are the host's own buffer pointers, kept and not copied, so they hold good for the
        // current block only. Null stands for no channels.
        o->last_ins = numins > 0 ? ins : nullptr;
        o->last_outs = numouts > 0 ? outs : nullptr;
        o->corvala_process_dsp(ins, numins, outs, numouts, frames);
    }
    // The frame analysis hears the first channel alone; further channels reach the core through
    // corvala_process_dsp.
    if (numins > 0 && ins && ins[0]) o->corvala_next_frame(ins[0], frames);
}

// Settled without the environment lock: the analysis takes it to align.
void corvala_dspsettle(t_corvala* x) {
    with(x, [](corvala& o) { o.settle_audio(); });
}

bool corvala_score_loaded(t_corvala* x) {
    // Stays false when there is no core or when get_score throws, so a caller cannot tell those
    // cases from an object without a score.
    bool loaded = false;
    with(x, [&](corvala& o) { loaded = o.get_score() != nullptr; });
    return loaded;
}

void corvala_midiclocktask(t_corvala* x) {
    with(x, [&](corvala& o) {
        // The clock keeps itself going: one step, then a new tick after period_ms(), which is read
        // afresh, so a changed period counts from the next tick on. If the step throws, with()
        // reports it and the clock is not set again, so the ticks end until it is set from
        // elsewhere.
        o.alignment_step();
        if (x->midi_clock) clock_fdelay(x->midi_clock, o.period_ms());
    });
}

// ---------------------------------------------------------------- creation and freeing

void* corvala_new(t_symbol*, long argc, t_atom* argv) {
    if (!corvala_class) return nullptr;
    auto* x = static_cast<t_corvala*>(object_alloc(corvala_class));
    if (!x) {
        minimal_corvala_error_message("ERROR: cannot allocate corvala~ object");
        return nullptr;
    }
    // Cleared before anything can fail. When the core's constructor throws, object_free runs
    // corvala_free on this half-made object, and that function tests or deletes these very
    // pointers; obj is then still null because the assignment never took place.
    x->obj = nullptr;
    x->proxies = nullptr;
    x->outlets = nullptr;
    x->file_watcher = nullptr;
    x->midi_clock = nullptr;
    x->settle_clock = nullptr;
    try {
        x->obj = new corvala();
    } catch (const std::exception& e) {
        minimal_corvala_error_message(std::string("corvala~: creation failed: ") + e.what());
        object_free(x);
        return nullptr;
    }
    x->outlets = new std::map<int, void*>();
    x->proxies = new std::map<int, void*>();
    corvala& o = *x->obj;
    long block = sys_getblksize();
    double sr = sys_getsr();
    // Zero or less means the host has no usable figure yet. The core then keeps its own starting
    // value, and corvala_dsp64 brings the real one when audio is set up.
    if (block > 0) o.block_size = static_cast<float>(block);
    if (sr > 0) o.sample_rate = static_cast<float>(sr);
    bool complete = false;
    {
        // Gives whatever is printed during setup this object as its context. The arguments are
        // handled before the inlets and outlets are made, and the scope ends with this block.
        ExecutionScope scope(&o);
        o.corvala_manage_instantiation_arguments(x, static_cast<int>(argc), argv);
        complete = o.make_inlets_and_outlets(x);
    }
    // An object whose inlets and outlets could not all be made is still returned, with its core
    // but without the settle clock and the defaults below. corvala_free can handle it, since it
    // tests each clock before use.
    if (!complete) return x;
    x->settle_clock = clock_new(x, corvala_settletask);
    // The defaults go straight into the fields and not through the setters, so nothing is sent to
    // the editor and the core is not called for them.
    x->suivi = 1;
    x->tune = 440.0;
    x->vistrelcomm = 0;
    x->vistrelremote = 0;
    x->vistrelpanel = 1;
    x->vistrel_width = 1024;
    x->vistrel_height = 768;
    x->vistrelpos[0] = 100;
    x->vistrelpos[1] = 100;
    x->autowatch = 1;
    x->Warning = 1;
    x->versioncheck = gensym("");
    x->scorecompiler = 0;
    x->scoreplotter = 0;
    {
        ExecutionScope scope(&o);
        // Opt-in: nothing is contacted unless the environment names an update service.
        if (auto service = version_service_from_environment()) o.enable_version_check(*service);
        o.corvala_version(1);
    }
    return x;
}

void corvala_free(t_corvala* x) {
    if (!x) return;
    // Has to come first: it takes the object out of the signal chain, and until then the audio
    // thread could still enter corvala_perform64 with a core that is about to go.
    z_dsp_free(&x->header);
    // Clocks go before the core: a tick must not reach a core being destroyed.
    for (t_clock** c : {&x->midi_clock, &x->settle_clock})
        if (*c) {
            // Unset before it is freed, so that a tick already scheduled is cancelled.
            clock_unset(*c);
            object_free(*c);
            *c = nullptr;
        }
    // Watchers also go before the core, as a change noticed now would still lead to
    // corvala_filechanged. The main one is stopped here, and the core drops those of the included
    // files while it is still whole.
    if (x->file_watcher) {
        filewatcher_stop(x->file_watcher);
        object_free(x->file_watcher);
        x->file_watcher = nullptr;
    }
    if (x->obj) x->obj->drop_included_watchers();
    delete x->proxies;
    x->proxies = nullptr;
    if (x->obj) {
        corvala* o = x->obj;
        // Cleared before the delete, so that a handler reached from within the destructor finds no
        // core and returns at once, without entering one that is half destroyed.
        x->obj = nullptr;
        delete o;
    }
    // Deleted after the core, so the outlet map still exists while the core's destructor runs.
    // After a failed creation it is null, and deleting null does nothing.
    delete x->outlets;
    x->outlets = nullptr;
}

// Gives other code the registered class; null until ext_main has finished.
t_class* corvala_max_class() {
    return corvala_class;
}

namespace {

// The messages that move the transport also restart the MIDI poll.
template <typename F>
void move(t_corvala* x, F&& body) {
    // The restart shares one with() with the body, so if the body throws, the poll is left as it
    // was. Messages such as nextevent, previouslabel and playfrom call with() directly and do not
    // restart it.
    with(x, [&](corvala& o) {
        body(o);
        o.midi_poll_restart();
    });
}

// Rounds a beat to float precision and widens it again: 2.5 is unchanged, while 0.1 becomes about
// 0.10000000149. visitbeat, gotobeat and scrubtobeat round this way; startfrombeat and
// resetfrombeat hand on the double they get.
double single(double beat) {
    return static_cast<double>(static_cast<float>(beat));
}

void register_messages(t_class* c) {
    using X = t_corvala*;
    using S = t_symbol*;
    // The type given with each message has to fit the handler's parameters: A_GIMME brings a
    // symbol, a count and atoms, A_FLOAT a double, A_LONG a long and A_SYM a symbol. A_CANT marks
    // calls that come from the host itself and cannot be sent from a patch.
    class_addmethod(c, corvala_dsp, "dsp", A_CANT, 0);
    class_addmethod(c, corvala_dsp64, "dsp64", A_CANT, 0);
    class_addmethod(c, inlet_proxy_list, "list", A_GIMME, 0);
    class_addmethod(c, inlet_proxy_int, "int", A_LONG, 0);
    class_addmethod(c, inlet_proxy_float, "float", A_FLOAT, 0);
    // The unary plus turns a lambda without captures into a plain function pointer, the form a
    // host callback needs. Registering one pointer under several names keeps score, read and load
    // alike.
    auto loadscore =
        +[](X x, S, long ac, t_atom* av) { with(x, [&](corvala& o) { o.LoadScore(ac, av); }); };
    class_addmethod(c, loadscore, "score", A_GIMME, 0);
    class_addmethod(c, loadscore, "read", A_GIMME, 0);
    class_addmethod(c, loadscore, "load", A_GIMME, 0);
    class_addmethod(
        c, +[](X x) { with(x, [](corvala& o) { o.ReloadScore(); }); }, "reloadscore", 0);
    class_addmethod(
        c,
        +[](X x, S, long ac, t_atom* av) {
            with(x, [&](corvala& o) { o.preloadScore(static_cast<int>(ac), av); });
        },
        "preload", A_GIMME, 0);
    auto getlabels = +[](X x) { with(x, [](corvala& o) { o.corvala_getcues(); }); };
    class_addmethod(c, getlabels, "getcues", 0);
    class_addmethod(c, getlabels, "getlabels", 0);
    class_addmethod(
        c,
        +[](X x, S, long ac, t_atom* av) {
            with(x, [&](corvala& o) { o.corvala_vistrelSetup(static_cast<int>(ac), av); });
        },
        "vistrel", A_GIMME, 0);
    class_addmethod(
        c, +[](X x) { with(x, [](corvala& o) { o.clearScore(); }); }, "clear", 0);
    class_addmethod(
        c, +[](X x) { with(x, [](corvala& o) { o.corvala_printscore(); }); }, "printscore", 0);
    auto printaction = +[](X x) { with(x, [](corvala& o) { o.corvala_printfwd(); }); };
    class_addmethod(c, printaction, "printfwd", 0);
    class_addmethod(c, printaction, "printactions", 0);
    class_addmethod(
        c, +[](X x, S s) { with(x, [&](corvala& o) { o.corvala_bachscore(text_of(s)); }); },
        "bachscore", A_SYM, 0);
    class_addmethod(
        c, +[](X x, double f) { with(x, [&](corvala& o) { o.gamma_set(f); }); }, "gamma", A_FLOAT,
        0);
    class_addmethod(
        c,
        +[](X x, double f) {
            with(x, [&](corvala& o) {
                // A value below 1 is dropped without a message, and the model keeps the one it
                // has.
                if (f >= 1.0) o.tempo_model().kappa_min = f;
            });
        },
        "kappamin", A_FLOAT, 0);
    class_addmethod(
        c, +[](X x, double f) { with(x, [&](corvala& o) { o.corvala_variance(f); }); }, "variance",
        A_FLOAT, 0);
    class_addmethod(
        c,
        +[](X x, double f) {
            with(x, [&](corvala& o) {
                // One semitone is 100 midicents, so a small non-zero number is taken for semitones
                // and refused: 2 and -12 give the error, while 200 and -1200 pass. Zero is let
                // through, so that a transposition can be taken back.
                if (f != 0.0 && std::fabs(f) < 100.0) {
                    CORVALA_ERROR("Error: ScoreTranspose parameter must be in MIDICENTS! "
                                  "Ignored... .");
                    return;
                }
                o.GlobalTransposition(static_cast<float>(f));
            });
        },
        "scoretranspose", A_FLOAT, 0);
    class_addmethod(
        c, +[](X x, double f) { with(x, [&](corvala& o) { o.tempo_smoothness(f); }); },
        "temposmoothness", A_FLOAT, 0);
    class_addmethod(
        c, +[](X x, S s) { with(x, [&](corvala& o) { o.corvala_ForwardOnly(text_of(s)); }); },
        "preventzigzag", A_SYM, 0);
    class_addmethod(
        c, +[](X x, S s) { with(x, [&](corvala& o) { o.corvala_BypassTempoReset(text_of(s)); }); },
        "bypass_temporeset", A_SYM, 0);
    class_addmethod(
        c,
        +[](X x, S, long ac, t_atom* av) {
            with(x, [&](corvala& o) { o.harmlist_set(static_cast<int>(ac), av); });
        },
        "harmlist", A_GIMME, 0);
    class_addmethod(
        c,
        +[](X x, S, long ac, t_atom* av) {
            with(x, [&](corvala& o) { o.calibrate_set(static_cast<int>(ac), av); });
        },
        "calibrate", A_GIMME, 0);
    class_addmethod(
        c, +[](X x, long n) { with(x, [&](corvala& o) { o.nofharm_set(n); }); }, "nofharm", A_LONG,
        0);
    class_addmethod(
        c, +[](X x, long n) { with(x, [&](corvala& o) { o.pedal_set(n); }); }, "pedal", A_LONG, 0);
    class_addmethod(
        c, +[](X x, double f) { with(x, [&](corvala& o) { o.pedaltime_set(f); }); }, "pedaltime",
        A_FLOAT, 0);
    class_addmethod(
        c, +[](X x, double f) { with(x, [&](corvala& o) { o.pedalcoeff_set(f); }); }, "pedalcoeff",
        A_FLOAT, 0);
    class_addmethod(
        c, +[](X x, long n) { with(x, [&](corvala& o) { o.calibration_mode(n); }); },
        "calibration_mode", A_LONG, 0);
    class_addmethod(
        c,
        +[](X x, double f) {
            with(x, [&](corvala& o) {
                // Accepts 0 to 1 with both ends included. Other values, NaN among them, fail the
                // comparison and are ignored without a message.
                if (f >= 0.0 && f <= 1.0) o.inference_dummysilences_set(f);
            });
        },
        "inference_dummysilences_set", A_FLOAT, 0);
    class_addmethod(
        c, +[](X x, double f) { with(x, [&](corvala& o) { o.inference_occupancymodel_set(f); }); },
        "inference_occupancymodel_set", A_FLOAT, 0);
    class_addmethod(
        c,
        +[](X x, long n) {
            with(x, [&](corvala& o) { o.inference_version_set(static_cast<int>(n)); });
        },
        "inference_version", A_LONG, 0);
    class_addmethod(
        c,
        +[](X x, long n) {
            with(x, [&](corvala& o) {
                // Zero and negative lengths are ignored, so the decoding window is at least 1
                // long.
                if (n >= 1) o.inference_decode_window_length(n);
            });
        },
        "decodewindow", A_LONG, 0);
    class_addmethod(
        c,
        +[](X x, long n) {
            with(x, [&](corvala& o) { o.inference_dummy_observations(static_cast<int>(n)); });
        },
        "inference_dummy_observations", A_LONG, 0);
    class_addmethod(
        c,
        +[](X x, long n) {
            with(x, [&](corvala& o) {
                // Only the low seven bits count, one for each place in the bitset: 5 sets bits 0
                // and 2, and 130 is reduced to 2, which sets bit 1 alone.
                o.inference_print_enable(std::bitset<7>(static_cast<unsigned long>(n & 0x7f)));
            });
        },
        "inference_print_enable", A_LONG, 0);
    class_addmethod(
        c,
        +[](X x, long n) {
            with(x, [&](corvala& o) { o.observation_kl_mode(static_cast<int>(n)); });
        },
        "observation_kl_mode", A_LONG, 0);
    class_addmethod(
        c, +[](X x, long n) { with(x, [&](corvala& o) { o.OpenScore(static_cast<int>(n)); }); },
        "openscore", A_LONG, 0);
    class_addmethod(
        c,
        +[](X x, long n) { with(x, [&](corvala& o) { o.OpenScoreDepth(static_cast<int>(n)); }); },
        "openscoredepth", A_LONG, 0);
    class_addmethod(
        c,
        +[](X x, long n) {
            with(x, [&](corvala& o) {
                if (n < 0) return;
                // The number is a negative power of ten: 3 gives 0.001. Zero is treated apart and
                // gives exactly 0.0, where the formula would give 1. Negative numbers have already
                // been turned away.
                double d = n > 0 ? std::pow(10.0, -static_cast<double>(n)) : 0.0;
                std::cerr << "inference_common_transition: d = " << d << std::endl;
                o.inference_common_transition(d);
            });
        },
        "transition", A_LONG, 0);
    class_addmethod(
        c,
        +[](X x, long n) { with(x, [&](corvala& o) { o.inference_rubato(static_cast<int>(n)); }); },
        "rubato", A_LONG, 0);
    class_addmethod(
        c, +[](X x, S s) { move(x, [&](corvala& o) { o.corvala_visitlabel(text_of(s)); }); },
        "visitlabel", A_SYM, 0);
    auto gotolabel =
        +[](X x, S s) { move(x, [&](corvala& o) { o.corvala_gotolabel(text_of(s)); }); };
    class_addmethod(c, gotolabel, "gotolabel", A_SYM, 0);
    class_addmethod(c, gotolabel, "gotocue", A_SYM, 0);
    // One handler with three names: jumptolabel and jumptocue here, and scrubtolabel further down.
    // A change to it affects all three.
    auto scrubtolabel =
        +[](X x, S s) { move(x, [&](corvala& o) { o.corvala_scrubtolabel(text_of(s)); }); };
    class_addmethod(c, scrubtolabel, "jumptolabel", A_SYM, 0);
    class_addmethod(c, scrubtolabel, "jumptocue", A_SYM, 0);
    class_addmethod(
        c, +[](X x, double f) { move(x, [&](corvala& o) { o.corvala_visitbeat(single(f)); }); },
        "visitbeat", A_FLOAT, 0);
    class_addmethod(
        c, +[](X x, double f) { move(x, [&](corvala& o) { o.corvala_gotobeat(single(f)); }); },
        "gotobeat", A_FLOAT, 0);
    class_addmethod(
        c, +[](X x, double f) { move(x, [&](corvala& o) { o.corvala_scrubtobeat(single(f)); }); },
        "scrubtobeat", A_FLOAT, 0);
    class_addmethod(c, scrubtolabel, "scrubtolabel", A_SYM, 0);
    class_addmethod(
        c, +[](X x, double f) { move(x, [&](corvala& o) { o.corvala_startfrombeat(f); }); },
        "startfrombeat", A_FLOAT, 0);
    class_addmethod(
        c, +[](X x, double f) { move(x, [&](corvala& o) { o.corvala_resetfrombeat(f); }); },
        "resetfrombeat", A_FLOAT, 0);
    class_addmethod(
        c, +[](X x, S s) { move(x, [&](corvala& o) { o.corvala_startfromlabel(text_of(s)); }); },
        "startfromlabel", A_SYM, 0);
    class_addmethod(
        c, +[](X x, S s) { move(x, [&](corvala& o) { o.corvala_resetfromlabel(text_of(s)); }); },
        "resetfromlabel", A_SYM, 0);
    class_addmethod(
        c, +[](X x) { with(x, [](corvala& o) { o.corvala_nextEvent(); }); }, "nextevent", 0);
    auto nextaction = +[](X x) { with(x, [](corvala& o) { o.corvala_nextFWD(); }); };
    class_addmethod(c, nextaction, "nextaction", 0);
    class_addmethod(c, nextaction, "nextfwd", 0);
    class_addmethod(
        c, +[](X x) { with(x, [](corvala& o) { o.corvala_nextlabel(); }); }, "nextlabel", 0);
    class_addmethod(
        c, +[](X x) { with(x, [](corvala& o) { o.next_label_with_tempo_update(); }); },
        "nextlabeltempo", 0);
    class_addmethod(
        c, +[](X x) { with(x, [](corvala& o) { o.corvala_previouslabel(); }); }, "previouslabel",
        0);
    class_addmethod(
        c, +[](X x) { with(x, [](corvala& o) { o.corvala_previousEvent(); }); }, "previousevent",
        0);
    class_addmethod(
        c, +[](X x, S s) { with(x, [&](corvala& o) { o.corvala_actionsOnOff(text_of(s)); }); },
        "actions", A_SYM, 0);
    auto playstring = +[](X x, S s) { with(x, [&](corvala& o) { o.playstring(text_of(s)); }); };
    class_addmethod(c, playstring, "playstring", A_SYM, 0);
    class_addmethod(c, playstring, "livecode", A_SYM, 0);
    auto playstring_append =
        +[](X x, S s) { with(x, [&](corvala& o) { o.playstring_append(text_of(s)); }); };
    class_addmethod(c, playstring_append, "playstring_append", A_SYM, 0);
    class_addmethod(c, playstring_append, "livecode_add", A_SYM, 0);
    class_addmethod(
        c,
        +[](X x, S, long ac, t_atom* av) {
            with(x, [&](corvala& o) {
                // Setting variables needs a valid score, so the message is refused with an error
                // until one is loaded.
                if (!o.hasValidScore()) {
                    CORVALA_ERROR("No score loaded. Can not set user variable via setvar!");
                    return;
                }
                o.set_user_variables(static_cast<int>(ac), av);
            });
        },
        "setvar", A_GIMME, 0);
    class_addmethod(
        c, +[](X x, double f) { with(x, [&](corvala& o) { o.tempo_inputset(f); }); }, "tempo",
        A_FLOAT, 0);
    class_addmethod(
        c, +[](X x, double f) { with(x, [&](corvala& o) { o.tempo_coef_inputset(f); }); },
        "tempocoef", A_FLOAT, 0);
    class_addmethod(
        c,
        +[](X x) {
            with(x, [](corvala& o) {
                o.Killall_and_osc();
                o.clear_killall();
                post_on_reporting_objectf(
                    "Killing all active processes! Think of re-instantiating them... .");
            });
        },
        "killall", 0);
    class_addmethod(
        c, +[](X x) { with(x, [](corvala& o) { o.corvala_play(); }); }, "play", 0);
    auto playfromlabel =
        +[](X x, S s) { with(x, [&](corvala& o) { o.corvala_playfromlabel(text_of(s)); }); };
    auto playtolabel =
        +[](X x, S s) { with(x, [&](corvala& o) { o.corvala_playtolabel(text_of(s)); }); };
    class_addmethod(c, playfromlabel, "playfrom", A_SYM, 0);
    class_addmethod(c, playtolabel, "playto", A_SYM, 0);
    class_addmethod(c, playfromlabel, "playfromlabel", A_SYM, 0);
    class_addmethod(c, playtolabel, "playtolabel", A_SYM, 0);
    class_addmethod(
        c, +[](X x, double f) { with(x, [&](corvala& o) { o.corvala_playfrombeat(f); }); },
        "playfrombeat", A_FLOAT, 0);
    class_addmethod(
        c, +[](X x, double f) { with(x, [&](corvala& o) { o.corvala_playtobeat(f); }); },
        "playtobeat", A_FLOAT, 0);
    class_addmethod(
        c,
        +[](X x) {
            with(x, [](corvala& o) {
                // The poll is stopped along with the transport; otherwise the clock behind
                // corvala_midiclocktask would go on taking alignment steps.
                o.corvala_stop();
                o.midi_poll_stop();
            });
        },
        "stop", 0);
    class_addmethod(
        c,
        +[](X x, S, long ac, t_atom* av) {
            with(x, [&](corvala& o) {
                // The first atom is looked at only when there is exactly one, so a bare start
                // never touches av. A single symbol is passed on as the name of a preloaded score;
                // start 12 and start a b get the error.
                if (ac == 0 || (ac == 1 && av[0].a_type == A_SYM))
                    o.corvala_start(static_cast<int>(ac), av);
                else
                    CORVALA_ERROR("Invalid syntax! Start accepts a preloaded score symbol.");
                o.midi_poll_start();
            });
        },
        "start", A_GIMME, 0);
    class_addmethod(c, corvala_assist, "assist", A_CANT, 0);
    // Passes 0, where corvala_new passes 1, so the core can tell a user's question from the call
    // made at creation.
    class_addmethod(
        c, +[](X x) { with(x, [](corvala& o) { o.corvala_version(0); }); }, "version", 0);
    class_addmethod(
        c, +[](X x) { with(x, [](corvala& o) { o.corvala_info(); }); }, "info", 0);
    class_addmethod(
        c, +[](X x) { with(x, [](corvala& o) { o.corvala_static_analysis(); }); },
        "static_analysis", 0);
    class_addmethod(
        c, +[](X x, long n) { with(x, [&](corvala& o) { o.corvala_verbose(n); }); }, "verbosity",
        A_LONG, 0);
    class_addmethod(
        c, +[](X x, long n) { with(x, [&](corvala& o) { o.corvala_trace_mode_change(n); }); },
        "trace_mode_change", A_LONG, 0);
    class_addmethod(c, corvala_dblclick, "dblclick", A_CANT, 0);
    class_addmethod(c, corvala_filechanged, "filechanged", A_CANT, 0);
    class_addmethod(
        c,
        +[](X x, S, long, t_atom*) {
            // The collecting itself can be left to corvala_dsp64, which runs
            // corvala_get_patch_receivers_really whenever patch_receivers_request is set.
            with(x, [](corvala& o) { o.corvala_get_patch_receivers(); });
        },
        "get_patch_receivers", A_GIMME, 0);
    class_addmethod(
        c,
        +[](X x, S, long ac, t_atom* av) {
            with(x, [&](corvala& o) { o.add_completion_string(static_cast<int>(ac), av); });
        },
        "add_completion_string", A_GIMME, 0);
    class_addmethod(
        c, +[](X x, double f) { with(x, [&](corvala& o) { o.KLexp_set(f); }); }, "obsexp", A_FLOAT,
        0);
    class_addmethod(
        c, +[](X x, double f) { with(x, [&](corvala& o) { o.Ntmin_set(f); }); }, "normin", A_FLOAT,
        0);
    class_addmethod(
        c, +[](X x, long n) { with(x, [&](corvala& o) { o.PianoMode(n); }); }, "piano", A_LONG, 0);
}

void register_attributes(t_class* c) {
    // Named so that the calls below can say save or !save and onoff or !onoff, where a row of bare
    // true and false would be easy to mix up.
    const bool save = true;
    const bool onoff = true;
    // Type and count must describe the field found at the offset: char for the switches, float64
    // for tune, and a count of 2 for the pairs. A wrong one would make the description cover
    // memory of neighbouring fields.
    add_attribute(c, "suivi", "char", 1, long(offsetof(t_corvala, suivi)), suivi_get, suivi_set,
                  onoff, "Use Score Follower", "Corvala", !save);
    add_attribute(c, "autowatch", "char", 1, long(offsetof(t_corvala, autowatch)), autowatch_get,
                  autowatch_set, onoff, "Score Autowatch", "Corvala", !save);
    add_attribute(c, "scorecompiler", "char", 1, long(offsetof(t_corvala, scorecompiler)),
                  scorecompiler_get, scorecompiler_set, onoff,
                  "Let $clang_path choose the run-time compiler", "Corvala", save);
    add_attribute(c, "scoreplotter", "char", 1, long(offsetof(t_corvala, scoreplotter)),
                  scoreplotter_get, scoreplotter_set, onoff,
                  "Let $gnuplot_path choose the plotting program", "Corvala", save);
    add_attribute(c, "analysis", "long", 2, long(offsetof(t_corvala, analysis)), analysis_get,
                  analysis_set, !onoff, "Analysis Parameters (nfft, hop in samples)", "Corvala",
                  !save);
    add_attribute(c, "tune", "float64", 1, long(offsetof(t_corvala, tune)), tune_get, tune_set,
                  !onoff, "Tuning frequency", "Corvala", !save);
    add_attribute(c, "Warning", "char", 1, long(offsetof(t_corvala, Warning)), Warning_get,
                  Warning_set, onoff, "Turn on/off Warnings in Console", "Corvala", save);
    // Not saved, so this attribute does not switch sending on when a patch is reopened, even
    // though host, port and incomingosc are saved.
    add_attribute(c, "vistrelcomm", "char", 1, long(offsetof(t_corvala, vistrelcomm)),
                  vistrelcomm_get, vistrelcomm_set, onoff, "Outgoing OSC On/Off", "VistrelEditor",
                  !save);
    add_attribute(c, "vistrelconf", "atom", 2, long(offsetof(t_corvala, vistrelconf)),
                  vistrelconf_get, vistrelconf_set, !onoff, "Vistrel Host & Port", "VistrelEditor",
                  save);
    add_attribute(c, "IncomingOscPort", "long", 1, long(offsetof(t_corvala, IncomingOscPort)),
                  IncomingOscPort_get, IncomingOscPort_set, !onoff, "Incoming OSC Port",
                  "VistrelEditor", save);
    add_attribute(c, "incomingosc", "char", 1, long(offsetof(t_corvala, incomingosc)),
                  incomingosc_get, incomingosc_set, onoff, "Incoming OSC On/Off", "VistrelEditor",
                  save);
    add_attribute(c, "vistrelremote", "char", 1, long(offsetof(t_corvala, vistrelremote)),
                  vistrelremote_get, vistrelremote_set, onoff,
                  "Let an editor on another machine drive the object", "VistrelEditor", save);
    add_attribute(c, "vistrelpanel", "char", 1, long(offsetof(t_corvala, vistrelpanel)),
                  vistrelpanel_get, vistrelpanel_set, onoff, "Show/Hide Top Panel", "VistrelEditor",
                  save);
    add_attribute(c, "vistrelpos", "long", 2, long(offsetof(t_corvala, vistrelpos)), vistrelpos_get,
                  vistrelpos_set, !onoff, "Vistrel Position (X,Y) top corner", "VistrelEditor",
                  save);
    // Width and height are two longs with their own storage.
    add_attribute(c, "vistrel_width", "long", 1, long(offsetof(t_corvala, vistrel_width)),
                  vistrel_width_get, vistrel_width_set, !onoff, "Vistrel Window Width",
                  "VistrelEditor", save);
    add_attribute(c, "vistrel_height", "long", 1, long(offsetof(t_corvala, vistrel_height)),
                  vistrel_height_get, vistrel_height_set, !onoff, "Vistrel Window Height",
                  "VistrelEditor", save);
    // Not one of the host's thirteen: the opt-in for the version check, last.
    add_attribute(c, "versioncheck", "symbol", 1, long(offsetof(t_corvala, versioncheck)),
                  versioncheck_get, versioncheck_set, !onoff, "Update Service To Ask", "Corvala",
                  save);
}

} // namespace

void ext_main(void*) {
    // A second call would register the class again, so it returns while the first class stays in
    // use.
    if (corvala_class) return;
    // The size tells the host how much memory object_alloc must reserve for each object, and
    // A_GIMME makes corvala_new receive its arguments as a count and an array of atoms.
    t_class* c = class_new("corvala~", corvala_new, corvala_free, long(sizeof(t_corvala)), nullptr,
                           A_GIMME, 0);
    register_messages(c);
    register_attributes(c);
    // Adds what the host needs to treat the class as a signal object, and so has to happen before
    // the class is registered.
    class_dspinit(c);
    class_register(gensym("box"), c);
    // Assigned last, so corvala_new and corvala_max_class see either null or a class that is
    // complete and registered.
    corvala_class = c;
}
