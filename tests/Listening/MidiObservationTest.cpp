#include "Listening/MidiObservation.h"
#include "Base/Error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace {

std::vector<float> tmpl(std::vector<float> pitches, float sigma) {
    std::vector<float> t;
    MidiObservation::MakeMIDItemplates(t, PitchClass(pitches, sigma));
    return t;
}

TEST(MidiObservation, GridAndTemplates) {
    const auto& g = MidiObservation::grid();
    ASSERT_EQ(g.size(), 254u);
    EXPECT_EQ(g[120], 60.0f);
    EXPECT_EQ(g.back(), 126.5f);

    EXPECT_EQ(tmpl({6000}, 0.5f), tmpl({60}, 0.5f));
    EXPECT_EQ(tmpl({60, -62}, 0.5f), tmpl({60}, 0.5f));
    EXPECT_EQ(tmpl({0, 60}, 0.5f), tmpl({60}, 0.5f));
    const auto edge = tmpl({126}, 0.5f);
    EXPECT_EQ(std::accumulate(edge.begin(), edge.end(), 0.0), 0.0);

    const auto t = tmpl({60}, 0.5f);
    for (size_t k = 0; k < t.size(); ++k)
        EXPECT_EQ(t[k] > 0, k >= 116 && k <= 124) << k;
    EXPECT_NEAR(t[120], 0.3989, 1e-4);
    EXPECT_NEAR(std::accumulate(t.begin(), t.end(), 0.0), 1.0, 1e-6);
}

TEST(MidiObservation, ListsChangeNotesSilenceAndInference) {
    struct Step {
        std::vector<float> list;
        bool infer;
        float at_60;
        float silence;
        int errors;
    };
    const Step steps[] = {
        {{60, 100}, true, 1.0f, 1e-12f, 0},       {{64, 100}, true, 1.0f, 1e-12f, 0},
        {{60, 0}, false, 1e-12f, 1e-12f, 0}, // 64 still sounds
        {{64, 0}, false, 1e-12f, 0.6f, 0},        {{60.25f, 100}, true, 1e-12f, 1e-12f, 0},
        {{60, 100, 3}, false, 1e-12f, 1e-12f, 1}, {{}, false, 1e-12f, 0.6f, 0},
    };
    MidiObservation m;
    for (const auto& s : steps) {
        const int before = get_global_error_counter();
        EXPECT_EQ(m.MIDI_prepareObs(s.list), s.infer);
        EXPECT_EQ(m.notes()[120], s.at_60);
        EXPECT_EQ(m.silence_observation(), s.silence);
        EXPECT_EQ(get_global_error_counter() - before, s.errors);
    }
}

TEST(MidiObservation, LikelihoodSharesTheMatch) {
    MidiObservation m;
    m.MIDI_prepareObs({60, 100});
    EXPECT_NEAR(m.MIDI_likelihood(PitchClass({60}, 0.5f), m.notes()), 0.3989, 1e-4);
    // Two pitches, one sounding: the match is divided by the number of pitches.
    EXPECT_NEAR(m.MIDI_likelihood(PitchClass({60, 64}, 0.5f), m.notes()), 0.3989 / 2 / 2, 1e-4);
    m.MIDI_prepareObs({64, 100});
    EXPECT_NEAR(m.MIDI_likelihood(PitchClass({60, 64}, 0.5f), m.notes()), 0.3989 / 2, 1e-4);
    // One pitch while two sound: divided by the sounding count.
    EXPECT_NEAR(m.MIDI_likelihood(PitchClass({60}, 0.5f), m.notes()), 0.3989 / 2, 1e-4);
    EXPECT_EQ(m.MIDI_likelihood(PitchClass({70}, 0.5f), m.notes()), 1e-12f);
    EXPECT_EQ(m.value(PitchClass({0}, 0.5f)), m.silence_observation());
}

} // namespace

