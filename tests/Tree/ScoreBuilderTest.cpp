/*
 * Checks what the parser's calls leave in a score as it is built: inter-onset intervals, note
 * numbers, tempo changes, event flags, pitches and indexed attributes. Parsing calls on the score
 * set a state, such as a pending tempo or an open section, which the events then created through a
 * Script pick up, so the order of calls matters. An interval stays open until a later event
 * completes it, and the attribute index is read only after finalizeParsing(). The first test reads
 * the ready fixture score, while the others start from a Builder.
 */
#include "ScoreFixture.h"

#include "Base/Error.h"
#include "Platform/Max/ext_console.h"

#include <cmath>

using host_console::Capture;
using host_console::LineKind;
using namespace tt;

namespace {

// The event needs sub-events: a plain chord, for which get_sub_events() is null, cannot be passed.
std::vector<std::vector<float>> sub_pitches(const Event* e) {
    std::vector<std::vector<float>> sets;
    for (const Event* s : *e->get_sub_events())
        sets.push_back(s->pitch_list());
    return sets;
}

class Builder : public ::testing::Test {
protected:
    FakeOwner owner;
    Score score{&owner, "b.txt", false, false};
    Script s{score};
};

} // namespace

using BuiltFixture = FixtureScore;

TEST_F(BuiltFixture, InterOnsetDataAndNumbers) {
    struct Case {
        long index;
        double ioi;
        float phase;
        long notenum;
    } cases[] = {
        {1, 1.5, 0.5f, 1},                    // over the rest that follows
        {2, 0, 0, 1},                         // rests carry none
        {3, 1, 0, 2},                         // over the grace note
        {4, 0, 0, 2},                         // a grace note counts no note
        {5, 1, 0, 3},      {6, 1.5, 0.5f, 3}, // a multi-event takes the count before its sets
        {8, 1, 0, 7},      {9, 1, 0, 8},
        {10, 2, 0, 9}, // the last note runs to the end of the score
    };
    // An interval sums durations up to the next counted onset: event 1 has 1 beat plus the rest's
    // 0.5, giving 1.5, and event 10 has 1 plus the final rest's 1, giving 2. In these rows the
    // phase is the part beyond whole beats, so 1.5 gives 0.5 and 2 gives 0.
    for (const Case& c : cases) {
        const Event* e = score->events()[c.index];
        EXPECT_DOUBLE_EQ(e->IOI_beat_duration(), c.ioi) << c.index;
        EXPECT_FLOAT_EQ(e->IOI_phi_score(), c.phase) << c.index;
        EXPECT_EQ(e->notenum(), c.notenum) << c.index;
    }
    // The note, the chord and the trill make 3, the three sets of the multi-event bring it to 6,
    // and the hooked note, the tied note and the pitchless event to 9. Rests and the grace note
    // add nothing.
    EXPECT_EQ(score->note_count, 9);
    const int kinds[] = {1, 0, 0, 0, 1, 2, 4, 1, 0, 0, 0, 0};
    for (long i = 0; i < 12; ++i)
        EXPECT_EQ(score->events()[i]->ismarkov(), kinds[i]) << i;
}

