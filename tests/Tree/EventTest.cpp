/*
 * Exercises the events of a score: their position, pitches, flags, printed forms and the action
 * attached to them. A compound event takes a setting as a whole and passes it to its sub-events,
 * by rules that differ between a multi and a trill, so the tests set values on the parent and read
 * them back from the children. An event owns its attached action and deletes it; an action that
 * counts its own deaths makes that visible. Listings are compared character by character, spaces
 * included.
 */
#include "TreeTestSupport.h"

#include "Base/Tabulation.h"
#include "Tree/Action.h"
#include "Tree/Event.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cmath>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

using namespace tt;

namespace {

// Builds a one-beat note, or a chord when given several pitches. The duration is set after
// construction, and a duration of 0 gives a grace note.
std::unique_ptr<BasicEvent> note(std::vector<float> pitches, double d = 1,
                                 AttributeList* a = nullptr, float tempo = 1.0f) {
    auto e =
        std::make_unique<BasicEvent>(0, 0.3f, a, noloc, std::move(pitches), tempo, TEMPO_BPM, 0);
    e->beat_duration(d);
    return e;
}

std::string listing(const Event& e, bool with_actions = false) {
    std::ostringstream os;
    e.show(os, with_actions);
    return os.str();
}

// The common tail of the listings of a fresh event at beat b.
std::string tail(const char* beat, const char* rest = "") {
    return std::string(" \t; beatcum = ") + beat +
           " IOI = 0 ScoreTempo = 1 index/cuenum = -1 notenum = 0 variance = 0.3 Jumps = no" +
           rest + "\n";
}

// Increments an outside counter when it is destroyed, so a test can tell a missing deletion from a
// double one. The counter must outlive the event that owns the action.
struct Counted : Action {
    explicit Counted(int* deaths) : Action("act", noloc), deaths(deaths) {}
    ~Counted() override { ++*deaths; }
    int* deaths;
};

} // namespace

TEST(Event, PositionsLieOnTheGrid) {
    auto e = note({6000});
    // Positions are rounded to four decimals, and halves go away from zero: 0.00005 becomes 0.0001
    // and -0.00005 becomes -0.0001. The sum 0.1 + 0.2 is not the double 0.3 until it has been
    // rounded.
    const std::pair<double, double> cases[] = {
        {1.00004, 1.0},      {1.00006, 1.0001},       {2.5, 2.5},       {0.00005, 0.0001},
        {-0.00005, -0.0001}, {1234.56789, 1234.5679}, {0.1 + 0.2, 0.3},
    };
    for (auto [x, stored] : cases) {
        e->beatcum(x);
        EXPECT_EQ(e->beatcum(), stored) << x; // exactly the decimal, as labels compare it
    }
}

TEST(Event, TranspositionKeepsTiesAndRests) {
    auto e = note({6000, -6000, 0});
    e->transposePitches(100);
    // A negative pitch is a tied one. Its sign stays and its size moves, so -6000 becomes -6100
    // and not -5900. A 0 is a rest and has no pitch to move.
    EXPECT_EQ(e->pitch_list(), (std::vector<float>{6100, -6100, 0}));
    Silence rest(0, 0.3f, nullptr, noloc, 1.0f, TEMPO_BPM, 0, 1.0);
    rest.transposePitches(100);
    EXPECT_EQ(rest.pitch_list(), std::vector<float>{0});
}

