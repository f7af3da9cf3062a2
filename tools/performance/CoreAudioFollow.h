// Follows an audio performance through a whole object, as the offline command-line host
// does: the score is loaded from its text, the samples reach the object's audio facet in
// host blocks, the analysis thread aligns each window, and the host waits for it after
// every block, so frames are dated in simulated time. A rendering with a General MIDI
// synthesiser is made with `render_with_synth`.
#pragma once

#include "Follow.h"

#include "Base/ProcessLaunch.h"
#include "Dsp/AudioRoad.h"
#include "Listening/AudioFrameObservation.h"
#include "RunTime/Core/CoreExecutionRoad.h"
#include "RunTime/Core/CorvalaCore.h"
#include "Tree/Event.h"

#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace perf {

// The score as the text an object loads: event i + 1 is score note i.
inline std::string score_text(const std::vector<ScoreNote>& notes, double bpm) {
    std::ostringstream os;
    os << "BPM " << bpm << "\n";
    for (const ScoreNote& n : notes) {
        if (n.pitches.size() <= 1) {
            os << "NOTE " << (n.pitches.empty() ? 0 : n.pitches[0]) << " " << n.beats << "\n";
        } else {
            os << "CHORD (";
            for (std::size_t k = 0; k < n.pitches.size(); ++k)
                os << (k ? " " : "") << n.pitches[k];
            os << ") " << n.beats << "\n";
        }
    }
    return os.str();
}

// Renders a Standard MIDI File to a WAV file with fluidsynth (started with an argument
// vector): no audio driver, no MIDI input, the whole file as fast as it goes.
inline bool render_with_synth(const std::string& soundfont, const std::string& midi,
                              const std::string& wav, double rate, std::string& why) {
    const std::vector<std::string> args = {
        "fluidsynth", "-n", "-i",      "-q", "-r", std::to_string(static_cast<long>(rate)),
        "-F",         wav,  soundfont, midi};
    const int status = run_program(args, why);
    if (status != 0 && why.empty()) why = "fluidsynth ended with status " + std::to_string(status);
    return status == 0;
}

// The object as an offline host makes it: blocks of 64 samples, dated by the host.
class OfflineCore : public corvala_core {
public:
    ~OfflineCore() override { stop_audio(); }
    float Blocksize() const override { return 64.0f; }
};

// Writes down the date of every event the follower reports, first report first, then
// moves the environment as the object's own road does: the musician's tempo, which the
// durations of the score follow, is measured there.
class DetectionRoad : public CoreExecutionRoad {
public:
    explicit DetectionRoad(const std::atomic<double>& now) : now_(now) {}
    void update_position(corvala_core& core, const Event* e, bool tempo, double date,
                         ChangePosition kind) override {
        if (e && kind == cp_next) first.emplace(e->index(), now_.load());
        CoreExecutionRoad::update_position(core, e, tempo, date, kind);
    }
    std::map<long, double> first;

private:
    const std::atomic<double>& now_;
};

// `score_path` holds `score_text` of the piece; `samples` one channel at `rate`. False
// (with `why`) when the object could not load or listen. `setup` and `aligner_setup` may
// change the audio observation's and the aligner's settings once the object listens, to
// compare models.
inline bool
follow_audio_through_core(const std::string& score_path, const std::vector<double>& samples,
                          double rate, std::map<long, double>& first, std::string& why,
                          const std::function<void(AudioFrameObservation&)>& setup = nullptr,
                          const std::function<void(CorvAlign&)>& aligner_setup = nullptr) {
    std::atomic<double> now{0.0};
    OfflineCore core;
    core.set_clock([&now] { return now.load(); });
    auto road = std::make_unique<DetectionRoad>(now);
    DetectionRoad* detections = road.get();
    core.set_execution_road(std::move(road));
    core.sample_rate = static_cast<float>(rate);
    core.declare_input("KL", 0);
    if (!core.ScoreParsingFull(score_path, true)) {
        why = "the score did not load";
        return false;
    }
    if (!core.corvala_init_audio_listening()) {
        why = "the audio analysis did not start";
        return false;
    }
    core.run_command("start", {Value(StringValue(std::make_shared<std::string>("")))});
    auto* aligner = dynamic_cast<CorvAlign*>(core.aligner());
    if (setup && aligner && aligner->audio()) setup(*aligner->audio());
    if (aligner_setup && aligner) aligner_setup(*aligner);
    const std::size_t block = 64;
    std::vector<double> buffer(block);
    for (std::size_t at = 0; at + block <= samples.size(); at += block) {
        std::copy(samples.begin() + static_cast<long>(at),
                  samples.begin() + static_cast<long>(at + block), buffer.begin());
        now.store(static_cast<double>(at + block) / rate);
        core.corvala_next_frame(buffer.data());
        if (!core.settle_audio()) {
            why = "the analysis did not keep up";
            return false;
        }
    }
    core.run_command("stop", {});
    core.stop_audio();
    first = detections->first;
    return true;
}

} // namespace perf
