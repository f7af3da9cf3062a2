// A small score with rests, a chord, a grace note, a trill, a multi-event with a trill
// set, an empty rest, a hooked note with jumps, a tied note and a pitchless event,
// built through the parser's calls:
//
//   index  position  event
//   0      0         the start rest
//   1      0         note 60, 1 beat, label A            (after "bpm 90")
//   2      1         rest, 1/2 beat
//   3      1.5       chord 60 64 67, 1 beat, label B
//   4      2.5       grace note 62
//   5      2.5       trill (60) (62), 1 beat, @nosync
//   6      3.5       multi 60 (64 67)' 72, 3/2 beat, label C   (after "bpm 120")
//   7      5         rest of duration 0
//   8      5         note 65, 1 beat, @hook, @jump A, C
//   9      6         note -65 (tied), 1 beat
//   10     7         event, 1 beat
//   11     8         rest, 1 beat
#pragma once

#include "TreeTestSupport.h"

#include "Tree/AttributeLookups.h"

#include <gtest/gtest.h>

#include <memory>

namespace tt {

class FixtureScore : public ::testing::Test {
protected:
    void SetUp() override {
        score = std::make_unique<Score>(&owner, "fixture.txt", false, false);
        Script s(*score);
        score->parsing_bpm(90);
        s.note(60, 1, attrs({label("A")}));
        s.note(0, 0.5);
        s.chord({60, 64, 67}, 1, attrs({label("B")}));
        s.note(62, 0);
        s.trill({{60}, {62}}, 1, attrs({new NosyncAttribute}));
        score->parsing_bpm(120);
        s.multi({{{60}, false}, {{64, 67}, true}, {{72}, false}}, 1.5, attrs({label("C")}));
        s.note(0, 0);
        s.note(65, 1, attrs({new HookAttribute, jump_to({"A", "C"})}));
        s.note(-65, 1);
        s.event(1);
        s.note(0, 1);
        score->finalizeParsing();
    }

    FakeOwner owner;
    std::unique_ptr<Score> score;
};

} // namespace tt
