// The report rules of the MIDI road on the errors performers make together: a note left
// out, a wrong note with the pitch of the event before or after, an extra note, a closing
// note held on. Each case is followed
// with the rule and without it (and without the later rules that mend it too): with it,
// the note played after the error is reported at its stroke; without it, late or never,
// or early where the follower went a note ahead.
#include "ListeningTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

namespace {

struct Played {
    double on, off;
    std::vector<float> pitches;
};

struct Case {
    std::string name;
    std::vector<std::pair<std::vector<float>, double>> score; // pitches (MIDI), beats
    std::vector<Played> played;
    long event;   // the event played after the error
    double onset; // its stroke
    std::function<void(ReportSettings&)> without;
    double bpm = 60; // the tempo written
    // Without the rule the event is reported more than 100 ms early, not late.
    bool early_without = false;
};

// The date each event was first reported at, as the report was made.
std::map<long, double> follow(const Case& c, bool with_rule) {
    tt::FakeOwner owner;
    auto score = std::make_unique<Score>(&owner, "r.txt", false, false);
    tt::Script s(*score);
    score->parsing_bpm(static_cast<float>(c.bpm));
    for (const auto& [pitches, beats] : c.score) {
        if (pitches.size() == 1)
            s.note(pitches[0] * 100, beats);
        else {
            std::vector<float> cents;
            for (float p : pitches)
                cents.push_back(p * 100);
            s.chord(cents, beats);
        }
    }
    score->finalizeParsing();
    lt::Follower f(std::move(score));
    // The MIDI input declared, as the object declares it.
    std::map<std::string, int> inputs{{"MIDI", 0}};
    f.aligner.set_obs_iomap(&inputs);
    if (!with_rule) c.without(f.aligner.report_settings());
    f.aligner.wait_Position(1);
    struct Change {
        double at;
        float pitch;
        bool on;
    };
    std::vector<Change> changes;
    for (const Played& p : c.played)
        for (float q : p.pitches) {
            changes.push_back({p.on, q, true});
            changes.push_back({p.off, q, false});
        }
    std::stable_sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) {
        return a.at < b.at || (a.at == b.at && !a.on && b.on);
    });
    for (const Change& ch : changes) {
        f.run_until(ch.at);
        ch.on ? f.note_on(ch.pitch) : f.note_off(ch.pitch);
    }
    f.run_until(changes.back().at + 2);
    std::map<long, double> first;
    for (const auto& d : f.host.detections())
        first.emplace(d.index, d.made);
    return first;
}