TEST(Event, MultiEventSubEventsFollowEachOther) {
    // Three sets share 2 beats equally, and the flag on the second makes it a trill with
    // sub-events of its own.
    MultiEvent m(0, 0.3f, nullptr, noloc, {{6000}, {6200, 6400}, {6500}}, {false, true, false},
                 1.0f, TEMPO_BPM, 2.0, 0);
    const auto& subs = *m.get_sub_events();
    ASSERT_EQ(subs.size(), 3u);
    for (const Event* s : subs)
        EXPECT_DOUBLE_EQ(s->beat_duration(), 2.0 / 3);
    EXPECT_EQ(subs[0]->ismarkov(), 0);
    EXPECT_EQ(subs[1]->ismarkov(), 2);
    EXPECT_EQ(subs[1]->type_string(), "TRILL");
    m.beatcum(1.0);
    m.notenum(7);
    EXPECT_EQ(subs[0]->beatcum(), 1.0);
    // Rounding accumulates along the chain: 1 + 2/3 is stored as 1.6667, and 1.6667 + 2/3 =
    // 2.33337 is stored as 2.3334. Computed straight from the start, the third position would be
    // 2.3333.
    EXPECT_EQ(subs[1]->beatcum(), 1.6667);
    EXPECT_EQ(subs[2]->beatcum(), 2.3334); // each rounded from the one before
    // Numbers run on from that of the parent, one per direct sub-event: 7, 8, 9.
    EXPECT_EQ(subs[0]->notenum(), 7);
    EXPECT_EQ(subs[2]->notenum(), 9);
    // The trill set's own sub-events share its position and number.
    for (const Event* s : *subs[1]->get_sub_events()) {
        EXPECT_EQ(s->beatcum(), 1.6667);
        EXPECT_EQ(s->notenum(), 8);
    }
    EXPECT_EQ(m.pitch_list(), (std::vector<float>{6000, 6200, 6400, 6500}));
    EXPECT_EQ(m.pitch_list_string(), "((6000) ((6200) (6400)) (6500))");
    m.fermata(true);
    m.direction(1);
    // A fermata and a direction set on the whole reach its last sub-event.
    EXPECT_TRUE(subs[2]->fermata());
    EXPECT_EQ(subs[2]->direction(), 1);
    m.transposePitches(100);
    EXPECT_EQ(m.pitch_list(), (std::vector<float>{6100, 6300, 6500, 6600}));
    // The parent's flat list and the sub-event's own list must move together, and by 100 once
    // only, not once per level.
    EXPECT_EQ(subs[1]->pitch_list(), (std::vector<float>{6300, 6500}));
}

TEST(Event, TrillSubEventsShareThePosition) {
    TrillEvent t(0, 0.3f, nullptr, noloc, {{6000}, {6200}}, 1.0f, TEMPO_BPM, 0);
    t.beatcum(2.00004);
    t.notenum(3);
    t.index(5);
    t.fermata(true);
    for (const Event* s : *t.get_sub_events()) {
        EXPECT_EQ(s->beatcum(), 2.0);
        EXPECT_EQ(s->notenum(), 3);
        EXPECT_EQ(s->index(), 5);
        EXPECT_EQ(s->ismarkov(), 1);
        // Position, number and index are passed down to every sub-event, but the fermata stays on
        // the trill itself.
        EXPECT_FALSE(s->fermata());
    }
    EXPECT_EQ(t.ismarkov(), 2);
    EXPECT_EQ(t.toString(), "TRILL ((6000) (6200))");
}

TEST(Event, CompoundTranspositionComesFromTheFirstRealSubEvent) {
    MultiEvent m(0, 0.3f, nullptr, noloc, {{6000}, {6200}}, {}, 1.0f, TEMPO_BPM, 2.0, 0);
    m.localTranspose(50);
    EXPECT_EQ(m.localTranspose(), 50);
    (*m.get_sub_events())[0]->beat_duration(0); // a grace note is no real event
    (*m.get_sub_events())[0]->localTranspose(10);
    // The first sub-event now has no duration, so its 10 is skipped and the answer is the 50 still
    // held by the second.
    EXPECT_EQ(m.localTranspose(), 50);
}

