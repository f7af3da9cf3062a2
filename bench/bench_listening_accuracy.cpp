// How closely the listening machine follows rendered MIDI performances: each condition
// renders seeded performances of random scores (tempo drift of +-30% over the piece,
// rubato, wrong, missed and extra notes), writes them as Standard MIDI Files in a private
// folder, reads them back and follows them in simulated time. The varied pieces add what
// the first ones lack: written rests, repeated notes, chords of up to four notes, tempi
// from 50 to 200 BPM; the ornamented pieces add ties, grace notes and fast written-out
// trills; the tunes, kept apart from the pieces any rule was fitted on, add tempo changes
// between sections, slowed phrase ends and the three errors together. The counters are
// the figures of docs/perf/listening-accuracy.md.
#include "AccuracyRuns.h"

#include "Listening/MidiObservation.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>

namespace {

using accuracy_bench::Condition;
using accuracy_bench::Pieces;

const Condition conditions[] = {
    {"steady", 0.0, 0.0, 0, 0, 0},
    {"clean", 0.3, 0.05, 0, 0, 0},
    {"wrong 5%", 0.3, 0.05, 0.05, 0, 0},
    {"missed 5%", 0.3, 0.05, 0, 0.05, 0},
    {"wrong+missed 5%", 0.3, 0.05, 0.025, 0.025, 0},
    {"extra 5%", 0.3, 0.05, 0, 0, 0.05},
    {"all errors 5% each", 0.3, 0.08, 0.05, 0.05, 0.05},
};

const Condition varied_conditions[] = {
    {"steady", 0.0, 0.0, 0, 0, 0},         {"tempo +-30%", 0.3, 0.0, 0, 0, 0},
    {"clean", 0.3, 0.05, 0, 0, 0},         {"missed 5%", 0.3, 0.05, 0, 0.05, 0},
    {"missed 10%", 0.3, 0.05, 0, 0.10, 0}, {"wrong 5%", 0.3, 0.05, 0.05, 0, 0},
    {"wrong 10%", 0.3, 0.05, 0.10, 0, 0},
};

// The models compared side by side on the same performances: the model as it stood
// before the mends of the MIDI road (docs/design/following-accuracy.md), with onsets grouped,
// with the stroke weights besides (before wrong notes and notes left out were judged
// against the held notes), with the held notes judged (before a released note ended an
// onset and a chord's late notes held back the note they strike again), with the late
// notes (before inference resumed in a long silence), with the silence inferred (before
// repetitions were looked for past ties), with ties passed (before a silence was
// measured against the score), with the silence measured (before a note left out before
// a rest was passed), with the notes left out passed (before the events passed over were
// reported at their strokes, a late stroke could pass a note left out, and a held wrong
// note's stroke was dated against the move it drew), with the held wrong notes judged
// (before a note left out was passed and entered in any overdue silence, a stroke no
// wrong note of the note due could be passed over it without the tempo margin, and the
// mass behind the position was let in at a stroke of the note after it), with the notes
// left out passed in any silence (before the musician's beat could date a stroke past a
// note left out), with the notes left out dated (before a stroke so dated could pass over
// a note left out before its repetition), with the repetition dated (before a stroke that
// sounds the position again was kept from moving it on), with the position struck again
// held (before the musician's beat alone could date a repetition past a note left out,
// and the tempo followed alone one the beat cannot date), with the repetition beat-led
// (before a note held past its duration model let its mass into the note after at that
// note's stroke), with the held note left (before the beat of a slowing bar counted for
// it, and the mass let into the note after a held note's release was kept there at that
// note's stroke), with the release kept (before a stroke far from every note due was kept
// from moving the position on), with the extra notes held (before the position's own
// stroke had to come on time for it), with the extra notes on time (before a position
// reached at a wrong note counted as found, the stroke had to come within the position's
// length at the musician's beat, and the hold ended in an overdue silence), and the
// current one.
struct Model {
    const char* name;
    std::function<void(CorvAlign&)> setup;
};
void onsets_before(MidiObservation& m) {
    m.onset_released = false;
    m.late_restrikes = false;
}
void twins_before(ReportSettings& r) {
    r.repeated.tie_twins = false;
}
void silence_before(ReportSettings& r) {
    r.silence.infer_in_silence = false;
    twins_before(r);
}
void stroke_weights_before(MidiObservation& m) {
    m.entry_without_attack = 0.2;
    m.sustain_other_onset = 0.2;
    m.entry_other_onset = 2.5;
}
void reports_before(CorvAlign& a) {
    onsets_before(*a.midi());
    ReportSettings& r = a.report_settings();
    silence_before(r);
    r.settle_frames = std::numeric_limits<long>::max();
    r.confirm_frames = 0;
    r.repeated.report_passed_twins = false;
    r.silence.rest_after_position = false;
    a.midi()->held_notes_foreign = false;
}
void held_wrong_notes_before(CorvAlign& a) {
    ReportSettings& r = a.report_settings();
    r.repeated.report_passed_strokes = false;
    r.last_note.report_overdue = false;
    r.left_out.skip_late_stroke = false;
    r.held_wrong_note.confirm_frames = r.confirm_frames;
    r.held_wrong_note.steady_beat = false;
    r.held_wrong_note.from_position = false;
    r.settle_held_moves = false;
    r.held_wrong_note.refuse_explained_skips = false;
}
void stray_beat_before(CorvAlign& a) {
    StraySettings& s = a.report_settings().stray;
    s.wrong_found = false;
    s.beat_span = false;
    s.silence_ends = false;
}
void stray_late_before(CorvAlign& a) {
    stray_beat_before(a);
    a.report_settings().stray.on_time = false;
}
void stray_before(CorvAlign& a) {
    stray_beat_before(a);
    a.report_settings().stray.hold = false;
}
void released_before(CorvAlign& a) {
    stray_before(a);
    a.report_settings().held_long.slowing_beat = false;
    a.report_settings().held_long.keep_released = false;
}
void held_long_before(CorvAlign& a) {
    released_before(a);
    a.report_settings().held_long.leave_at_stroke = false;
}
void beat_led_before(CorvAlign& a) {
    held_long_before(a);
    a.report_settings().left_out.beat_led_repetition = false;
    a.report_settings().left_out.undated_repetition = false;
}
void restruck_before(CorvAlign& a) {
    beat_led_before(a);
    a.report_settings().restruck.hold = false;
}
void repetition_before(CorvAlign& a) {
    restruck_before(a);
    a.report_settings().left_out.dated_repetition = false;
}
void dated_before(CorvAlign& a) {
    repetition_before(a);
    ReportSettings& r = a.report_settings();
    r.left_out.dated_stroke = false;
}
void left_out_before(CorvAlign& a) {
    dated_before(a);
    ReportSettings& r = a.report_settings();
    r.left_out.pass_overdue = false;
    r.left_out.far_stroke = false;
    r.left_out.enter_overdue = false;
    r.behind.return_at_stroke = false;
}
const Model models[] = {
    {"before",
     [](CorvAlign& a) {
         a.midi()->chord_frames = 0;
         stroke_weights_before(*a.midi());
         reports_before(a);
     }},
    {"onsets grouped",
     [](CorvAlign& a) {
         stroke_weights_before(*a.midi());
         reports_before(a);
     }},
    {"stroke weights", reports_before},
    {"held notes judged",
     [](CorvAlign& a) {
         onsets_before(*a.midi());
         silence_before(a.report_settings());
     }},
    {"late notes", [](CorvAlign& a) { silence_before(a.report_settings()); }},
    {"silence inferred", [](CorvAlign& a) { twins_before(a.report_settings()); }},
    {"ties passed", [](CorvAlign& a) { a.report_settings().silence.silence_due = false; }},
    {"silence measured",
     [](CorvAlign& a) { a.report_settings().left_out.pass_before_rest = false; }},
    {"left out passed", held_wrong_notes_before},
    {"held wrong notes", left_out_before},
    {"left out in silence", dated_before},
    {"left out dated", repetition_before},
    {"repetition dated", restruck_before},
    {"restruck held", beat_led_before},
    {"repetition beat-led", held_long_before},
    {"held long", released_before},
    {"release kept", stray_before},
    {"extra notes held", stray_late_before},
    {"extra notes on time", stray_beat_before},
    {"current", nullptr},
};
constexpr std::size_t current_model = std::size(models) - 1;

void follow_condition(benchmark::State& state, const Condition& c, Pieces kind, const Model& model,
                      accuracy_bench::PieceRange range = {}) {
    state.SetLabel(std::string(c.name) + " / " + model.name);
    const accuracy_bench::RenderFolder folder("corvala-bench");
    if (folder.path.empty()) {
        state.SkipWithError("no private folder for the MIDI files");
        return;
    }
    // CORVALA_LIST_MISSES lists each event missed on stderr, where a mend is looked for;
    // the counters stay the figures.
    const bool list_misses = std::getenv("CORVALA_LIST_MISSES") != nullptr;
    perf::Accuracy total;
    for (auto _ : state) {
        const bool done = accuracy_bench::follow_pieces(
            c, total,
            [&](int k, const auto& score, const auto& o) -> std::optional<perf::Accuracy> {
                perf::Performance p = perf::render(score, o);
                const std::string path = folder.path + "/piece" + std::to_string(k) + ".mid";
                std::string error;
                if (!perf::write_smf(path, p.midi) || !perf::read_smf(path, p.midi, error)) {
                    state.SkipWithError(("MIDI file round trip failed: " + error).c_str());
                    return std::nullopt;
                }
                std::remove(path.c_str());
                perf::Accuracy a = perf::follow(score, p, o.bpm, 21, model.setup);
                if (list_misses)
                    perf::print_misses(stderr, score, p, a,
                                       std::string(c.name) + " / piece " + std::to_string(k) +
                                           ": ");
                return a;
            },
            kind, range);
        if (!done) return;
    }
    accuracy_bench::set_counters(state, total);
}

void BM_FollowPerformances(benchmark::State& state) {
    follow_condition(state, conditions[state.range(0)], Pieces::plain, models[state.range(1)]);
}

void BM_FollowVariedPerformances(benchmark::State& state) {
    follow_condition(state, varied_conditions[state.range(0)], Pieces::varied,
                     models[state.range(1)]);
}

void BM_FollowOrnamentedPerformances(benchmark::State& state) {
    follow_condition(state, varied_conditions[state.range(0)], Pieces::ornamented,
                     models[state.range(1)]);
}

// The current model on 32 pieces none of the runs above follows: first, varied or
// ornamented pieces (0, 1, 2) under a condition of their set.
void BM_FollowOtherPieces(benchmark::State& state) {
    const auto set = state.range(0);
    const Condition& c = set == 0 ? conditions[state.range(1)] : varied_conditions[state.range(1)];
    const Pieces kind = set == 0 ? Pieces::plain : set == 1 ? Pieces::varied : Pieces::ornamented;
    follow_condition(state, c, kind, models[current_model],
                     {accuracy_bench::pieces, 4 * accuracy_bench::pieces});
}

// The three errors at once on 40 fitted pieces of a set (first, varied or ornamented: 0, 1,
// 2), where a few events tell a mend from a lucky draw: condition (5/5/3%, 10/10/5%), then
// model. The first pieces take the rubato of their own mixed condition.
void BM_FollowMixedErrors(benchmark::State& state) {
    const auto set = state.range(0);
    Condition c = accuracy_bench::tune_conditions[5 + state.range(1)];
    c.drift = 0.3;
    c.rubato = set == 0 ? 0.08 : 0.05;
    const Pieces kind = set == 0 ? Pieces::plain : set == 1 ? Pieces::varied : Pieces::ornamented;
    follow_condition(state, c, kind, models[state.range(2)], {0, 5 * accuracy_bench::pieces});
}

// The tunes kept apart (`accuracy_bench::tunes` of them, their tempo plans, each error
// kind alone and the three together): condition, then model.
void BM_FollowTunes(benchmark::State& state) {
    follow_condition(state, accuracy_bench::tune_conditions[state.range(0)], Pieces::tunes,
                     models[state.range(1)], {0, accuracy_bench::tunes});
}

BENCHMARK(BM_FollowPerformances)
    ->ArgsProduct({benchmark::CreateDenseRange(0, std::size(conditions) - 1, 1),
                   {0, current_model - 2, current_model - 1, current_model}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FollowVariedPerformances)
    ->ArgsProduct({benchmark::CreateDenseRange(0, std::size(varied_conditions) - 1, 1),
                   benchmark::CreateDenseRange(0, std::size(models) - 1, 1)})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK(BM_FollowOrnamentedPerformances)
    ->ArgsProduct({benchmark::CreateDenseRange(0, std::size(varied_conditions) - 1, 1),
                   benchmark::CreateDenseRange(0, std::size(models) - 1, 1)})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FollowTunes)
    ->ArgsProduct({benchmark::CreateDenseRange(0, std::size(accuracy_bench::tune_conditions) - 1,
                                               1),
                   {current_model - 1, current_model}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FollowMixedErrors)
    ->ArgsProduct({{0, 1, 2}, {0, 1}, {current_model - 1, current_model}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FollowOtherPieces)
    ->ArgsProduct({{0, 1, 2}, benchmark::CreateDenseRange(0, std::size(varied_conditions) - 1, 1)})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
