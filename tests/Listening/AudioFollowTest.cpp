#include "ListeningTestSupport.h"

#include "Listening/AudioFollowTarget.h"
#include "Listening/AudioFrameObservation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace {

constexpr float rate = 44100.0f;
constexpr std::size_t window = 4096, hop = 512;

struct Played {
    double on, off;
    std::vector<float> midi; // pitches sounding
    long event;              // 0: not an event of the score
};

// Harmonic tones (partial k at 1/k, a 5 ms attack and a slow decay), a little noise so
// that the silence between notes is not exact zeros.
std::vector<float> render(const std::vector<Played>& played, double length) {
    std::vector<float> out(static_cast<std::size_t>(length * rate), 0.0f);
    const double pi = std::acos(-1.0);
    unsigned noise = 12345;
    for (float& s : out) {
        noise = noise * 1103515245u + 12345u;
        s = 1e-4f * (static_cast<float>((noise >> 16) & 0x7fff) / 16384.0f - 1.0f);
    }
    for (const Played& p : played) {
        for (float m : p.midi) {
            const double f0 = 440.0 * std::pow(2.0, (m - 69.0) / 12.0);
            const auto first = static_cast<std::size_t>(p.on * rate);
            const auto last = std::min(out.size(), static_cast<std::size_t>(p.off * rate));
            for (std::size_t i = first; i < last; ++i) {
                const double t = static_cast<double>(i - first) / rate;
                const double env = std::min(1.0, t / 0.005) * std::exp(-1.5 * t);
                double v = 0;
                for (int k = 1; k <= 8 && k * f0 < rate / 2; ++k)
                    v += std::sin(2 * pi * k * f0 * t) / k;
                out[i] += static_cast<float>(0.2 * env * v);
            }
        }
    }
    return out;
}

struct AudioFollower {
    explicit AudioFollower(std::unique_ptr<Score> score)
        : f(std::move(score)), target(
                                   f.aligner, {}, [this] { return f.host.now; },
                                   [this](float v) { outputs.push_back(v); }),
          analysis(target) {
        f.aligner.use_audio_observation();
        analysis.analysis_changed(rate, window, hop);
    }

    // Every hop, the window that ends there, as the audio road would cut it.
    void run(const std::vector<float>& audio) {
        std::vector<float> frame(window);
        for (std::size_t end = hop; end <= audio.size(); end += hop) {
            for (std::size_t i = 0; i < window; ++i)
                frame[i] = end + i >= window ? audio[end + i - window] : 0.0f;
            f.host.now = static_cast<double>(end) / rate;
            analysis.analyse_window(frame.data(), frame.size());
        }
    }

    lt::Follower f;
    std::vector<float> outputs;
    AudioFollowTarget target;
    AudioAnalysis analysis;
};

// A short rendering followed from the audio alone: the musician is 20% faster than
// written, with a chord and an extra note; every event is reported, in order, soon after
// its onset.
TEST(AudioFollow, RenderedPerformanceEndToEnd) {
    tt::FakeOwner owner;
    auto score = std::make_unique<Score>(&owner, "a.txt", false, false);
    tt::Script s(*score);
    score->parsing_bpm(60);
    s.note(6000, 1);                // 1
    s.note(6400, 1);                // 2
    s.chord({6500, 6900, 7200}, 1); // 3
    s.note(6700, 0.5);              // 4
    s.note(6200, 0.5);              // 5
    s.note(7100, 1);                // 6
    s.note(6700, 2);                // 7
    score->finalizeParsing();
    AudioFollower a(std::move(score));
    a.f.aligner.wait_Position(1);

    const std::vector<Played> played = {
        {0.50, 1.30, {60}, 1}, {1.32, 2.12, {64}, 2}, {2.15, 2.95, {65, 69, 72}, 3},
        {2.97, 3.37, {67}, 4}, {3.39, 3.80, {62}, 5}, {3.82, 4.60, {71}, 6},
        {4.05, 4.12, {40}, 0}, // extra
        {4.63, 6.20, {67}, 7},
    };
    a.run(render(played, 7.0));

    std::map<long, double> first;
    for (const auto& d : a.f.host.detections())
        first.emplace(d.index, d.date);
    for (const auto& p : played) {
        if (p.event == 0) continue;
        ASSERT_TRUE(first.count(p.event)) << "event " << p.event;
        const double latency = first[p.event] - p.on;
        EXPECT_GE(latency, 0.0) << "event " << p.event;
        EXPECT_LE(latency, 0.1) << "event " << p.event;
    }
    for (std::size_t i = 1; i < a.f.host.detections().size(); ++i)
        EXPECT_GT(a.f.host.detections()[i].index, a.f.host.detections()[i - 1].index);
    // One calibration value (the energy correction) per aligned window.
    EXPECT_EQ(a.outputs.size(), static_cast<std::size_t>(7.0 * rate) / hop);
    EXPECT_NEAR(a.target.last_date(), static_cast<double>(a.outputs.size() * hop) / rate, 1e-9);
}