TEST(Event, KindsAndFlags) {
    EXPECT_EQ(note({6000})->type_string(), "NOTE");
    EXPECT_EQ(note({6000, 6400})->type_string(), "CHORD");
    EXPECT_EQ(note({6000, 6400})->toString(), "CHORD (6000 6400)");
    auto grace = note({6000}, 0);
    // A grace note is neither a real event nor a silence, so a test for one is not the opposite of
    // a test for the other.
    EXPECT_FALSE(grace->isEvent());
    EXPECT_FALSE(grace->isSilence());
    auto modulated = note({6000}, 1, nullptr, -0.5f);
    modulated->scoretempochange(TEMPO_BPM);
    EXPECT_TRUE(modulated->scoretempochange());
    // A tempo change can be flagged without counting as a true one, as here with a score tempo of
    // -0.5.
    EXPECT_FALSE(modulated->scoretruetempochange());
    bool pending = true;
    auto e = note({6000});
    // This overload takes the pending flag by reference and clears it once the change is recorded,
    // so the next event does not receive it again.
    e->scoretempochange(pending, TEMPO_NEWTEMPO);
    EXPECT_TRUE(e->scoretempochange());
    EXPECT_FALSE(pending);
    EXPECT_EQ(e->tempo_spec(), TEMPO_NEWTEMPO);
    Silence rest(0, 0.3f, nullptr, noloc, 1.0f, TEMPO_BPM, 0, 1.0);
    EXPECT_TRUE(rest.isNosync());
    EXPECT_FALSE(rest.isEvent());
}

TEST(Event, EqualityComparesKindAndPitches) {
    EXPECT_TRUE(*note({6000, 6400}) == *note({6000, 6400}));
    EXPECT_FALSE(*note({6000, 6400}) == *note({6000}));
    // Pitches are compared as floats, and NAN differs from itself, so two events built alike can
    // still be unequal.
    EXPECT_FALSE(*note({NAN}) == *note({NAN}));
    auto other_kind = note({6000});
    // The pitches stay equal; only this value differs, and that is enough to make the events
    // unequal.
    other_kind->ismarkov(0);
    EXPECT_FALSE(*note({6000}) == *other_kind);
}

TEST(Event, ListingsOfEachKind) {
    auto n = note({6000}, 1, attrs({label("m1"), new HookAttribute}));
    n->cuename("m1");
    n->beatcum(2);
    EXPECT_EQ(listing(*n), "NOTE 6000 1    \"m1\" @Hook" + tail("2"));

    auto c = note({6000, 6400}, 0.5);
    EXPECT_EQ(listing(*c), "CHORD (6000 6400) 1/2  " + tail("0"));

    // Durations print as fractions, 1.5 as 3/2, and an event with a known location gets its line
    // added after the common tail.
    Silence rest(0, 0.3f, nullptr, line(4), 1.0f, TEMPO_BPM, 0, 1.5);
    EXPECT_EQ(listing(rest), "NOTE 0  3/2 " + tail("0", " \t line 4"));

    TrillEvent t(0, 0.3f, nullptr, noloc, {{6000}, {6200}}, 1.0f, TEMPO_BPM, 0);
    t.beat_duration(1);
    EXPECT_EQ(listing(t), "TRILL (  (6000)  (6200)  ) 1  " + tail("0") + "\n");

    MultiEvent m(0, 0.3f, nullptr, noloc, {{6000}, {6200, 6400}}, {false, true}, 1.0f, TEMPO_BPM,
                 2.0, 0);
    // The quote after the second set marks it as a trill inside the multi.
    EXPECT_EQ(listing(m), "MULTI (  (6000)  (6200 6400)'  ) 2 " + tail("0"));
}

TEST(Event, ListingWithActionsIndentsTheAction) {
    int deaths = 0;
    auto n = note({6000});
    n->attach_action(new Counted(&deaths));
    // The indentation comes from a shared tabulation, so it is put back to its initial state
    // before the exact text is compared.
    tab = Tabulation();
    EXPECT_EQ(listing(*n, true), "NOTE 6000 1  " + tail("0") + "    <Action: act>\n");
    EXPECT_EQ(n->countActions(), 1);
    n.reset();
    EXPECT_EQ(deaths, 1);
}

