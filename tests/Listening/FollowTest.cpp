#include "ListeningTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

std::map<long, double> first_reports(const StandaloneListeningHost& host) {
    std::map<long, double> first;
    for (const auto& d : host.detections())
        first.emplace(d.index, d.date);
    return first;
}

// Reported, not before its onset and within 100 ms of it.
void expect_on_time(const std::map<long, double>& first, long event, double on) {
    const auto it = first.find(event);
    ASSERT_NE(it, first.end()) << "event " << event;
    EXPECT_GE(it->second - on, -1e-9) << "event " << event;
    EXPECT_LE(it->second - on, 0.1) << "event " << event;
}

// A short performance in simulated time: the musician plays faster than written, with
// a chord, a wrong note and an extra note; every event is reported within 100 ms of its
// onset, and only once.
TEST(Follow, ShortPerformanceEndToEnd) {
    tt::FakeOwner owner;
    auto score = std::make_unique<Score>(&owner, "p.txt", false, false);
    tt::Script s(*score);
    score->parsing_bpm(60);
    s.note(6000, 1);                // 1
    s.note(6200, 1);                // 2
    s.chord({6400, 6700, 7200}, 1); // 3
    s.note(6500, 0.5);              // 4
    s.note(6700, 0.5);              // 5
    s.note(6900, 1);                // 6
    s.note(7100, 1);                // 7
    s.note(7200, 2);                // 8
    score->finalizeParsing();
    lt::Follower f(std::move(score));
    f.aligner.wait_Position(1);

    struct Played {
        double on;
        std::vector<float> pitches;
        long event; // 0: not an event of the score
    };
    // 25% faster than written, with small irregularities.
    const Played played[] = {
        {0.50, {60}, 1}, {1.30, {62}, 2}, {2.05, {64, 67, 72}, 3},
        {2.80, {65}, 4}, {3.15, {68}, 5}, // a wrong note for 67
        {3.55, {69}, 6}, {3.90, {50}, 0}, // an extra note
        {4.35, {71}, 7}, {5.10, {72}, 8},
    };
    std::vector<float> sounding;
    for (const auto& p : played) {
        f.run_until(p.on - 0.03);
        for (float q : sounding)
            f.note_off(q);
        sounding.clear();
        f.run_until(p.on);
        for (float q : p.pitches) {
            f.note_on(q);
            sounding.push_back(q);
        }
    }
    f.run_until(6.5);

    std::map<long, double> first = first_reports(f.host);
    for (const auto& p : played)
        if (p.event != 0) expect_on_time(first, p.event, p.on);
    // Forward only, each event once.
    for (size_t i = 1; i < f.host.detections().size(); ++i)
        EXPECT_GT(f.host.detections()[i].index, f.host.detections()[i - 1].index);
}

// Written rests: the follower moves onto each rest while nothing sounds, and the note
// after it, played early or late, is reported at its stroke, a repeated pitch included.
TEST(Follow, RestsAreHeardInTheSilence) {
    tt::FakeOwner owner;
    auto score = std::make_unique<Score>(&owner, "r.txt", false, false);
    tt::Script s(*score);
    score->parsing_bpm(60);
    s.note(6000, 1);   // 1
    s.note(0, 2);      // 2
    s.note(6200, 1);   // 3
    s.note(6400, 0.5); // 4
    s.note(0, 0.5);    // 5
    s.note(6400, 1);   // 6
    s.note(0, 3);      // 7
    s.note(6700, 1);   // 8
    s.note(6900, 1);   // 9
    score->finalizeParsing();
    lt::Follower f(std::move(score));
    f.aligner.wait_Position(1);

    struct Played {
        double on, off;
        float pitch;
        long event;
    };
    // About 10% faster than written; the rest of 3 beats is cut short by 0.4 s.
    const Played played[] = {
        {0.50, 1.30, 60, 1}, {3.20, 4.00, 62, 3}, {4.10, 4.50, 64, 4},
        {4.95, 5.80, 64, 6}, {8.20, 9.00, 67, 8}, {9.10, 9.90, 69, 9},
    };
    for (const auto& p : played) {
        f.run_until(p.on);
        f.note_on(p.pitch);
        f.run_until(p.off);
        f.note_off(p.pitch);
    }
    f.run_until(11);

    std::map<long, double> first = first_reports(f.host);
    for (const auto& p : played)
        expect_on_time(first, p.event, p.on);
    // Each rest between the release before it and the stroke after it.
    const std::pair<long, size_t> rests[] = {{2, 0}, {5, 2}, {7, 3}};
    for (const auto& [event, before] : rests) {
        ASSERT_TRUE(first.count(event)) << "rest " << event;
        EXPECT_GE(first[event], played[before].off) << "rest " << event;
        EXPECT_LT(first[event], played[before + 1].on) << "rest " << event;
    }
}

} // namespace
