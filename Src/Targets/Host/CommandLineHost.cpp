#include "Targets/Host/CommandLineHost.h"

#include "Base/FileAccess.h"
#include "Base/ProcessLaunch.h"
#include "Exp/Libraries/LibraryWriters.h"
#include "Targets/Host/HostOptions.h"
#include "Targets/Host/HostOutput.h"
#include "Targets/Host/HostScript.h"
#include "Targets/Host/PerformanceFiles.h"

#include "Platform/Max/host_runtime.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <ostream>
#include <sstream>
#include <streambuf>

namespace corvala_host {

namespace {

namespace fs = std::filesystem;

// The -o file. Opened close-on-exec, which a standard file stream cannot ask for: the
// programs a score starts must not inherit it.
class FileOutput : public std::streambuf {
public:
    FileOutput() { setp(buffer_, buffer_ + sizeof buffer_); }
    FileOutput(const FileOutput&) = delete;
    FileOutput& operator=(const FileOutput&) = delete;
    ~FileOutput() override { (void)finish(); }
    bool open(const std::string& path) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
        return fd_ >= 0;
    }
    // Writes what is left and closes the file: false when anything failed to reach it.
    bool finish() {
        if (fd_ < 0) return ok_;
        drain();
        ok_ = close_file(fd_) && ok_;
        fd_ = -1;
        return ok_;
    }

protected:
    int_type overflow(int_type c) override {
        if (!drain()) return traits_type::eof();
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        return c;
    }
    int sync() override { return drain() ? 0 : -1; }

private:
    bool drain() {
        const std::ptrdiff_t n = pptr() - pbase();
        std::string why;
        if (n > 0 &&
            (fd_ < 0 || !write_all(fd_, std::string(pbase(), static_cast<std::size_t>(n)), why)))
            ok_ = false;
        setp(buffer_, buffer_ + sizeof buffer_);
        return ok_;
    }

    int fd_ = -1;
    bool ok_ = true;
    char buffer_[8192];
};

// Where the printed lines must have gone out besides the host's own: the end of each
// instant the scheduler thread runs in real time, and the start of a program that writes
// on the same standard output.
class FlushPoints {
public:
    FlushPoints(OutputPrinter& printer, bool realtime) {
        if (realtime) host_clock::set_idle_hook([&printer] { printer.flush(); });
        set_before_program_start([&printer] { printer.flush(); });
    }
    ~FlushPoints() {
        host_clock::set_idle_hook({});
        set_before_program_start({});
    }
    FlushPoints(const FlushPoints&) = delete;
    FlushPoints& operator=(const FlushPoints&) = delete;
};

constexpr long AUDIO_BLOCK = 512;

// A file named on the command line or in a script: as given when it exists from the
// working folder, else from the -I folders in order; absolute, so that the object's own
// file search finds it whatever its search path.
std::string resolve(const std::string& name, const std::vector<std::string>& dirs) {
    std::error_code ec;
    fs::path p(name);
    if (p.is_absolute()) return name;
    if (fs::exists(p, ec)) return fs::absolute(p, ec).lexically_normal().string();
    for (const std::string& d : dirs) {
        fs::path q = fs::path(d) / p;
        if (fs::exists(q, ec)) return fs::absolute(q, ec).lexically_normal().string();
    }
    return name;
}

t_atom symbol_atom(const std::string& text) {
    return host_atom::make_sym(text.c_str());
}

class Run {
public:
    Run(const HostOptions& o, const HostSetup& setup, std::ostream& err)
        : o_(o), setup_(setup), err_(err) {}

    // Reads and checks everything the run needs; answers an exit status.
    int prepare() {
        search_dirs_ = o_.include_dirs;
        if (o_.mode == HostMode::script) return prepare_script();
        score_ = resolve(o_.file, search_dirs_);
        std::vector<uint8_t> bytes;
        std::string why;
        if (!read_regular_file(score_, bytes, why))
            return fail(EXIT_BAD_INPUT, "cannot read the score " + o_.file + ": " + why);
        search_dirs_.push_back(fs::path(score_).parent_path().string());
        if (o_.mode == HostMode::play) return prepare_play();
        return prepare_follow();
    }

