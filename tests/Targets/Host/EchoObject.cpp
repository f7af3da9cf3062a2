/*
 * Registers a small box class whose instances load a file, then count beats on a clock. A read
 * must succeed before play will start; play arms the clock, and each tick sends the count out and
 * re-arms it until the last beat. Lists go straight to the second outlet, and other messages are
 * echoed to the console.
 */
#include "EchoObject.h"

#include <filesystem>

namespace host_test {

namespace {

struct Echo {
    t_object ob;
    // Outlets are created right to left, so echo_new makes midi_out first to leave this one
    // leftmost.
    void* main_out; // 0: anything
    void* midi_out; // 1: lists
    t_clock* clock;
    long beats;
    long played;
    bool loaded;
};

t_class* echo_class_ptr = nullptr;

void echo_tick(Echo* x) {
    ++x->played;
    outlet_int(x->main_out, x->played);
    // The second atom is the elapsed time in seconds at 250 ms a beat: the third tick sends 3 and
    // 0.75.
    t_atom args[2] = {host_atom::make_long(x->played), host_atom::make_float(x->played * 0.25)};
    if (t_object* hub = gensym("synth")->s_thing)
        object_method_typed(hub, gensym("list"), 2, args, nullptr);
    // With beats at 4, ticks one to three re-arm the clock and the fourth posts the end.
    if (x->played < x->beats)
        clock_fdelay(x->clock, 250);
    else
        object_post(&x->ob, "end of the piece");
}

void echo_read(Echo* x, t_symbol*, long ac, t_atom* av) {
    // Found as the follower finds its scores: through the layer's file search.
    char name[MAX_PATH_CHARS] = {};
    std::string path = ac > 0 ? atom_getsym(av)->s_name : "";
    short folder = 0;
    t_fourcc type = 0;
    char full[MAX_PATH_CHARS] = {};
    // A name too long for the buffer, or one the search doesn't find, is tried below as given.
    if (path.size() < MAX_FILENAME_CHARS) {
        path.copy(name, path.size());
        if (locatefile_extended(name, &folder, &type, nullptr, 0) == 0 &&
            path_toabsolutesystempath(folder, name, full) == 0)
            path = full;
    }
    std::error_code ec;
    if (path.find("broken") != std::string::npos || !std::filesystem::is_regular_file(path, ec)) {
        object_error(&x->ob, "cannot load %s", path.c_str());
        return;
    }
    x->loaded = true;
    object_post(&x->ob, "loaded %s", std::filesystem::path(path).filename().c_str());
}

void echo_play(Echo* x) {
    if (!x->loaded) {
        object_error(&x->ob, "nothing to play");
        return;
    }
    x->played = 0;
    clock_fdelay(x->clock, 250);
}

void echo_anything(Echo* x, t_symbol* s, long ac, t_atom* av) {
    std::string text = s->s_name;
    if (ac) text += " " + host_atom::to_text(ac, av);
    object_post(&x->ob, "got %s", text.c_str());
}

void echo_list(Echo* x, t_symbol*, long ac, t_atom* av) {
    outlet_list(x->midi_out, nullptr, short(ac), av);
}

void echo_free(Echo* x) {
    // Freed with its owner, so that no pending tick reaches a dead object.
    object_free(x->clock);
}

void* echo_new(t_symbol*, long ac, t_atom* av) {
    auto* x = static_cast<Echo*>(object_alloc(echo_class_ptr));
    x->midi_out = listout(x);
    x->main_out = outlet_new(x, nullptr);
    x->clock = clock_new(x, echo_tick);
    x->beats = 4;
    x->played = 0;
    x->loaded = false;
    object_post(&x->ob, "made with '%s'", host_atom::to_text(ac, av).c_str());
    return x;
}

} // namespace

const char* echo_class() {
    // The static initialiser runs once; later calls only return the name.
    static t_class* c = [] {
        t_class* k =
            class_new("hostecho~", echo_new, echo_free, long(sizeof(Echo)), nullptr, A_GIMME, 0);
        class_addmethod(k, echo_read, "read", A_GIMME, 0);
        class_addmethod(k, echo_play, "play", 0);
        class_addmethod(k, echo_list, "list", A_GIMME, 0);
        class_addmethod(k, echo_anything, "anything", A_GIMME, 0);
        class_register(gensym("box"), k);
        echo_class_ptr = k;
        return k;
    }();
    (void)c;
    return "hostecho~";
}

} // namespace host_test