namespace {

// A frame knows which notes were struck since the previous one: a struck pitch class is
// unlikely to continue and likely to start, which tells a repeated note from its first.
TEST(MidiObservation, StrokesWeighEntryAndContinuation) {
    MidiObservation m;
    const PitchClass c({6000}, 0.5f), d({6200}, 0.5f), rest({0}, 0.5f);
    struct Frame {
        std::vector<std::vector<float>> lists;
        bool onset;
        bool c_struck;
    };
    // Strokes a few frames apart: closer ones complete the onset before (below).
    const Frame frames[] = {
        {{{60, 100}}, true, true},
        {{}, false, false},
        {{{60, 0}, {60, 100}}, true, true}, // the same note again
        {{}, false, false},
        {{}, false, false},
        {{}, false, false},
        {{{62, 100}}, true, false},
    };
    for (const auto& f : frames) {
        for (const auto& l : f.lists)
            m.MIDI_prepareObs(l);
        m.prepare_frame();
        EXPECT_EQ(m.onset(), f.onset);
        EXPECT_EQ(m.attacked(c), f.c_struck);
        const double base = std::pow(std::max<double>(m.MIDI_likelihood(c, m.notes()), m.no_match),
                                     m.tempering * m.evidence_weight());
        const double continuing =
            f.c_struck ? m.sustain_attacked : (f.onset ? m.sustain_other_onset : 1.0);
        const double entering = f.c_struck
                                    ? 1 / m.sustain_attacked
                                    : (f.onset ? m.entry_other_onset : m.entry_without_attack);
        EXPECT_DOUBLE_EQ(m.value(c), base * continuing);
        EXPECT_DOUBLE_EQ(m.entry(c), entering);
        EXPECT_EQ(m.entry(rest), 1.0);
    }
    // Entering at one's own stroke outweighs continuing through it.
    EXPECT_GT(m.value(d) * m.entry(d), 1e3 * m.value(d));
}

// A chord's notes arrive over a few frames: the late ones complete its onset (nothing is
// struck in their frame, they only sound), unless a pitch of the onset is struck again
// or the onset is more than `chord_frames` (2) old.
TEST(MidiObservation, LateNotesOfAChordCompleteItsOnset) {
    MidiObservation m;
    const PitchClass chord({6000, 6400, 6700}, 0.5f), top({6700}, 0.5f);
    struct Frame {
        std::vector<float> struck;
        bool onset;
    };
    const Frame frames[] = {
        {{60}, true}, {{64}, false}, {{67}, false}, // within 2 frames
        {{60}, true},                               // 60 again
        {{}, false},  {{}, false},   {{64}, true},  // too late
    };
    long since = 0;
    for (const Frame& f : frames) {
        for (float p : f.struck) {
            m.MIDI_prepareObs({p, 0});
            m.MIDI_prepareObs({p, 100});
        }
        m.prepare_frame();
        since = f.onset ? 0 : since + 1;
        EXPECT_EQ(m.onset(), f.onset);
        EXPECT_EQ(m.attacked(chord), f.onset);
        EXPECT_EQ(m.attacked(top), false);
        EXPECT_DOUBLE_EQ(m.evidence_weight(),
                         std::max(m.held_floor, std::pow(m.held_decay, since)));
        // A late note sounds: the chord's value grows with it, and is not held back as a
        // chord struck again would be.
        if (!f.onset && !f.struck.empty()) {
            EXPECT_EQ(m.entry(chord), m.entry_without_attack);
            EXPECT_DOUBLE_EQ(m.value(chord), std::pow(m.MIDI_likelihood(chord, m.notes()),
                                                      m.tempering * m.evidence_weight()));
        }
    }
}

// A held note's evidence fades frame by frame after the last stroke, down to the floor,
// and counts fully again at the next stroke: the values of a matching and a
// non-matching class draw together while the note is only held.
TEST(MidiObservation, HeldNoteEvidenceFades) {
    MidiObservation m;
    const PitchClass c({6000}, 0.5f), e({6400}, 0.5f);
    struct Step {
        int frames;
        bool strike; // a stroke of c's note before the first of them
        int since;   // frames since the stroke after them
    };
    const Step steps[] = {
        {1, true, 0}, {1, false, 1}, {9, false, 10}, {190, false, 200}, {1, true, 0}};
    double gap_before = 0;
    for (const Step& step : steps) {
        for (int k = 0; k < step.frames; ++k) {
            if (step.strike && k == 0) {
                m.MIDI_prepareObs({60, 0});
                m.MIDI_prepareObs({60, 100});
            }
            m.prepare_frame();
        }
        const double weight = std::max(m.held_floor, std::pow(m.held_decay, step.since));
        EXPECT_DOUBLE_EQ(m.evidence_weight(), weight) << step.since;
        const double gap = (m.value(c) / (step.strike ? m.sustain_attacked : 1.0)) /
                           (m.value(e) / (step.strike ? m.sustain_other_onset : 1.0));
        EXPECT_NEAR(gap,
                    std::pow(m.MIDI_likelihood(c, m.notes()) / m.no_match, m.tempering * weight),
                    1e-9 * gap);
        if (step.since > 0) {
            EXPECT_LT(gap, gap_before);
        }
        gap_before = gap;
    }
}

} // namespace