    int execute(std::ostream& out) {
        host_console::set_echo(false);
        host_runtime::start(o_.realtime ? host_runtime::TimeMode::real
                                        : host_runtime::TimeMode::simulated);
        host_path::set_search_path(search_dirs_);
        if (setup_.register_class) setup_.register_class();
        t_class* c = class_findbyname(gensym("box"), gensym(setup_.class_name.c_str()));
        if (!c) {
            host_runtime::stop();
            host_console::set_echo(true);
            return fail(EXIT_BAD_INPUT, setup_.class_name + " is not available in this build");
        }
        if (o_.mode == HostMode::follow) {
            const char* needs = o_.audio.empty() ? "list" : "dsp64";
            if (!c->c_methods.count(gensym(needs))) {
                host_runtime::stop();
                host_console::set_echo(true);
                return fail(EXIT_CANNOT_FOLLOW, setup_.class_name + " cannot follow " +
                                                    (o_.audio.empty() ? "MIDI" : "audio") +
                                                    " in this build yet");
            }
        }
        int status = EXIT_OK;
        {
            // In simulated time the lines go out in the stream's blocks, and at the end; in
            // real time each instant's lines go out when it ends, so a reader that follows
            // the run live sees them then.
            OutputPrinter printer(out);
            printer_ = &printer;
            const FlushPoints flush_points(printer, o_.realtime);
            patcher_ = host_patch::new_patcher();
            std::stable_sort(steps_.begin(), steps_.end(),
                             [](const Step& a, const Step& b) { return a.ms < b.ms; });
            const double limit = o_.limit * 1000;
            double last = 0;
            for (Step& s : steps_) {
                if (s.ms > limit) {
                    std::ostringstream what;
                    what << "stopped at the time limit of " << o_.limit
                         << " seconds; later input was not given";
                    fail(EXIT_OK, what.str());
                    break;
                }
                go_to(s.ms);
                last = s.ms;
                s.act();
                if (o_.realtime) printer.flush();
                if (abort_status_ != EXIT_OK) break;
            }
            if (abort_status_ == EXIT_OK) {
                if (o_.mode == HostMode::play)
                    finish_when_quiet(limit, o_.tail * 1000);
                else
                    finish(std::min(limit, last + o_.tail * 1000));
            }
            object_ = nullptr;
            host_patch::free_patcher(patcher_);
            patcher_ = nullptr;
            // Freeing an object waits for its writers; one started for no object is waited
            // for here, before the run's output ends.
            wait_all_library_writers();
            host_runtime::stop();
            if (abort_status_ != EXIT_OK)
                status = abort_status_;
            else if (o_.strict && printer.errors() > 0)
                status = EXIT_REPORTED_ERRORS;
            printer_ = nullptr;
        }
        host_console::set_echo(true);
        return status;
    }

private:
    struct Step {
        double ms;
        std::function<void()> act;
    };

    // The lines printed before it come before it, also where both streams reach one
    // reader.
    int fail(int status, const std::string& what) {
        if (printer_) printer_->flush();
        err_ << "corvala-host: " << what << "\n";
        return status;
    }

    void abort_run(int status, const std::string& what) {
        fail(status, what);
        abort_status_ = status;
    }

    void at(double seconds, std::function<void()> act) {
        steps_.push_back({seconds * 1000, std::move(act)});
    }

    void go_to(double ms) {
        if (host_runtime::time_mode() == host_runtime::TimeMode::simulated) {
            host_runtime::run_until_idle(ms);
            if (host_runtime::now_ms() < ms) host_runtime::advance_to(ms);
        } else {
            host_runtime::serve_main([this, ms] {
                printer_->flush();
                return host_runtime::now_ms() >= ms;
            });
        }
    }

    // Lets the object finish what it still has to do, up to `end_ms`.
    void finish(double end_ms) {
        if (host_runtime::time_mode() == host_runtime::TimeMode::simulated) {
            host_runtime::run_until_idle(end_ms);
            return;
        }
        host_runtime::serve_main([this, end_ms] {
            printer_->flush();
            return host_runtime::now_ms() >= end_ms ||
                   (host_clock::armed_count() == 0 && host_defer::pending() == 0);
        });
    }