// Templates are made for the aligner's settings of the moment, live as long as someone
// asks for them, and move with a global transposition without being rebuilt.
TEST(AudioFollow, TemplatesFollowSettingsAndTransposition) {
    CorvAlign aligner;
    AudioFrameObservation& audio = aligner.use_audio_observation();
    EXPECT_EQ(&aligner.use_audio_observation(), &audio);
    EXPECT_EQ(aligner.midi(), nullptr);
    AudioUniqueObservations& table = audio.model().table();
    const PitchClass a4({6900}, 0.3f);
    const std::vector<float> spectrum(2049, 1.0f);
    auto frame = [&](bool ask) {
        audio.set_spectrum(spectrum);
        audio.prepare_frame();
        return ask ? audio.value(a4) : 0.0;
    };

    const double v = frame(true);
    EXPECT_GT(v, 0.0);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table.find({{6900}, 0.3f})->templ.size(), 513u);
    aligner.set_tune(442.0f);
    EXPECT_EQ(table.size(), 0u); // made for 440 Hz
    EXPECT_NE(frame(true), v);
    aligner.setAnalysis(44100.0f, 2048.0f, 256.0f);
    EXPECT_EQ(table.size(), 0u);
    frame(true);
    EXPECT_EQ(table.find({{6900}, 0.3f})->templ.size(), 257u);
    frame(false);
    EXPECT_EQ(table.size(), 1u); // asked in the previous frame
    frame(false);
    EXPECT_EQ(table.size(), 0u);

    frame(true);
    const UniqueObs* entry = table.find({{6900}, 0.3f});
    const auto held = aligner.insert_PitchClass(a4, true);
    aligner.transposePitchesObsMap(100);
    EXPECT_EQ(table.find({{6900}, 0.3f}), nullptr);
    EXPECT_EQ(table.find({{7000}, 0.3f}), entry);
    EXPECT_EQ(aligner.insert_PitchClass(PitchClass({7000}, 0.3f), true), held);
    EXPECT_EQ(aligner.unique_observations(), 1u);
}

} // namespace