TEST_F(Builder, BpmOfZeroIsRefusedAndModulateIsNoTrueChange) {
    Capture capture;
    // The counter is global, so errors left by other tests have to be cleared before the two from
    // here are counted.
    reset_global_error_counter();
    score.parsing_bpm(0);
    score.parsing_bpm(NAN);
    EXPECT_EQ(capture.texts(LineKind::error),
              (std::vector<std::string>{"Invalid BPM specification '0.000000'",
                                        "Invalid BPM specification 'nan'"}));
    EXPECT_EQ(get_global_error_counter(), 2);
    EXPECT_EQ(score.cur_beat_period, 1.0f);
    EXPECT_FALSE(score.tempo_change_pending);

    score.parsing_bpm(60);
    score.parsing_bpm(-120); // "bpm 120 @modulate"
    s.note(60, 1);
    score.finalizeParsing();
    const Event* e = score.events()[1];
    // The sign carries the modulate mark through to the event: 60 / -120 gives a period of -0.5,
    // whose size is the real one.
    EXPECT_EQ(e->ScoreTempo(), -0.5f);
    EXPECT_TRUE(e->scoretempochange());
    EXPECT_FALSE(e->scoretruetempochange());
    ASSERT_EQ(score.tempo_changes().size(), 1u); // the later row at beat 0 replaces the first
    EXPECT_EQ(score.tempo_changes()[0], (std::pair<double, double>{0, -120}));
    EXPECT_EQ(score.GetTempoChange(0, 1), -0.5f);
    EXPECT_FALSE(score.trueTempoChangeBetween(0, 1));
    // Finalising again enters nothing twice.
    score.finalizeParsing();
    EXPECT_EQ(score.tempo_changes().size(), 1u);
}

TEST_F(Builder, ImplicitTempoKinds) {
    EXPECT_EQ(score.parsing_implicit_tempo(true), TEMPO_ATEMPO);
    s.note(60, 1);
    // The flag picks the kind, true for TEMPO_ATEMPO and false for TEMPO_NEWTEMPO. Each call marks
    // just the next event, which is why the third note has no change.
    EXPECT_EQ(score.parsing_implicit_tempo(false), TEMPO_NEWTEMPO);
    s.note(62, 1);
    s.note(64, 1);
    EXPECT_TRUE(score.events()[1]->scoretempochange());
    EXPECT_EQ(score.events()[1]->tempo_spec(), TEMPO_ATEMPO);
    EXPECT_EQ(score.events()[2]->tempo_spec(), TEMPO_NEWTEMPO);
    EXPECT_FALSE(score.events()[3]->scoretempochange());
}

TEST_F(Builder, NotesRestsAndGraceNotes) {
    // The argument reads inverted: 0 turns the dummy silences on, as the check on midi below
    // shows.
    score.parsing_dummysilence(0);
    Event* midi = s.note(60, 1);
    Event* cents = s.note(6000, 1);
    Event* grace = s.note(62, 0);
    Event* rest = s.note(0, 2);
    EXPECT_EQ(midi->pitch_list(), std::vector<float>{6000});
    EXPECT_EQ(cents->pitch_list(), std::vector<float>{6000});
    EXPECT_EQ(rest->type_string(), "SILENCE");
    EXPECT_EQ(grace->ismarkov(), 1);
    EXPECT_FALSE(grace->withdummy()); // a zero duration never takes a dummy silence
    EXPECT_TRUE(midi->withdummy());
    EXPECT_EQ(score.note_count, 2);
    // This note closes the interval of cents: 1 beat of its own, 0 of the grace note and 2 of the
    // rest make 3.
    s.note(64, 1);
    // The grace note and the rest lengthen the interval of the note before them.
    EXPECT_DOUBLE_EQ(cents->IOI_beat_duration(), 3);
    EXPECT_EQ(score.events()[0]->IOI_beat_duration(), 0); // a note never completes event 0
}

TEST_F(Builder, TheFirstChordCompletesTheStartRest) {
    s.note(0, 2);
    s.chord({60, 64}, 1);
    EXPECT_DOUBLE_EQ(score.events()[0]->IOI_beat_duration(), 2);
}

TEST_F(Builder, TrillOfOneSetIsAChordAndMultiCountsItsSets) {
    Event* chord = s.trill({{60, 64}}, 1);
    EXPECT_EQ(chord->type_string(), "CHORD");
    EXPECT_EQ(chord->get_sub_events(), nullptr);
    long before = score.note_count;
    MultiEvent* m = s.multi({{{60}, false}, {{62}, false}, {{64}, true}}, 3);
    EXPECT_EQ(m->notenum(), before);
    EXPECT_EQ(score.note_count, before + 3);
    EXPECT_EQ(score.cur_position, 4);
}