    // A played score ends once the object has written nothing for `quiet_ms`: an object
    // with a MIDI input polls it for ever, so the run never becomes idle by itself.
    void finish_when_quiet(double end_ms, double quiet_ms) {
        auto quiet = [&] {
            return host_runtime::now_ms() - printer_->last_ms() >= quiet_ms ||
                   (host_clock::armed_count() == 0 && host_defer::pending() == 0);
        };
        if (host_runtime::time_mode() == host_runtime::TimeMode::simulated) {
            while (host_runtime::now_ms() < end_ms && !quiet())
                go_to(std::min(end_ms, host_runtime::now_ms() + 100));
            return;
        }
        host_runtime::serve_main([&] {
            printer_->flush();
            return host_runtime::now_ms() >= end_ms || quiet();
        });
    }

    // --- the object ---

    void make(const std::string& args) {
        if (object_) object_free(object_);
        object_ = host_patch::new_object_box(patcher_,
                                             setup_.class_name + (args.empty() ? "" : " " + args));
        if (!object_)
            abort_run(EXIT_BAD_INPUT, "cannot make the object '" + setup_.class_name +
                                          (args.empty() ? "" : " " + args) + "'");
    }

    void send(const std::string& selector, std::vector<t_atom> atoms, long inlet = 0) {
        if (object_) host_runtime::send_to_inlet(object_, inlet, selector, std::move(atoms));
    }

    void send_text(const std::string& text, long inlet) {
        if (object_) host_runtime::send_text(object_, text, inlet);
    }

    void load_and_configure() {
        if (o_.verbosity) send("verbosity", {host_atom::make_long(*o_.verbosity)});
        for (const std::string& r : o_.receivers)
            host_patch::new_receive_box(patcher_, "r " + r);
        errors_before_load_ = printer_->errors();
        send("read", {symbol_atom(score_)});
    }

    // Called once the load has had its deferred work done: a score that did not load
    // leaves nothing to play or follow.
    bool loaded() {
        const bool ok = setup_.score_loaded ? setup_.score_loaded(object_)
                                            : printer_->errors() <= errors_before_load_;
        if (!ok) {
            abort_run(EXIT_BAD_INPUT, "the score " + o_.file + " did not load");
            return false;
        }
        for (const SetVar& v : o_.setvars) {
            std::vector<t_atom> atoms{symbol_atom(v.name)};
            for (const std::string& value : v.values)
                for (const t_atom& a : host_atom::parse(value))
                    atoms.push_back(a);
            send("setvar", atoms);
        }
        return true;
    }

    // --- the modes ---

    std::string creation_args(const std::string& inlets) const {
        std::string args = inlets;
        if (!o_.outlets.empty()) args += std::string(args.empty() ? "" : " ") + "@OUTLET";
        for (const std::string& kind : o_.outlets)
            args += " " + kind;
        return args;
    }

    int prepare_play() {
        at(0, [this] {
            make(creation_args("MIDI"));
            if (object_) load_and_configure();
        });
        at(0, [this] {
            if (!object_ || !loaded()) return;
            const bool from = !o_.from_label.empty() || o_.from_beat.has_value();
            const bool to = !o_.to_label.empty() || o_.to_beat.has_value();
            auto beat = [](double b) { return host_atom::make_float(b); };
            if (from && to) {
                // Positioned silently first, so that the play runs from there to the end
                // given.
                if (o_.from_beat)
                    send("startfrombeat", {beat(*o_.from_beat)});
                else
                    send("startfromlabel", {symbol_atom(o_.from_label)});
            } else if (from) {
                if (o_.from_beat)
                    send("playfrombeat", {beat(*o_.from_beat)});
                else
                    send("playfrom", {symbol_atom(o_.from_label)});
                return;
            }
            if (!to) {
                send("play", {});
            } else if (o_.to_beat) {
                send("playtobeat", {beat(*o_.to_beat)});
            } else {
                send("playto", {symbol_atom(o_.to_label)});
            }
        });
        return EXIT_OK;
    }

