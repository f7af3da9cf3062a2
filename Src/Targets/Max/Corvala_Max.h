// The host-side class of one "corvala~" object: the core with the hooks that reach the
// host filled in (outlets, named receivers, file search and watching, MIDI output, traces,
// the companion editor), and the host-side commands that turn host atoms into the core's
// arguments.
//
// Entry: `corvala`; the class's methods in corvala_max.h. May include: every layer. Design:
// docs/design/host.md.
#pragma once

#include "RunTime/Core/CorvalaCore.h"
#include "Targets/Max/CreationArguments.h"
#include "Targets/Max/corvala_max.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

class corvala : public corvala_core {
public:
    corvala();
    ~corvala() override;

    using corvala_core::corvala_analysisParameters;
    using corvala_core::corvala_start;
    using corvala_core::corvala_stop;
    using corvala_core::harmlist_set;
    using corvala_core::set_user_variables;

    // The object's record; null outside the object's life (reports then go unaddressed).
    t_corvala* host = nullptr;
    float block_size = 64.0f;
    std::map<int, std::string> inlet_help;
    std::map<int, std::string> outlet_help;

    // What the creation arguments declared; the inputs are also declared to the
    // listening facet. The sample rate and analysis sizes are what the host last gave the
    // audio facet, kept for the attributes that read them back.
    creation_layout layout;
    float sample_rate = 44100.0f;
    long analysis_hop = 512;
    long analysis_window = 4096;
    bool trace_outlet_on() const { return layout.trace_outlet; }

    t_object* report_host_object() const override;
    const char* thisName() const override { return "Corvala~"; }
    float Samplerate() const override { return sample_rate; }
    float Blocksize() const override { return block_size; }

    // ---- creation ----
    void corvala_manage_instantiation_arguments(t_corvala* x, int argc, t_atom* argv);
    // Signal inlets, proxies, the MIDI poll clock and the outlets; false when an index has
    // no name (creation stops there, reported).
    bool make_inlets_and_outlets(t_corvala* x);

    // ---- outlet writers: nothing while dying, deferred while fast-forwarding ----
    long vala_outlet_bang(int outlet);
    long vala_outlet_int(int outlet, t_atom_long n);
    long vala_outlet_float(int outlet, double f);
    long vala_outlet_anything(int outlet, t_symbol* s, short ac, t_atom* av);
    long vala_outlet_list(int outlet, t_symbol* s, short ac, t_atom* av);

    // ---- the core's outlet hooks ----
    void corvala_action_out_scoretempo(int outlet) override;
    void corvala_action_out_notenum(int outlet) override;
    void corvala_action_out_trace(int outlet) override;
    void corvala_action_out_midiout(int outlet) override;
    void corvala_action_out_beatnum(int outlet) override;
    void corvala_action_out_corvioi(int outlet) override;
    void corvala_action_out_certainty(int outlet) override;
    void corvala_action_out_velocity(int outlet) override;
    void corvala_action_out_tdist(int outlet) override;
    void corvala_action_out_endbang(int outlet) override;
    void corvala_action_out_label(int outlet) override;
    void corvala_action_out_tempo(int outlet) override;
    void corvala_action_out_main(int outlet) override;
    void corvala_action_out_message(const std::string& text) override;
    void notenumsend(int outlet) override;
    void midisend(int outlet) override;
    void midiflush(int outlet) override;
    void corvala_getcues() override;
    void ParsingEndNotification() override;
    using corvala_callback::corvala_action_out_endbang;
    using corvala_callback::midiflush;
    using corvala_callback::midisend;
    using corvala_callback::notenumsend;

    // ---- traces on the TRACE outlet ----
    using corvala_trace::send_action_trace;
    using corvala_trace::send_event_trace;
    void send_action_trace(int outlet, const std::string& name, const std::string& parent,
                           double now, double rnow, const std::string& extra) override;
    void send_event_trace(int outlet) override;

    // ---- messages to the patch's receivers ----
    struct host_message {
        t_object* receiver = nullptr;
        t_symbol* selector = nullptr;
        std::vector<t_atom> atoms;
    };
    // False when the message is dropped (every report made).
    bool message_vala2max(const message_t& m, host_message& out);
    void corvala_get_patch_receivers() override { patch_receivers_request = true; }
    void corvala_get_patch_receivers_really() override;
    const std::vector<std::string>& patch_receivers_names() const { return receivers_; }
    void add_completion_string(int argc, t_atom* argv);