TEST_F(Builder, FlagsFromSectionsAndAttributes) {
    // Here too 0 opens the section: in_section gets the flag without an attribute of its own.
    score.parsing_nosync(0);
    Event* in_section = s.note(60, 1);
    score.parsing_nosync(1);
    Event* labelled = s.note(60, 1, attrs({label("nosync")}));
    Event* pizz = s.note(60, 1, attrs({new PizzAttribute}));
    Event* staccato_note = s.note(60, 1, attrs({new StaccatoAttribute}));
    Event* staccato_chord = s.chord({60, 64}, 1, attrs({new StaccatoAttribute}));
    Event* pizz_trill = s.trill({{60}, {62}}, 1, attrs({new PizzAttribute}));
    score.parsing_tempo(1);
    Event* fermata = s.note(60, 1, attrs({new FermataAttribute}));
    Event* plain = s.note(60, 1);
    score.parsing_nosync(0);
    score.parsing_dummysilence(0);
    Event* event = s.event(1, attrs({new HookAttribute}));
    EXPECT_TRUE(in_section->isNosync());
    EXPECT_TRUE(labelled->isNosync());
    EXPECT_TRUE(pizz->withdummy());
    // The attributes act by event type: staccato gives a chord the dummy silence but not a note,
    // and pizz gives it to a note but not to a trill.
    EXPECT_FALSE(staccato_note->withdummy());
    EXPECT_TRUE(staccato_chord->withdummy());
    EXPECT_FALSE(pizz_trill->withdummy());
    EXPECT_TRUE(fermata->fermata());
    EXPECT_TRUE(fermata->withdummy());
    EXPECT_EQ(fermata->direction(), 0);
    EXPECT_EQ(plain->direction(), 1);
    // Pitchless events take neither the sections nor the dummy silences.
    EXPECT_FALSE(event->isNosync());
    EXPECT_FALSE(event->withdummy());
    EXPECT_TRUE(event->isHook());
    EXPECT_EQ(event->pitch_list(), std::vector<float>{10000});
}

TEST_F(Builder, NamedInputs) {
    owner.inlets = {{"violin", 3}};
    Score named(&owner, "i.txt", false, false);
    named.parsing_inlet("viola");
    EXPECT_EQ(named.cur_inlet, 0);
    named.parsing_inlet("violin");
    EXPECT_EQ(named.cur_inlet, 3);
    EXPECT_EQ(named.inlet_index, 3);
    Script(named).note(60, 1);
    EXPECT_EQ(named.events()[1]->obs_inlet(), 3);
}

TEST_F(Builder, RestsProlongNotesOnlyWhenAsked) {
    // The last argument asks for prolongation: a rest then becomes a tied copy of the event before
    // it, with the pitch negated to mark the tie, as 6000 becomes -6000. The rest's own duration
    // of 2 is kept, but its label is dropped.
    Score prolonging(nullptr, "p.txt", false, true);
    Script p(prolonging);
    p.note(60, 1, attrs({label("m1")}));
    Event* tie = p.note(0, 2, attrs({label("ignored")}));
    EXPECT_EQ(tie->type_string(), "NOTE");
    EXPECT_EQ(tie->pitch_list(), std::vector<float>{-6000});
    EXPECT_EQ(tie->beat_duration(), 2);
    EXPECT_EQ(tie->get_attl(), nullptr);
    p.trill({{60}, {62}}, 1);
    Event* trill_tie = p.note(0, 1);
    EXPECT_EQ(trill_tie->type_string(), "TRILL");
    EXPECT_EQ(trill_tie->get_sub_events()->size(), 2u);

    EXPECT_EQ(s.note(60, 1), score.events()[1]);
    EXPECT_EQ(s.note(0, 2)->type_string(), "SILENCE");
}