    int prepare_follow() {
        if (!o_.midi.empty()) {
            MidiPerformance perf =
                read_midi_performance(resolve(o_.midi, o_.include_dirs), o_.track);
            if (!perf.ok()) return fail(EXIT_BAD_INPUT, perf.error);
            at(0, [this] {
                make(creation_args("MIDI"));
                if (object_) load_and_configure();
            });
            at(0, [this] {
                if (object_ && loaded()) send("start", {});
            });
            add_notes(0, std::make_shared<std::vector<PerformedNote>>(std::move(perf.notes)), 0);
            return EXIT_OK;
        }
        AudioPerformance perf =
            read_audio_performance(resolve(o_.audio, o_.include_dirs), o_.channel);
        if (!perf.ok()) return fail(EXIT_BAD_INPUT, perf.error);
        at(0, [this] {
            make(creation_args(""));
            if (object_) load_and_configure();
        });
        at(0, [this] {
            if (object_ && loaded()) send("start", {});
        });
        add_audio(0, std::make_shared<AudioPerformance>(std::move(perf)), 0);
        return EXIT_OK;
    }

    void add_notes(double start, std::shared_ptr<std::vector<PerformedNote>> notes, long inlet) {
        for (std::size_t k = 0; k < notes->size(); ++k)
            at(start + (*notes)[k].seconds, [this, notes, k, inlet] {
                const PerformedNote& n = (*notes)[k];
                send("list", {host_atom::make_long(n.pitch), host_atom::make_long(n.velocity)},
                     inlet);
            });
    }

    // The file's samples feed the object's signal inlet, block by block at the file's
    // rate, each block at its own date. Each block is read from the file by the step that
    // plays it, before the signal runs (which does no I/O), and only the blocks up to
    // --limit are planned: a header claiming hours costs neither memory nor steps.
    void add_audio(double start, std::shared_ptr<AudioPerformance> audio, long inlet) {
        struct Block {
            std::vector<double> samples = std::vector<double>(std::size_t(AUDIO_BLOCK));
            long long first = 0; // the frame of samples[0], from the file's start
        };
        auto block = std::make_shared<Block>();
        block->first = -AUDIO_BLOCK;
        auto origin = std::make_shared<long long>(0);
        at(start, [this, block, origin, inlet, rate = audio->samplerate] {
            if (!object_) return;
            host_runtime::dsp_start(rate, AUDIO_BLOCK);
            *origin = host_dsp::frames_done();
            host_dsp::attach_source(
                object_, inlet, [block, origin](double* out, long frames, long long first) {
                    const long long from = first - *origin - block->first;
                    for (long k = 0; k < frames; ++k) {
                        const long long i = from + k;
                        out[k] = i >= 0 && i < AUDIO_BLOCK ? block->samples[std::size_t(i)] : 0.0;
                    }
                });
        });
        const double planned = std::min(double(audio->frames), (o_.limit + 1) * audio->samplerate);
        const auto blocks = std::size_t(std::ceil(planned / double(AUDIO_BLOCK)));
        // In simulated time the analysis would otherwise fall behind and date its frames
        // late; a real-time run keeps pace by itself.
        const bool offline = !o_.realtime;
        for (std::size_t b = 0; b < blocks; ++b)
            at(start + double(b * AUDIO_BLOCK) / audio->samplerate, [this, offline, audio, block] {
                audio->read(block->samples.data(), block->samples.size());
                block->first += AUDIO_BLOCK;
                host_runtime::run_signal_blocks(1);
                if (offline && object_ && setup_.settle_signal) setup_.settle_signal(object_);
            });
    }

