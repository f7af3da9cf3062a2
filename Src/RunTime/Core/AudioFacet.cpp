/*
 * Builds and runs the chain from the host's signal blocks to the aligner: the road takes the
 * blocks, the analysis works on them, and the target hands the results to the aligner under the
 * environment lock. The chain is made once, on the first successful start, and later starts only
 * set it up again. Analysis sizes given before that are kept until the road exists. Two switches,
 * follow and calibrate, decide whether the road accepts audio at all.
 */
#include "RunTime/Core/AudioFacet.h"

#include "Base/Error.h"
#include "Base/TextUtils.h"
#include "Dsp/AudioRoad.h"
#include "Listening/AudioAnalysis.h"
#include "Listening/AudioFollowTarget.h"
#include "Listening/CorvAlign.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "RunTime/Execution/ExecutionScope.h"

#include <cmath>

corvala_audio::corvala_audio() = default;

// The thread ends here, while the target and the analysis it uses still exist.
corvala_audio::~corvala_audio() {
    stop_audio();
}

void corvala_audio::stop_audio() {
    if (road_) road_->stop();
}

bool corvala_audio::corvala_init_audio_listening() {
    corvala_core& core = *corval();
    CorvAlign* aligner = core.corv_align();
    if (!aligner) return false;
    const float rate = Samplerate();
    // A zero, negative, infinite or NaN rate is ignored, and the last good one stays (44100 at
    // first).
    if (rate > 0.0f && std::isfinite(rate)) sample_rate = rate;
    if (!road_) {
        const bool audio_input = core.obs_iomap().count("KL") != 0;
        if (audio_input) {
            ProtectEnv hold(core.global_environment());
            aligner->use_audio_observation();
        }
        // The analysis thread aligns as a thread entry of this object: its reports count
        // for it, and the actions a recognised event fires run in its context.
        auto locked = [&core](const std::function<void()>& step) {
            // The scope is entered before the lock is taken, and is left after the lock is
            // released.
            ExecutionScope scope(&core);
            ProtectEnv hold(core.global_environment());
            step();
        };
        // The target keeps callbacks that refer to the core and to this object, so both must
        // outlive the analysis thread.
        target_ = std::make_unique<AudioFollowTarget>(
            *aligner, locked, [&core] { return core.GetExternalTime(); },
            [this](float value) { corvala_doit_calibration(value); });
        target_->audio_input.store(audio_input);
        analysis_ = std::make_unique<AudioAnalysis>(*target_);
        road_ = std::make_unique<AudioRoad>(*analysis_, &core);
        // Sizes asked for before the road existed are applied now, before its thread starts; -1
        // for both means none were given.
        if (window_ != -1 || hop_ != -1)
            road_->set_analysis_parameters(window_, hop_, static_cast<long>(Blocksize()),
                                           sample_rate);
        // On failure the three parts go in the reverse order of their making, since each was built
        // on the one before. The null road lets a later call try again from the beginning.
        if (!road_->start()) {
            road_.reset();
            analysis_.reset();
            target_.reset();
            return false;
        }
    }
    // Runs on every call, so a signal chain restarted at another rate passes the new rate to the
    // existing road.
    road_->init_audio_listening(sample_rate);
    update_audio_switches();
    return true;
}

void corvala_audio::corvala_analysisParameters(long window, long hop) {
    window_ = window;
    hop_ = hop;
    if (!road_) {
        // Checked now, applied when the road is made.
        AnalysisSizes sizes;
        // The sizes kept are the resolved ones, which may differ from those asked for. A refused
        // pair puts both back to -1, so the road is later made without them.
        if (resolve_analysis_sizes(window, hop, static_cast<long>(Blocksize()), sizes)) {
            window_ = static_cast<long>(sizes.window);
            hop_ = static_cast<long>(sizes.hop);
            if (CorvAlign* a = corval()->corv_align())
                a->setAnalysis(Samplerate(), static_cast<float>(sizes.window),
                               static_cast<float>(sizes.hop));
        } else {
            window_ = hop_ = -1;
        }
        return;
    }
    road_->set_analysis_parameters(window, hop, static_cast<long>(Blocksize()), Samplerate());
}

void corvala_audio::corvala_next_frame(const double* samples) {
    corvala_next_frame(samples, static_cast<long>(Blocksize()));
}

void corvala_audio::corvala_next_frame(const double* samples, long frames) {
    if (road_) road_->next_block(samples, frames);
}

// Without a road there is nothing to wait for, and the answer is true.
bool corvala_audio::settle_audio() {
    return !road_ || road_->settle();
}

void corvala_audio::update_audio_switches() {
    if (!target_ || !road_) return;
    corvala_core& core = *corval();
    AbstractCorvAlign* aligner = core.aligner();
    const bool follow = aligner && aligner->is_alignment_on();
    const bool calibrate = core.calibrating;
    // Both switches are stored before the road is told to accept, so a block let in finds them up
    // to date. Calibrating alone is enough to accept audio, even with alignment off or no aligner.
    target_->follow.store(follow);
    target_->calibrate.store(calibrate);
    road_->set_accepting(follow || calibrate);
}

void corvala_audio::info(short verbosity) const {
    const char* indent = corvala_identification::info_indent2;
    if (verbosity >= 2) {
        post_on_reporting_objectf("%sAudio sample (provided by the host): %s", indent, "double");
        post_on_reporting_objectf(
            "%sInternal audio sample (handled in the listening machine, %sconversion needed): %s",
            indent, "", "float");
        post_on_reporting_objectf("%sAudio input: %s", indent,
                                  enum2string(AudioInput::single_audio));
        post_on_reporting_objectf("%sAudio buffer filling: %s", indent,
                                  enum2string(AudioBuffer::fixed_host_buffer_size));
        post_on_reporting_objectf("%sAudio Policy implementation: %s", indent,
                                  enum2string(AudioPolicy::own_thread));
    }
}