// Strokes are heard in the sound: each note's attack marks one stroke within 25 ms of
// its onset (heard in the window's newest quarter, not when the note fills the whole
// window), a note repeated at once included, and nothing else does (the decay of held
// notes, the silence between them).
TEST(AudioFollow, StrokesAreHeardAtEachAttackAndNowhereElse) {
    struct Case {
        const char* name;
        std::vector<Played> played;
    };
    const Case cases[] = {
        {"detached", {{0.3, 0.6, {60}, 1}, {0.9, 1.2, {64}, 2}, {1.5, 1.8, {67}, 3}}},
        {"legato", {{0.3, 0.7, {60}, 1}, {0.7, 1.1, {62}, 2}, {1.1, 1.5, {64, 67}, 3}}},
        {"repeated", {{0.3, 0.7, {67}, 1}, {0.7, 1.1, {67}, 2}, {1.1, 1.5, {67}, 3}}},
        // A louder chord cut just before the next note: the frames that hear the new note
        // rise still hold less energy than the chord had.
        {"replaced", {{0.3, 0.7, {60, 64, 67}, 1}, {0.72, 1.1, {64}, 2}, {1.12, 1.5, {67}, 3}}},
    };
    for (const Case& c : cases) {
        tt::FakeOwner owner;
        AudioFollower a(lt::note_score(owner, {60, 64, 67}));
        a.f.aligner.wait_Position(1);
        const std::vector<float> audio = render(c.played, c.played.back().off + 0.2);
        std::vector<double> strokes;
        std::vector<float> frame(window);
        for (std::size_t end = hop; end <= audio.size(); end += hop) {
            for (std::size_t i = 0; i < window; ++i)
                frame[i] = end + i >= window ? audio[end + i - window] : 0.0f;
            a.f.host.now = static_cast<double>(end) / rate;
            a.analysis.analyse_window(frame.data(), frame.size());
            if (a.f.aligner.audio()->onset()) strokes.push_back(a.f.host.now);
        }
        EXPECT_EQ(strokes.size(), c.played.size()) << c.name;
        if (strokes.size() != c.played.size()) continue;
        for (std::size_t i = 0; i < strokes.size(); ++i) {
            EXPECT_GE(strokes[i], c.played[i].on) << c.name << " " << i;
            EXPECT_LE(strokes[i], c.played[i].on + 0.025) << c.name << " " << i;
        }
    }
}

// A note held three times as long as written, still ringing when the next note is
// struck, matches a later event of its pitch better than the event struck: the position
// must move at each event's own stroke, never run ahead through the held note to that
// later event (skipping the one struck).
TEST(AudioFollow, HeldNoteDoesNotCarryThePositionToItsNextOccurrence) {
    struct Case {
        const char* name;
        std::vector<float> score; // midicents, half a beat each at 60 BPM
        std::vector<Played> played;
    };
    const Case cases[] = {
        {"neighbour",
         {5900, 6300, 5900, 6200},
         {{0.5, 2.3, {59}, 1}, {2.0, 3.0, {63}, 2}, {3.0, 4.0, {59}, 3}, {4.0, 5.0, {62}, 4}}},
        {"below",
         {6600, 6400, 6600, 6900},
         {{0.5, 2.3, {66}, 1}, {2.0, 3.0, {64}, 2}, {3.0, 4.0, {66}, 3}, {4.0, 5.0, {69}, 4}}},
    };
    for (const Case& c : cases) {
        tt::FakeOwner owner;
        auto score = std::make_unique<Score>(&owner, "a.txt", false, false);
        tt::Script s(*score);
        score->parsing_bpm(60);
        for (float p : c.score)
            s.note(p, 0.5);
        score->finalizeParsing();
        AudioFollower a(std::move(score));
        a.f.aligner.wait_Position(1);
        a.run(render(c.played, c.played.back().off + 0.3));

        std::map<long, double> first;
        for (const auto& d : a.f.host.detections())
            first.emplace(d.index, d.date);
        for (const Played& p : c.played) {
            if (!first.count(p.event)) {
                ADD_FAILURE() << c.name << ": event " << p.event << " never reported";
                continue;
            }
            const double latency = first[p.event] - p.on;
            EXPECT_GE(latency, 0.0) << c.name << " event " << p.event;
            EXPECT_LE(latency, 0.1) << c.name << " event " << p.event;
        }
    }
}