TEST_F(Builder, GlissandoBetweenSetsOfAnyLengths) {
    struct Case {
        std::vector<float> from, to;
        std::vector<std::vector<float>> sets;
    } cases[] = {
        {{6000}, {6400}, {{6000}, {6050}, {6100}, {6150}, {6200}, {6250}, {6300}, {6350}, {6400}}},
        // A destination longer than the origin: the extra pitch appears in the last set.
        {{6000}, {6200, 6700}, {{6000}, {6050}, {6100}, {6150}, {6200, 6700}}},
        // An origin longer than the destination: the unpaired pitch holds.
        {{6000, 6400}, {6200}, {{6000, 6400}, {6050, 6400}, {6100, 6400}, {6150, 6400}, {6200}}},
        {{}, {6400}, {{6400}}},
        {{6000}, {}, {{}}},
        {{6000}, {6000}, {{6000}}},
        // Values are taken as written: MIDI numbers make no intermediate step.
        {{60}, {64}, {{6000}, {6400}}},
    };
    // Sets are spaced 50 apart: 6000 to 6400 needs 400 / 50 = 8 steps, hence 9 sets. 60 and 64
    // differ by less than one step, hence just the two ends, converted to 6000 and 6400. Equal
    // ends, or an empty side, leave one set.
    for (const Case& c : cases) {
        long before = score.note_count;
        MultiEvent* m = s.arrow(c.from, c.to, 1);
        EXPECT_EQ(sub_pitches(m), c.sets);
        EXPECT_EQ(score.note_count, before + static_cast<long>(c.sets.size()));
    }
    MultiEvent* trilled = s.arrow({6000}, {6100}, 1, nullptr, true);
    for (const Event* sub : *trilled->get_sub_events())
        EXPECT_EQ(sub->type_string(), "TRILL");
}

TEST_F(Builder, OptionalAttributesAreIndexedAtFinalisation) {
    std::string x = "x", y = "y";
    Event* a = s.note(60, 1, attrs({new DicoAttribute(&x, new IntValue(3))}));
    auto* dico = new DicoAttribute(&x, new IntValue(4));
    dico->push_attr(&y, nullptr);
    Event* b = s.note(62, 1, attrs({dico}));
    Event* c = s.note(64, 1);
    // The queries below need the index that finalising builds from the events' attributes.
    score.finalizeParsing();

    std::vector<std::string> seen;
    EXPECT_EQ(score.optattr_iter([&](Event* e, const std::string& name, const TaggedValue*) {
        seen.push_back(name + std::to_string(e->index()));
    }),
              3u);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"x1", "x2", "y2"}));
    EXPECT_EQ(score.optattr_iter("x", [](Event*, const TaggedValue*) {}), 2u);
    std::vector<Event*> found;
    // Values are compared as numbers across types, so the float 4.0 matches the integer 4 of b and
    // not the 3 of a.
    FloatValue four(4.0);
    EXPECT_EQ(score.optattr_iter("x", &four, [&](Event* e) { found.push_back(e); }), 1u);
    EXPECT_EQ(found, std::vector<Event*>{b});
    // A null value is a query of its own here: it matches y, which was pushed without a value.
    EXPECT_EQ(score.optattr_iter("y", nullptr, [&](Event* e) { found.push_back(e); }), 1u);
    EXPECT_EQ(score.optattr_iter(a, [](const std::string&, const TaggedValue*) {}), 1u);
    EXPECT_EQ(score.optattr_iter(c, [](const std::string&, const TaggedValue*) {}), 0u);
    EXPECT_EQ(score.optattr_iter(nullptr, [](const std::string&, const TaggedValue*) {}), 0u);
    long value = 0;
    EXPECT_EQ(score.optattr_iter(a, "x", [&](const TaggedValue* v) { value = v->get_int(); }), 1u);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(score.optattr_iter(a, "y", [](const TaggedValue*) {}), 0u);
}