    // ---- signal and MIDI input ----
    // Stores an inlet's observation; a MIDI one is prepared for the poll clock, any
    // other is aligned at once.
    bool CbMethodResort(int inlet, std::vector<float>& obs);
    // The observation last stored for an inlet, null when none.
    const std::vector<float>* observation(int inlet) const;
    double period_ms() const;
    void alignment_step();
    void midi_poll_restart();
    void midi_poll_stop();
    void midi_poll_start();
    bool midi_only() const;
    // The latest signal vectors while following, for the DSP graph.
    double** last_ins = nullptr;
    double** last_outs = nullptr;

    // ---- score files ----
    void LoadScore(long argc, t_atom* argv);
    void ReloadScore();
    void preloadScore(int argc, t_atom* argv);
    std::string GetFullFilePath(const std::string& name) override;
    std::string MaxLocateFile(unsigned type, const std::string& name) const override;
    std::string MaxLocatePatch() const override;
    void corvala_filewatcher_start(const std::string& arg) override;
    const std::string& watched_score_path() const { return score_file_; }
    // A watcher saw the score file, or a file the score included, change (an absolute
    // path; empty: the score file): the score is read again once every watched file has
    // stopped changing and each changed one holds something.
    void file_changed(const std::string& changed = std::string());
    // On the settle clock: true once the files have settled and the score is to be read
    // again (on the main thread).
    bool settle_tick();
    // The files the loaded score included, each with a watcher of its own, started when
    // the score's watcher runs; renewed by every load and reload.
    void watch_included_files();
    void drop_included_watchers();
    // Starts or stops the watchers of the included files with the score's.
    void set_included_watching(bool on);
    std::vector<std::string> watched_included_files() const;
    static void set_settle_period(double ms);
    static double settle_period();

    // ---- host-side commands ----
    void corvala_start(int argc, t_atom* argv);
    void corvala_stop();
    void harmlist_set(int argc, t_atom* argv);
    void calibrate_set(int argc, t_atom* argv);
    // A calibration's result, on the MAIN outlet.
    void corvala_doit_calibration(float value) override;
    void tempo_inputset(double v) override;
    void tempo_coef_inputset(double v);
    void set_user_variables(int argc, t_atom* argv);
    void corvala_analysisParameters(int argc, t_atom* argv);
    void OpenScore(int n);
    void OpenScoreDepth(int n);
    static const char* max6_atom_type_to_string(long type);

    // ---- the companion editor ----
    // 1 starts the editor (0 once started, 1000 when it is not installed); 0 asks it to
    // quit (1); any other mode does nothing (-1).
    long corvala_vistrelOpenClose(int mode);
    long corvala_vistrelSetup(int argc, t_atom* argv);
    void editor_link_set(const std::string& text, t_atom_long remote, t_atom_long receive);
    // The editor's arguments, in the order it reads them.
    std::vector<std::string> editor_arguments() const;
    void vistrelwidth_set(long w) override;
    void vistrelheight_set(long h) override;
    void vistrelxy_set(long x, long y) override;

protected:
    void deliver(const message_t& m) override;

private:
    const Event* current_event() const;
    const Event* detected_event() const;
    std::vector<float> sub_event_pitches(const Event* e) const;
    float pitch_observation() const;
    std::string locate(const std::string& name, t_fourcc type, bool any_type, short* path,
                       std::string* found_name) const;
    void make_watcher(short path, const std::string& name, bool start);

    // Kept here only while no aligner is attached.
    std::map<int, std::vector<float>> observations_;
    // Per object: one object's long messages must not silence another's warning.
    int max_args_ = 128;
    std::vector<std::string> receivers_;
    std::string score_file_;
    struct file_state {
        bool exists = false;
        long long mtime_ns = 0;
        long long size = 0;
        unsigned long long inode = 0;
        bool operator==(const file_state&) const = default;
    };
    static file_state look(const std::string& path);
    bool score_watcher_runs() const;
    // The score file first, then the included files being watched.
    std::vector<file_state> look_at_watched() const;
    std::vector<t_object*> included_watchers_;
    std::vector<std::string> included_watched_;
    mutable std::mutex settle_lock_; // the main thread and the clock thread both look
    std::vector<file_state> settling_;
    std::vector<std::string> settle_changed_;
    bool settle_pending_ = false;
};

// The host object reports about `core` are addressed to; null while the core is not
// complete, is dying, or is not a host object's.
t_object* external_object_from_pointer(corvala_core* core);