// A note left out whose next note sounds the same pitch, or one near it: that note's stroke
// is read as the note left out, and the next stroke passes over it. It was played: it is
// reported, late rather than never, and the notes after it on time.
TEST(AudioFollow, OnePlayedNotePassedOverIsStillReported) {
    struct Case {
        const char* name;
        std::vector<float> score;   // midicents, one beat each at 60 BPM
        std::vector<Played> played; // event 2 is left out
    };
    const Case cases[] = {
        {"repeated pitch",
         {6000, 6400, 6400, 6700, 6900, 6500},
         {{0.5, 1.4, {60}, 1},
          {2.5, 3.4, {64}, 3},
          {3.5, 4.4, {67}, 4},
          {4.5, 5.4, {69}, 5},
          {5.5, 6.4, {65}, 6}}},
        {"near pitch",
         {6000, 6300, 6400, 6700, 6900, 6500},
         {{0.5, 1.4, {60}, 1},
          {2.5, 3.4, {64}, 3},
          {3.5, 4.4, {67}, 4},
          {4.5, 5.4, {69}, 5},
          {5.5, 6.4, {65}, 6}}},
    };
    for (const Case& c : cases) {
        tt::FakeOwner owner;
        auto score = std::make_unique<Score>(&owner, "a.txt", false, false);
        tt::Script s(*score);
        score->parsing_bpm(60);
        for (float p : c.score)
            s.note(p, 1);
        score->finalizeParsing();
        AudioFollower a(std::move(score));
        a.f.aligner.wait_Position(1);
        a.run(render(c.played, c.played.back().off + 0.5));

        std::map<long, double> first;
        for (const auto& d : a.f.host.detections())
            first.emplace(d.index, d.made);
        for (const Played& p : c.played) {
            if (!first.count(p.event)) {
                ADD_FAILURE() << c.name << ": event " << p.event << " never reported";
                continue;
            }
            const double latency = first[p.event] - p.on;
            EXPECT_GE(latency, 0.0) << c.name << " event " << p.event;
            EXPECT_LE(latency, p.event == 3 ? 1.2 : 0.1) << c.name << " event " << p.event;
        }
    }
}

// Notes left out before notes of the same pitch: each stroke is read as the note left out
// before it, the follower behind, until a stroke of another pitch takes it past them all
// at once. They were played: they are reported on the way, late rather than never; without
// the case's rule (the other rule off either way) they were never reported. Two left out:
// as many strokes were heard as notes passed. Three left out: fewer, but the move lands
// on the note being played.
TEST(AudioFollow, PlayedNotesPassedOverAreReported) {
    struct Case {
        const char* name;
        std::vector<float> score;   // midicents, one beat each at 60 BPM
        std::vector<Played> played; // the notes left out missing
        bool AudioReportSettings::*rule;
        bool AudioReportSettings::*other;
        long needs; // this event or the one after it is lost without the rule
    };
    const Case cases[] = {
        {"as many strokes heard",
         {6000, 6400, 6400, 6400, 6400, 6700, 6900},
         {{0.5, 1.4, {60}, 1},
          {3.5, 4.4, {64}, 4},
          {4.5, 5.4, {64}, 5},
          {5.5, 6.4, {67}, 6},
          {6.5, 7.4, {69}, 7}},
         &AudioReportSettings::passed_heard_notes,
         &AudioReportSettings::passed_onto_note,
         4},
        {"onto a note",
         {6000, 6400, 6400, 6400, 6400, 6400, 6700, 6900},
         {{0.5, 1.4, {60}, 1},
          {5.5, 6.4, {64}, 5},
          {6.5, 7.4, {64}, 6},
          {7.5, 8.4, {67}, 7},
          {8.5, 9.4, {69}, 8}},
         &AudioReportSettings::passed_onto_note,
         &AudioReportSettings::passed_heard_notes,
         5},
    };
    for (const Case& c : cases)
        for (const bool with_rule : {true, false}) {
            tt::FakeOwner owner;
            auto built = std::make_unique<Score>(&owner, "a.txt", false, false);
            tt::Script s(*built);
            built->parsing_bpm(60);
            for (float p : c.score)
                s.note(p, 1);
            built->finalizeParsing();
            AudioFollower a(std::move(built));
            AudioReportSettings& rules = a.f.aligner.report_settings().audio;
            rules.*c.rule = with_rule;
            rules.*c.other = false;
            a.f.aligner.wait_Position(1);
            a.run(render(c.played, c.played.back().off + 0.5));

            std::map<long, double> first;
            for (const auto& d : a.f.host.detections())
                first.emplace(d.index, d.made);
            if (!with_rule) {
                EXPECT_TRUE(!first.count(c.needs) || !first.count(c.needs + 1))
                    << c.name << ": the case needs the rule";
                continue;
            }
            for (const Played& p : c.played) {
                if (!first.count(p.event)) {
                    ADD_FAILURE() << c.name << ": event " << p.event << " never reported";
                    continue;
                }
                EXPECT_GE(first[p.event] - p.on, 0.0) << c.name << " event " << p.event;
            }
        }
}