TEST(Event, ComputeAndPropagateStartsTheAttachedTreeAtDateZero) {
    // Records the arguments of each call. The event owns the action, so the raw pointer may be
    // read only while the event is alive.
    struct Propagating : Action {
        Propagating() : Action("act", noloc) {}
        void compute_and_propage(const std::bitset<32>& tracks, Score* score) override {
            calls.emplace_back(tracks, score);
        }
        std::vector<std::pair<std::bitset<32>, Score*>> calls;
    };
    FakeOwner owner;
    Score score(&owner, "s.txt", false, false);
    auto n = note({6000});
    n->compute_and_propage(&score); // no action: nothing to do, nothing fails
    auto* action = new Propagating;
    n->attach_action(action);
    n->compute_and_propage(&score);
    n->compute_and_propage(nullptr);
    ASSERT_EQ(action->calls.size(), 2u);
    // The action starts with an empty track set, and the score is handed on as given, even when it
    // is null.
    EXPECT_EQ(action->calls[0].first, std::bitset<32>(0));
    EXPECT_EQ(action->calls[0].second, &score);
    EXPECT_EQ(action->calls[1].second, nullptr);
}

TEST(Event, NotationExport) {
    auto n = note({6000}, 1);
    n->beatcum(2);
    n->cuename("m1");
    Silence rest(0, 0.3f, nullptr, noloc, 1.0f, TEMPO_BPM, 0, 0.5);
    rest.beatcum(3);
    MultiEvent m(0, 0.3f, nullptr, noloc, {{6000}, {6200}}, {}, 1.0f, TEMPO_BPM, 1.0, 0);
    m.beatcum(4);
    std::vector<std::string> lines;
    n->bach_score(lines);
    rest.bach_score(lines);
    m.bach_score(lines);
    // Beats are written in thousandths: beat 2 becomes 2000 and half a beat 500. The multi has no
    // line of its own; its one beat is split into two notes of 500, at 4000 and 4500. A name
    // appears only where a cue was set.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "addchord (2000 (6000 1000 64) (name m1) 0)",
                         "addchord (3000 (0 500 64) 0)",
                         "addchord (4000 (6000 500 64) 0)",
                         "addchord (4500 (6200 500 64) 0)",
                     }));
}

TEST(Event, ProlongationCopiesTheEventPartOnly) {
    int deaths = 0;
    auto original = note({6000, -6200}, 1, attrs({label("m1"), new DicoAttribute()}), 0.5f);
    original->cuename("m1");
    original->beatcum(3);
    original->attach_action(new Counted(&deaths));
    {
        BasicEvent copy(*original);
        copy.makeContinuation();
        // The continuation ties every pitch: 6000 turns negative, and -6200, already tied, is not
        // flipped back.
        EXPECT_EQ(copy.pitch_list(), (std::vector<float>{-6000, -6200}));
        EXPECT_EQ(copy.get_attl(), nullptr);
        EXPECT_TRUE(copy.optional_attributes().empty());
        EXPECT_EQ(copy.location(), noloc);
        EXPECT_EQ(copy.beatcum(), 3);
        EXPECT_EQ(copy.cuename(), "m1");
        EXPECT_EQ(copy.ScoreTempo(), 0.5f);
        // The action stays with the event it was attached to: one owner, one deletion.
        EXPECT_EQ(copy.action(), nullptr);
    }
    // The copy has been destroyed by now, and the original's action must have survived it.
    EXPECT_EQ(deaths, 0);
    TrillEvent trill(0, 0.3f, nullptr, noloc, {{6000}, {6200}}, 1.0f, TEMPO_BPM, 0);
    TrillEvent prolonged(trill);
    // Copying a trill is enough to change its kind value to 4, without a call to makeContinuation;
    // its pitches and its two sub-events are kept.
    EXPECT_EQ(prolonged.ismarkov(), 4);
    EXPECT_EQ(prolonged.pitch_list(), trill.pitch_list());
    EXPECT_EQ(prolonged.get_sub_events()->size(), 2u);
    original.reset();
    EXPECT_EQ(deaths, 1);
}

TEST(Event, ResetReleasesTheAction) {
    int deaths = 0;
    auto n = note({6000});
    n->cuename("x");
    n->attach_action(new Counted(&deaths));
    n->reset(2, 0.1f);
    // Checked while the event is still alive, so the deletion comes from reset and not from the
    // destructor.
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(n->action(), nullptr);
    EXPECT_EQ(n->cuename(), "");
    EXPECT_EQ(n->obs_inlet(), 2);
    EXPECT_EQ(n->ismarkov(), 1);
}