    int prepare_script() {
        const std::string path = resolve(o_.file, search_dirs_);
        std::vector<uint8_t> bytes;
        std::string why;
        if (!read_regular_file(path, bytes, why))
            return fail(EXIT_BAD_INPUT, "cannot read the script " + o_.file + ": " + why);
        ParsedScript script = parse_script(std::string(bytes.begin(), bytes.end()));
        if (!script.ok()) return fail(EXIT_BAD_INPUT, o_.file + ": " + script.error);
        // Files named in the script are found from the script's folder too.
        search_dirs_.push_back(fs::path(path).parent_path().string());
        for (const ScriptLine& l : script.lines) {
            switch (l.kind) {
            case ScriptKind::message:
                at(l.date, [this, text = l.text, inlet = l.inlet] { send_text(text, inlet); });
                break;
            case ScriptKind::make:
                at(l.date, [this, args = l.text] { make(args); });
                break;
            case ScriptKind::attribute:
                at(l.date, [this, text = l.text] {
                    if (!object_) return;
                    std::vector<t_atom> atoms = host_atom::parse(text);
                    const std::string name = host_atom::to_text(atoms.front());
                    const long n = long(atoms.size() - 1);
                    if (object_attr_setvalueof(object_, gensym(name.c_str()), n, atoms.data() + 1))
                        error("corvala-host: the object refused the attribute %s %s", name.c_str(),
                              host_atom::to_text(n, atoms.data() + 1).c_str());
                });
                break;
            case ScriptKind::receive:
                at(l.date,
                   [this, name = l.text] { host_patch::new_receive_box(patcher_, "r " + name); });
                break;
            case ScriptKind::dsp_on:
                at(l.date, [rate = l.samplerate, block = l.blocksize] {
                    host_runtime::dsp_start(rate, block);
                });
                break;
            case ScriptKind::dsp_off:
                at(l.date, [] { host_runtime::dsp_stop(); });
                break;
            case ScriptKind::midi: {
                MidiPerformance perf =
                    read_midi_performance(resolve(l.text, search_dirs_), std::nullopt);
                if (!perf.ok())
                    return fail(EXIT_BAD_INPUT,
                                o_.file + ": line " + std::to_string(l.line) + ": " + perf.error);
                add_notes(l.date,
                          std::make_shared<std::vector<PerformedNote>>(std::move(perf.notes)),
                          l.inlet);
                break;
            }
            case ScriptKind::audio: {
                AudioPerformance perf =
                    read_audio_performance(resolve(l.text, search_dirs_), std::nullopt);
                if (!perf.ok())
                    return fail(EXIT_BAD_INPUT,
                                o_.file + ": line " + std::to_string(l.line) + ": " + perf.error);
                add_audio(l.date, std::make_shared<AudioPerformance>(std::move(perf)), l.inlet);
                break;
            }
            case ScriptKind::free:
                at(l.date, [this] {
                    if (object_) object_free(object_);
                    object_ = nullptr;
                });
                break;
            }
        }
        return EXIT_OK;
    }

    const HostOptions& o_;
    const HostSetup& setup_;
    std::ostream& err_;
    std::vector<std::string> search_dirs_;
    std::string score_;
    std::vector<Step> steps_;
    OutputPrinter* printer_ = nullptr;
    t_object* patcher_ = nullptr;
    t_object* object_ = nullptr;
    long errors_before_load_ = 0;
    int abort_status_ = EXIT_OK;
};

} // namespace

int run_host(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             const HostSetup& setup) {
    try {
        ParsedOptions parsed = parse_options(args);
        if (!parsed.ok()) {
            err << "corvala-host: " << parsed.error << "\n";
            return EXIT_BAD_INPUT;
        }
        const HostOptions& o = parsed.options;
        if (o.mode == HostMode::help) {
            out << usage_text();
            return EXIT_OK;
        }
        Run run(o, setup, err);
        if (int status = run.prepare(); status != EXIT_OK) return status;
        FileOutput output_file;
        std::ostream file(&output_file);
        if (!o.output.empty()) {
            // The object reads its score again when the run starts: an output written
            // over an input would destroy it first.
            std::error_code ec;
            for (const std::string& input : {o.file, o.midi, o.audio})
                if (!input.empty() && fs::equivalent(o.output, input, ec)) {
                    err << "corvala-host: -o " << o.output << " would overwrite the input " << input
                        << "\n";
                    return EXIT_BAD_INPUT;
                }
            if (!output_file.open(o.output)) {
                err << "corvala-host: cannot write " << o.output << ": " << system_text(errno)
                    << "\n";
                return EXIT_BAD_INPUT;
            }
        }
        const int status = run.execute(o.output.empty() ? out : file);
        if (!o.output.empty() && (!file.flush() || !output_file.finish())) {
            err << "corvala-host: writing " << o.output << " failed\n";
            return EXIT_BAD_INPUT;
        }
        return status;
    } catch (const std::exception& e) {
        out.flush();
        err << "corvala-host: " << e.what() << "\n";
        return EXIT_BAD_INPUT;
    }
}

} // namespace corvala_host