TEST(ReportRules, TheNoteAfterAnErrorIsReportedAtItsStroke) {
    const Case cases[] = {
        // The note before a repetition left out: the repetition's stroke is read as it, by
        // its pitch; the silence where it was due tells the follower to pass it.
        {"note left out before its repetition",
         {{{60}, 1}, {{62}, 1}, {{64}, 1}, {{64}, 1}, {{65}, 1}, {{67}, 1}},
         {{0.5, 1.4, {60}}, {1.5, 2.4, {62}}, {3.5, 4.4, {64}}, {4.5, 5.4, {65}}, {5.5, 6.4, {67}}},
         4,
         3.5,
         [](ReportSettings& r) {
             r.left_out.pass_overdue = false;
             r.left_out.dated_repetition = false;
         }},
        // The same with a short note left out: its silence is over before the duration
        // model has let the mass leave the note before, unless the note left out may be
        // entered without a stroke of its own.
        {"short note left out before its repetition",
         {{{60}, 1}, {{62}, 1}, {{64}, 0.5}, {{64}, 1}, {{65}, 1}, {{67}, 1}},
         {{0.5, 1.4, {60}}, {1.5, 2.4, {62}}, {3.0, 3.9, {64}}, {4.0, 4.9, {65}}, {5.0, 5.9, {67}}},
         4,
         3.0,
         [](ReportSettings& r) {
             r.left_out.enter_overdue = false;
             r.left_out.dated_repetition = false;
         }},
        // A long note held on until the note after the one left out: no silence tells, and
        // the stroke comes before the position's length with the margin has passed; its
        // pitch is no wrong note of the note due.
        {"note left out after a long held note",
         {{{60}, 2}, {{64}, 1}, {{69}, 1}, {{67}, 1}, {{65}, 1}},
         {{0.5, 3.5, {60}}, {3.5, 4.4, {69}}, {4.5, 5.4, {67}}, {5.5, 6.4, {65}}},
         3,
         3.5,
         [](ReportSettings& r) { r.left_out.far_stroke = false; }},
        // A short chord left out after a long note, the musician ahead of the tempo followed
        // since a note left out before: the stroke after the chord comes inside the margin
        // and a semitone from it, so it reads as the chord played wrong; the beat between
        // the two reports before dates it at the note after.
        {"short chord left out, dated by the musician's beat",
         {{{56}, 1},
          {{58}, 1},
          {{54}, 1},
          {{55}, 2},
          {{59, 66}, 2},
          {{63}, 1.5},
          {{59}, 1},
          {{60}, 2},
          {{62, 66}, 0.5},
          {{63}, 2},
          {{64, 68}, 1},
          {{62}, 1.5}},
         {{0.500, 0.840, {56}},
          {0.878, 1.274, {58}},
          {1.318, 1.664, {54}},
          {2.450, 3.131, {59, 66}},
          {3.206, 3.676, {63}},
          {3.728, 4.064, {59}},
          {4.101, 4.755, {60}},
          {5.004, 5.585, {63}},
          {5.649, 5.965, {64, 68}},
          {6.001, 6.484, {62}}},
         10,
         5.004,
         [](ReportSettings& r) { r.left_out.dated_stroke = false; },
         130},
        // A note left out before its repetition while the note before is held on: no
        // silence tells, and the pitches cannot; the beat between the two reports before
        // and the tempo followed both date the stroke at the repetition.
        {"note left out before its repetition, the note before held on",
         {{{60}, 1}, {{62}, 1}, {{64}, 1}, {{65}, 1}, {{65}, 1}, {{67}, 1}},
         {{0.5, 1.4, {60}},
          {1.5, 2.4, {62}},
          {2.5, 4.45, {64}},
          {4.5, 5.4, {65}},
          {5.5, 6.4, {67}}},
         5,
         4.5,
         [](ReportSettings& r) { r.left_out.dated_repetition = false; }},
        // The same with the musician faster than the written tempo: the beat between the
        // two reports before dates the stroke at the repetition, the tempo followed, still
        // catching up, barely past the note due.
        {"note left out before its repetition, the musician ahead of the tempo followed",
         {{{60}, 1},
          {{62}, 1},
          {{64}, 1},
          {{65}, 1},
          {{67}, 1},
          {{69}, 1},
          {{71}, 1},
          {{72}, 1},
          {{72}, 1},
          {{74}, 1}},
         {{0.5, 1.15, {60}},
          {1.25, 1.9, {62}},
          {2.0, 2.65, {64}},
          {2.75, 3.4, {65}},
          {3.5, 4.15, {67}},
          {4.25, 4.9, {69}},
          {5.0, 6.5, {71}},
          {6.5, 7.15, {72}},
          {7.25, 7.9, {74}}},
         9,
         6.5,
         [](ReportSettings& r) { r.left_out.beat_led_repetition = false; }},
        // A short note left out before its repetition after a wrong note, the note before
        // held on and played slower: with a report before not found at its own stroke no
        // beat is measured, and the tempo followed alone dates the stroke past the
        // repetition's onset.
        {"note left out before its repetition after a wrong note",
         {{{60}, 1},
          {{62}, 1},
          {{64}, 1},
          {{65}, 1},
          {{67}, 1},
          {{69}, 1},
          {{67}, 0.5},
          {{67}, 1},
          {{65}, 1},
          {{64}, 1}},
         {{0.5, 1.4, {60}},
          {1.5, 2.4, {62}},
          {2.5, 3.4, {64}},
          {3.5, 4.4, {65}},
          {4.5, 5.4, {68}},
          {5.5, 7.3, {69}},
          {7.3, 8.2, {67}},
          {8.3, 9.2, {65}},
          {9.3, 10.2, {64}}},
         8,
         7.3,
         [](ReportSettings& r) { r.left_out.undated_repetition = false; }},
        // A wrong note with the pitch of the event before: held, it draws the mass back
        // there, behind the position, and the chord after it must still be taken.
        {"wrong note with the pitch of the event before",
         {{{80}, 1}, {{81}, 1}, {{80, 84}, 1.5}, {{82}, 1.5}, {{74}, 1}},
         {{0.5, 1.4, {80}},
          {1.5, 2.4, {80}},
          {2.5, 3.8, {80, 84}},
          {4.0, 5.3, {82}},
          {5.5, 6.4, {74}}},
         3,
         2.5,
         [](ReportSettings& r) { r.behind.return_at_stroke = false; }},
        // A wrong note with the pitch of the event after it, read as that event with the
        // note due left out: the musician's next stroke sounds the position again, and the
        // event after it, far from that pitch, must wait for its own stroke.
        {"the position struck again after a wrong note read a note ahead",
         {{{60}, 1}, {{62}, 1}, {{68}, 1}, {{67}, 1}, {{71}, 1}, {{75}, 1}, {{72}, 1}},
         {{0.5, 1.4, {60}},
          {1.5, 2.4, {62}},
          {3.3, 4.2, {67}},
          {4.3, 5.2, {67}},
          {5.3, 6.2, {71}},
          {6.3, 7.2, {75}},
          {7.3, 8.2, {72}}},
         5,
         5.3,
         [](ReportSettings& r) { r.restruck.hold = false; },
         60,
         true},
        // A phrase's closing note held on far past its written length outlasts its duration
        // model: the chord after it must be entered with the mass the position holds, not
        // with what seeped in since.
        {"the chord after a closing note held on past its duration model",
         {{{60}, 1}, {{62}, 1}, {{64}, 1}, {{65}, 2}, {{69, 72}, 1}, {{71}, 1}, {{72}, 1}},
         {{0.5, 1.4, {60}},
          {1.5, 2.4, {62}},
          {2.5, 3.4, {64}},
          {3.5, 8.5, {65}},
          {9.0, 9.9, {69, 72}},
          {10.0, 10.9, {71}},
          {11.0, 11.9, {72}}},
         5,
         9.0,
         [](ReportSettings& r) { r.held_long.leave_at_stroke = false; }},
        // The same after a last bar played half as slow again as written: the closing
        // note's stroke comes at a beat far from the tempo followed, which the spans
        // before agree with.
        {"the chord after a closing note held on at the end of a slowed bar",
         {{{55}, 1},
          {{57}, 1},
          {{60}, 1},
          {{62}, 1},
          {{64}, 1},
          {{65}, 2},
          {{69, 72}, 1},
          {{71}, 1},
          {{72}, 1}},
         {{0.5, 1.9, {55}},
          {2.0, 3.4, {57}},
          {3.5, 4.9, {60}},
          {5.0, 6.4, {62}},
          {6.5, 7.9, {64}},
          {8.0, 14.0, {65}},
          {14.5, 15.4, {69, 72}},
          {15.5, 16.4, {71}},
          {16.5, 17.4, {72}}},
         7,
         14.5,
         [](ReportSettings& r) { r.held_long.slowing_beat = false; }},
        // A closing note held on, then released for longer than a tenth of its written
        // length: the mass goes on into the next phrase's first note in the silence, and
        // that note's stroke, a step from the note after it, must not be read as that
        // note played wrong.
        {"the note after a closing note held on and released",
         {{{60}, 1}, {{62}, 1}, {{64}, 1}, {{65}, 2}, {{69}, 0.5}, {{67}, 0.5}, {{65}, 1}},
         {{0.5, 1.4, {60}},
          {1.5, 2.4, {62}},
          {2.5, 3.4, {64}},
          {3.5, 7.0, {65}},
          {7.5, 7.9, {69}},
          {8.0, 8.4, {67}},
          {8.5, 9.4, {65}}},
         6,
         8.0,
         [](ReportSettings& r) { r.held_long.keep_released = false; },
         60,
         true},
        // An extra note an octave and more below, struck among repeated notes: nothing due
        // sounds near it, and the repetition after it must wait for its own stroke.
        {"an extra note far from every note due among repeated notes",
         {{{60}, 1}, {{62}, 1}, {{64}, 0.5}, {{64}, 0.5}, {{64}, 0.5}, {{64}, 0.5}, {{65}, 1}},
         {{0.5, 1.4, {60}},
          {1.5, 2.4, {62}},
          {2.5, 3.15, {64}},
          {2.9, 2.95, {50}},
          {3.2, 3.65, {64}},
          {3.7, 4.15, {64}},
          {4.2, 4.65, {64}},
          {4.7, 5.6, {65}}},
         4,
         3.2,
         [](ReportSettings& r) { r.stray.hold = false; },
         60,
         true},
        // A note left out after a wrong note, before its repetition: the repetition is
        // read as the note left out, a whole note late, and the follower is behind. The
        // extra note struck next is the only stroke that carries it on to the note played.
        {"an extra note after a repetition read a note late",
         {{{60}, 1},
          {{62}, 1},
          {{64}, 1},
          {{69}, 0.5},
          {{70}, 2},
          {{68}, 1},
          {{70}, 1},
          {{70}, 1.5},
          {{66}, 1},
          {{69}, 1},
          {{68}, 1}},
         {{0.5, 0.8, {60}},
          {0.875, 1.2, {62}},
          {1.25, 1.55, {64}},
          {1.625, 1.78, {69}},
          {1.8125, 2.5, {70}},
          {2.5625, 2.9, {69}},
          {3.3125, 3.9, {70}},
          {3.55, 3.63, {80}},
          {4.0, 4.3, {66}},
          {4.375, 4.7, {69}},
          {4.75, 5.1, {68}}},
         8,
         3.55,
         [](ReportSettings& r) { r.stray.on_time = false; },
         160},
        // Two notes left out after a short note, an extra note struck in the first one's
        // interval: past the position's length at the beat the musician plays, while the
        // tempo followed still puts it inside. Held, the stroke after it, the note after
        // the two, is read as the first of them.
        {"an extra note past the position's length at the musician's beat",
         {{{60}, 1},
          {{62}, 1},
          {{64}, 1},
          {{65}, 1},
          {{67}, 0.5},
          {{69}, 0.5},
          {{72}, 1.5},
          {{71}, 1.5}},
         {{0.5, 0.8, {60}},
          {0.853, 1.15, {62}},
          {1.206, 1.5, {64}},
          {1.559, 1.85, {65}},
          {2.018, 2.05, {52}},
          {2.3, 2.75, {72}},
          {2.795, 3.2, {71}}},
         7,
         2.3,
         [](ReportSettings& r) { r.stray.beat_span = false; },
         170},
        // An extra note, then a silence over a note left out and its tie: a note is
        // reported only after a stroke, and held to the next one, the follower stays on
        // the position until the chord after the tie.
        {"an extra note before a silence over a note left out and its tie",
         {{{60}, 1},
          {{62}, 1},
          {{64}, 1},
          {{65}, 1},
          {{67}, 2},
          {{-67}, 2},
          {{72, 76}, 1},
          {{71}, 1}},
         {{0.5, 1.4, {60}},
          {1.5, 2.4, {62}},
          {2.5, 3.4, {64}},
          {3.5, 4.4, {65}},
          {3.9, 3.98, {52}},
          {8.5, 9.4, {72, 76}},
          {9.5, 10.4, {71}}},
         7,
         8.5,
         [](ReportSettings& r) { r.stray.silence_ends = false; }},
        // The extra note among repeated notes after the first of them was played wrong:
        // the wrong note is read where it was played, and the extra note after it must
        // not move the follower on.
        {"an extra note after a position reached at a wrong note",
         {{{60}, 1}, {{62}, 1}, {{64}, 0.5}, {{64}, 0.5}, {{64}, 0.5}, {{64}, 0.5}, {{65}, 1}},
         {{0.5, 1.4, {60}},
          {1.5, 2.4, {62}},
          {2.5, 3.15, {63}},
          {2.9, 2.95, {50}},
          {3.2, 3.65, {64}},
          {3.7, 4.15, {64}},
          {4.2, 4.65, {64}},
          {4.7, 5.6, {65}}},
         4,
         3.2,
         [](ReportSettings& r) { r.stray.wrong_found = false; },
         60,
         true},
    };
    for (const Case& c : cases) {
        const auto with = follow(c, true);
        const auto it = with.find(c.event);
        ASSERT_NE(it, with.end()) << c.name;
        EXPECT_GE(it->second - c.onset, -1e-9) << c.name;
        EXPECT_LE(it->second - c.onset, 0.1) << c.name;
        const auto without = follow(c, false);
        const auto late = without.find(c.event);
        if (c.early_without)
            EXPECT_TRUE(late != without.end() && late->second - c.onset < -0.1) << c.name;
        else
            EXPECT_TRUE(late == without.end() || late->second - c.onset > 0.1) << c.name;
    }
}

} // namespace
