/*
 * Builds the notes, chords, rests, trills and multi-events of a score, and writes them as listing
 * text, as score text that reads back, or as lines of the notation export. A compound event makes
 * its sub-events in its constructor; the setters it overrides later hand position, number or
 * transposition on to them, so these values are set through the parent. The text forms all go
 * through the virtual `write`, where a transposition pointer selects pitches as written instead of
 * pitches as they sound. Printing also changes two shared variables, `tab` and
 * `Attribute::event_printing`, and puts them back afterwards.
 */
#include "Tree/Event.h"

#include "Base/Error.h"
#include "Base/Tabulation.h"
#include "Exp/CoreAccess.h"
#include "Tree/Action.h"
#include "Tree/Actions/Group.h"
#include "Tree/AttributeLookups.h"
#include "Tree/duration.h"

#include <array>
#include <bitset>
#include <charconv>
#include <cmath>
#include <sstream>

// ---------------------------------------------------------------------------------------
// Event
// ---------------------------------------------------------------------------------------

Event::Event(int inlet, float variance, AttributeList* attributes, const yy::location& loc,
             float tempo, TempoSpec spec, int direction)
    : obs_inlet_(inlet), direction_(direction), variance_(variance), attl_(attributes),
      ScoreTempo_(tempo), TempoSpec_(spec), location_(loc) {
    if (attributes) fill_dico_attr(attributes, &optional_attributes_);
}

// The jump expression is shared, not cloned: it belongs to the jump attribute of `e`, so the copy
// may use it only while that attribute lives. The section, free-event and prolonging-rest flags
// are not taken over and start as false.
Event::Event(const Event& e)
    : ARoot(e), beat_duration_(e.beat_duration_), beatcum_(e.beatcum_), obs_inlet_(e.obs_inlet_),
      ismarkov_(e.ismarkov_), IOI_beat_duration_(e.IOI_beat_duration_),
      IOI_phi_score_(e.IOI_phi_score_), notenum_(e.notenum_), direction_(e.direction_),
      variance_(e.variance_), isHook_(e.isHook_), isNosync_(e.isNosync_), attl_(nullptr),
      ScoreTempo_(e.ScoreTempo_), ScoreBpm_(e.ScoreBpm_), scoretempochange_(e.scoretempochange_),
      TempoSpec_(e.TempoSpec_), fermata_(e.fermata_), withdummy_(e.withdummy_), jumps_(e.jumps_),
      cuename_(e.cuename_), index_(e.index_) {}

Event::~Event() {
    ARoot::release(this, action_);
    // Sub-events point to the list of their parent; without this test the same list would be
    // released once for each of them and again by the parent.
    if (owns_attl_) release_attribute_list(this, attl_);
}

// A position of 1/3 is stored as 0.3333, so the getter may differ from the argument by up to half
// a grid step.
void Event::beatcum(double x) {
    // The nearest point k / 10000: dividing by an exact 10000 keeps positions equal to
    // the decimals written in the score, which labels and jumps compare exactly.
    beatcum_ = std::round(x / beat_grid) / 10000.0;
}

std::string Event::pitch_list_string() const {
    std::ostringstream os;
    os << "(";
    bool first = true;
    for (float p : pitch_list()) {
        if (!first) os << " ";
        first = false;
        os << p;
    }
    os << ")";
    return os.str();
}

std::ostream& Event::show_jump(std::ostream& os) const {
    if (jumps_) os << "@jump " << *jumps_;
    return os;
}

std::string Event::jump_string() const {
    std::ostringstream os;
    show_jump(os);
    return os.str();
}

// The pointer is cleared so that the destructor does not release an action that now belongs to the
// caller.
Action* Event::take_action() {
    Action* a = action_;
    action_ = nullptr;
    return a;
}

void Event::fire_associated_action() const {
    if (!action_) return;
    if (corvala_core* core = action_->core) core_set_static_context(core);
    action_->Fire(beatcum_, 0.0, RELATIVE);
}

int Event::countActions() const {
    return action_ ? action_->countActions() : 0;
}

void Event::compute_and_propage(Score* score) const {
    if (action_) action_->compute_and_propage(std::bitset<32>(0), score);
}

void Event::error_location(const char* message) const {
    ::error_location(message, location_);
}

std::ostream& Event::show_attl(std::ostream& os, const AttributeList* attributes) const {
    // The flag is static, seen by all attribute printing, so it is raised for this one call and
    // lowered at once. What follows the semicolon is a comment in the score text.
    Attribute::event_printing = true;
    if (attributes) print(os, attributes, "  ", " ", "");
    Attribute::event_printing = false;
    os << " \t; beatcum = " << beatcum_ << " IOI = " << IOI_beat_duration_
       << " ScoreTempo = " << ScoreTempo_ << " index/cuenum = " << index_
       << " notenum = " << notenum_ << " variance = " << variance_;
    if (jumps_)
        os << " Jumps = " << *jumps_;
    else
        os << " Jumps = no";
    if (location_ != noloc) os << " \t line " << location_.begin.line;
    return os << '\n';
}

std::ostream& Event::show_action(std::ostream& os) const {
    if (!action_) return os;
    // The indentation is shared by the whole listing: the early return above comes before it is
    // raised, and every path from here must lower it again.
    tab += 1;
    // The group the parse makes around an event's actions is made again when the listing
    // is read back: written as a group, it would nest one group deeper on each reload.
    const auto* group = dynamic_cast<const Gfwd*>(action_);
    if (group && group->top_level)
        group->show_body(os, false);
    else
        os << static_cast<const Action*>(action_);
    os << '\n';
    tab -= 1;
    return os;
}

// Position, duration and attributes do not count. The comparison of pitches is exact, and a NaN
// pitch makes an event differ even from itself.
bool Event::operator==(const Event& other) const {
    if (ismarkov_ != other.ismarkov_) return false;
    const std::vector<float>& a = pitch_list();
    const std::vector<float>& b = other.pitch_list();
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

void Event::reset(int inlet, float variance) {
    beatcum_ = beat_duration_ = IOI_beat_duration_ = 0;
    IOI_phi_score_ = 0;
    ScoreTempo_ = 0;
    ScoreBpm_ = 0;
    notenum_ = 0;
    direction_ = 0;
    ismarkov_ = 1;
    isHook_ = isNosync_ = false;
    nosync_section_ = dummy_section_ = free_event_ = false;
    obs_inlet_ = inlet;
    variance_ = variance;
    cuename_.clear();
    optional_attributes_.clear();
    // `take_action` empties the field before the release, so no pointer to the released action
    // stays behind for the destructor.
    ARoot::release(this, take_action());
}

// With t = 100, 6000 becomes 6100 and -6000 becomes -6100: the size of the pitch moves and the
// sign keeps marking the tie. A large downward step can cross 0, as 50 with t = -100 gives -50.
void Event::tranposePitchFloat(float& p, float t) {
    if (p > 0)
        p += t;
    else if (p < 0)
        p -= t;
}

namespace {

// The shortest decimal that reads back as x.
std::string shortest(float x) {
    // Fixed notation keeps exponents out of the text, and 64 characters hold the shortest fixed
    // form of any float. `to_chars` writes no terminating zero, so the string is cut at `end`.
    std::array<char, 64> text{};
    auto [end, ec] =
        std::to_chars(text.data(), text.data() + text.size(), x, std::chars_format::fixed);
    return ec == std::errc() ? std::string(text.data(), end) : std::to_string(x);
}

// x, or one of its nearest floats, that `reads_as` accepts; `x` itself when none does.
template <class Test>
float nearest_accepted(float x, Test reads_as) {
    // Step 0 tests x itself, and the next three steps test one more float on each side, the upper
    // one first. This is needed because float subtraction rounds: p - t, with t added again, may
    // miss p by a last digit.
    float below = x, above = x;
    for (int step = 0; step < 4; ++step) {
        if (reads_as(above)) return above;
        if (reads_as(below)) return below;
        above = std::nextafter(above, INFINITY);
        below = std::nextafter(below, -INFINITY);
    }
    return x;
}

// The pitch as the score writes it, which the reading turns into `p` by adding the
// transposition `t` (away from 0 for a tied, negative pitch) after taking numbers below
// 128 as MIDI note numbers, in hundreds of midicents. Where a transposition brought a
// pitch across 0, both signs read back the same: the positive one is written.
std::string written_pitch(float p, float t) {
    // A pitch of 0 is written as it is, because a transposition does not move it.
    if (p == 0) return "0";
    // A candidate goes through the same function that the transposition uses and must give exactly
    // p, so the rule for tied pitches is not repeated here.
    auto transposed_to_p = [p, t](float w) {
        Event::tranposePitchFloat(w, t);
        return w == p;
    };
    auto positive = [&](float w) { return w > 0 && transposed_to_p(w); };
    auto negative = [&](float w) { return w < 0 && transposed_to_p(w); };
    // For p = 6100 and t = 100 this finds 6000. For the tied p = -6100 it tries -6200, which is
    // not positive, and the next line finds -6000. For p = -50 and t = -100 it finds 50, since 50
    // - 100 is -50.
    float w = nearest_accepted(p - t, positive);
    if (!positive(w)) w = nearest_accepted(p + t, negative);
    // A number below 128 would be read as a MIDI note number, so a small pitch is divided by 100
    // first: 50 is written 0.5, which reads back as 50, while a plain 50 would read as 5000.
    // Pitches such as 6000 are written unchanged.
    if (std::fabs(w) >= 128) return shortest(w);
    const float midi = nearest_accepted(w / 100, [w](float m) {
        // The product is stored in a float before the comparison, so that it is rounded to single
        // precision as `w` is.
        float read = m;
        read *= 100;
        return read == w && std::fabs(m) < 128;
    });
    return shortest(midi);
}

// D, the duration as a fraction.
std::string duration_text(double d) {
    std::ostringstream os;
    smart_print(os, d);
    return os.str();
}

// "addchord (" position, the pitches, the label, " 0)".
std::string chord_line(const Event& e, const std::vector<float>& pitches) {
    std::ostringstream os;
    // One beat counts as 1000. A chord of 6000 and 6400 at beat 2.5, one beat long and without a
    // label, gives "addchord (2500 (6000 1000 64) (6400 1000 64) 0)".
    os << "addchord (" << static_cast<float>(e.beatcum() * 1000);
    float duration = static_cast<float>(e.beat_duration() * 1000);
    for (float p : pitches)
        os << " (" << p << " " << duration << " 64)";
    std::string label = e.cuename();
    if (!label.empty()) os << " (name " << label << ")";
    os << " 0)";
    return os.str();
}

} // namespace

std::ostream& Event::show_written(std::ostream& os, float transposition) const {
    if (!prolonging_rest_) return write(os, true, &transposition);
    // Read back where rests prolong notes, the rest makes the same prolongation again.
    os << "NOTE 0  " << duration_text(beat_duration()) << " ";
    // The attributes come from the rest, but the actions written next are those attached to this
    // event.
    show_attl(os, rest_attributes_);
    show_action(os);
    return os;
}

// Without a transposition the pitch takes the number format of the stream, which rounds to six
// digits by default; with one it takes the shortest text that reads back exactly.
void Event::write_pitch(std::ostream& os, float pitch, const float* transposition) {
    if (transposition)
        os << written_pitch(pitch, *transposition);
    else
        os << pitch;
}

void Event::write_pitches(std::ostream& os, const std::vector<float>& pitches,
                          const float* transposition) {
    bool first = true;
    for (float p : pitches) {
        if (!first) os << " ";
        first = false;
        write_pitch(os, p, transposition);
    }
}

// ---------------------------------------------------------------------------------------
// BasicEvent
// ---------------------------------------------------------------------------------------

BasicEvent::BasicEvent(int inlet, float variance, AttributeList* attributes,
                       const yy::location& loc, std::vector<float> pitches, float tempo,
                       TempoSpec spec, int direction)
    : Event(inlet, variance, attributes, loc, tempo, spec, direction),
      pitch_list_(std::move(pitches)) {}

// Any kind of event can be copied, because the pitches come through the virtual `pitch_list`: a
// trill gives all its pitches as one chord, a rest the single pitch 0.
BasicEvent::BasicEvent(const Event& e) : Event(e), pitch_list_(e.pitch_list()) {}

// Only positive pitches change sign, so a second call changes nothing and notes already tied stay
// tied.
void BasicEvent::makeContinuation() {
    for (float& p : pitch_list_)
        if (p > 0) p = -p;
}

void BasicEvent::transposePitches(float t) {
    for (float& p : pitch_list_)
        tranposePitchFloat(p, t);
}

// The count of pitches alone decides: a one-pitch chord is called NOTE here although `write` lists
// it as CHORD, and an empty list is called CHORD.
std::string BasicEvent::type_string() const {
    return pitch_list_.size() == 1 ? "NOTE" : "CHORD";
}

std::ostream& BasicEvent::write(std::ostream& os, bool with_actions,
                                const float* transposition) const {
    if (free_event()) {
        os << "EVENT ";
    } else if (pitch_list_.size() == 1 && !written_as_chord_) {
        os << "NOTE ";
        write_pitch(os, pitch_list_[0], transposition);
        os << " ";
    } else {
        os << "CHORD (";
        write_pitches(os, pitch_list_, transposition);
        os << ") ";
    }
    os << duration_text(beat_duration()) << "  ";
    show_attl(os);
    if (with_actions) show_action(os);
    return os;
}

void BasicEvent::bach_score(std::vector<std::string>& lines) const {
    lines.push_back(chord_line(*this, pitch_list_));
}

// ---------------------------------------------------------------------------------------
// Silence
// ---------------------------------------------------------------------------------------

Silence::Silence(int inlet, float variance, AttributeList* attributes, const yy::location& loc,
                 float tempo, TempoSpec spec, int direction, double duration)
    : Event(inlet, variance, attributes, loc, tempo, spec, direction) {
    beat_duration(duration);
    isNosync(true);
}

// The list lives until the program ends, so the reference stays valid after the rest is gone. As
// all rests share it, two rests with the same kind code compare equal whatever their durations.
const std::vector<float>& Silence::pitch_list() const {
    static const std::vector<float> no_pitch{0.0f};
    return no_pitch;
}

// The transposition is ignored because it does not move the pitch 0.
std::ostream& Silence::write(std::ostream& os, bool with_actions, const float*) const {
    // A free event that its transposition brought to a pitch of 0 or below is a rest; read
    // back under the same transposition, it is again.
    if (free_event())
        os << "EVENT " << duration_text(beat_duration()) << "  ";
    else
        os << "NOTE 0  " << duration_text(beat_duration()) << " ";
    show_attl(os);
    if (with_actions) show_action(os);
    return os;
}

// A rest is exported as a chord of the one pitch 0: two beats at position 0 without a label give
// "addchord (0 (0 2000 64) 0)".
void Silence::bach_score(std::vector<std::string>& lines) const {
    std::ostringstream os;
    os << "addchord (" << static_cast<float>(beatcum() * 1000) << " (0 "
       << static_cast<float>(beat_duration() * 1000) << " 64)";
    std::string label = cuename();
    if (!label.empty()) os << " (name " << label << ")";
    os << " 0)";
    lines.push_back(os.str());
}

// ---------------------------------------------------------------------------------------
// CompoundEvent
// ---------------------------------------------------------------------------------------

CompoundEvent::~CompoundEvent() {
    // The loop runs to the count, not to the size of the vector, so a sub-event must enter through
    // `add_subevent`, which keeps the two equal; one pushed directly would not be released.
    for (int i = 0; i < subevent_count_; ++i)
        ARoot::release(this, subevents_[i]);
}

void CompoundEvent::add_subevent(Event* e) {
    subevents_.push_back(e);
    ++subevent_count_;
}

void CompoundEvent::index(int i) {
    Event::index(i);
    for (Event* e : subevents_)
        e->index(i);
}

void CompoundEvent::localTranspose(double t) {
    for (Event* e : subevents_)
        e->localTranspose(t);
}

// A note or chord is a real event only when its duration is positive, so sub-events of duration 0
// are passed over.
double CompoundEvent::localTranspose() const {
    for (const Event* e : subevents_)
        if (e->isEvent()) return e->localTranspose();
    return 0;
}

void CompoundEvent::transposePitches(float t) {
    for (Event* e : subevents_)
        e->transposePitches(t);
    // The pitches are stored twice, in the sub-events and in this joined list, so both must be
    // moved by the same amount.
    for (float& p : all_pitches_)
        tranposePitchFloat(p, t);
}

std::string CompoundEvent::pitch_list_string() const {
    std::string s = "(";
    bool first = true;
    for (const Event* e : subevents_) {
        if (!first) s += " ";
        first = false;
        s += e->pitch_list_string();
    }
    return s + ")";
}

std::ostream& CompoundEvent::show_subevents(std::ostream& os, const float* transposition) const {
    for (const Event* e : subevents_) {
        os << " (";
        write_pitches(os, e->pitch_list(), transposition);
        // Kind 2 marks a trill nested in a multi-event; the notes of a trill are made with kind 1
        // and get no quote mark.
        os << (e->ismarkov() == 2 ? ")' " : ") ");
    }
    return os;
}

namespace {

// Sizes the lists of a compound event once for its sets: a score's trills and multi-events
// then take one block per list, not one per growth.
void reserve_for(const std::vector<std::vector<float>>& sets, std::vector<Event*>& subevents,
                 std::vector<float>& pitches) {
    size_t count = 0;
    for (const std::vector<float>& set : sets)
        count += set.size();
    subevents.reserve(sets.size());
    pitches.reserve(count);
}

} // namespace

// ---------------------------------------------------------------------------------------
// TrillEvent
// ---------------------------------------------------------------------------------------

TrillEvent::TrillEvent(int inlet, float variance, AttributeList* attributes,
                       const yy::location& loc, std::vector<std::vector<float>> sets, float tempo,
                       TempoSpec spec, int direction)
    : CompoundEvent(inlet, variance, attributes, loc, tempo, spec, direction) {
    ismarkov(2);
    // The sizes must be read now, because the loop below moves each set away.
    reserve_for(sets, subevents_, all_pitches_);
    for (std::vector<float>& set : sets) {
        auto* e = new BasicEvent(inlet, variance, attributes, loc, std::move(set), tempo, spec,
                                 direction);
        // The sub-event was built with the parent's list and would release it on its own
        // destruction without this call.
        e->share_attributes_of_parent();
        e->ismarkov(1);
        e->index(index());
        add_subevent(e);
    }
    // The pitches are taken from the sub-events because the sets are empty of use after the move.
    for (const Event* e : subevents_)
        all_pitches_.insert(all_pitches_.end(), e->pitch_list().begin(), e->pitch_list().end());
}

TrillEvent::TrillEvent(const Event& e) : CompoundEvent(e) {
    ismarkov(4);
    // An event without sub-events gives a trill that has none either, but still takes its pitches
    // below. The copies carry no attribute list, so they need no call to
    // `share_attributes_of_parent`.
    if (const std::vector<Event*>* subs = e.get_sub_events())
        for (const Event* s : *subs) {
            auto* copy = new BasicEvent(*s);
            copy->localTranspose(0);
            add_subevent(copy);
        }
    all_pitches_ = e.pitch_list();
}

void TrillEvent::beatcum(double x) {
    Event::beatcum(x);
    // The notes of a trill all take the parent's position, already rounded to the grid.
    for (Event* e : subevents_)
        e->beatcum(beatcum());
}

// One number serves the whole trill, unlike a multi-event, where each sub-event takes the next
// number.
void TrillEvent::notenum(long n) {
    Event::notenum(n);
    for (Event* e : subevents_)
        e->notenum(n);
}

std::ostream& TrillEvent::write(std::ostream& os, bool with_actions,
                                const float* transposition) const {
    os << "TRILL ( ";
    show_subevents(os, transposition);
    os << " ) " << duration_text(beat_duration()) << "  ";
    show_attl(os);
    os << '\n';
    if (with_actions) show_action(os);
    return os;
}

void TrillEvent::bach_score(std::vector<std::string>& lines) const {
    lines.push_back(chord_line(*this, all_pitches_));
}

// ---------------------------------------------------------------------------------------
// MultiEvent
// ---------------------------------------------------------------------------------------

MultiEvent::MultiEvent(int inlet, float variance, AttributeList* attributes,
                       const yy::location& loc, const std::vector<std::vector<float>>& sets,
                       const std::deque<bool>& trills, float tempo, TempoSpec spec, double duration,
                       int direction)
    : CompoundEvent(inlet, variance, attributes, loc, tempo, spec, direction) {
    ismarkov(4);
    beat_duration(duration);
    const double n = static_cast<double>(sets.size());
    reserve_for(sets, subevents_, all_pitches_);
    for (size_t i = 0; i < sets.size(); ++i) {
        Event* e;
        if (i < trills.size() && trills[i]) {
            std::vector<std::vector<float>> singles;
            // Each pitch becomes a set of its own, so a trill set of 6000 and 6200 gives a nested
            // trill with two one-note sub-events.
            for (float p : sets[i])
                singles.push_back({p});
            auto* t = new TrillEvent(inlet, variance, attributes, loc, std::move(singles), tempo,
                                     spec, direction);
            t->ismarkov(2);
            e = t;
        } else {
            e = new BasicEvent(inlet, variance, attributes, loc, sets[i], tempo, spec, direction);
            e->ismarkov(0);
        }
        e->share_attributes_of_parent();
        e->index(index());
        e->notenum(notenum());
        // The duration is split evenly: one beat over four sets gives 0.25 each. With no sets the
        // loop does not run, so there is no division by 0. `beat_duration` is not virtual, so a
        // nested trill keeps its share without passing it to its notes.
        e->beat_duration(duration / n);
        add_subevent(e);
        all_pitches_.insert(all_pitches_.end(), e->pitch_list().begin(), e->pitch_list().end());
    }
}

void MultiEvent::beatcum(double x) {
    Event::beatcum(x);
    const Event* previous = nullptr;
    for (Event* e : subevents_) {
        // Durations must be set before this call, since each start is the previous start plus the
        // previous duration. Each start is also rounded before the next is computed: at position
        // 1, with three sets in one beat, the starts are 1, 1.3333 and 1.6666.
        e->beatcum(previous ? previous->beatcum() + previous->beat_duration() : beatcum());
        previous = e;
    }
}

void MultiEvent::notenum(long n) {
    Event::notenum(n);
    // With n = 5, three sub-events take 5, 6 and 7, and the event itself keeps 5. A nested trill
    // gives its number to all its notes.
    for (size_t i = 0; i < subevents_.size(); ++i)
        subevents_[i]->notenum(n + static_cast<long>(i));
}

// The flag stops at a nested trill, since `TrillEvent` does not override this setter.
void MultiEvent::fermata(bool b) {
    Event::fermata(b);
    for (Event* e : subevents_)
        e->fermata(b);
}

void MultiEvent::direction(int d) {
    Event::direction(d);
    for (Event* e : subevents_)
        e->direction(d);
}

std::ostream& MultiEvent::write(std::ostream& os, bool with_actions,
                                const float* transposition) const {
    os << "MULTI ( ";
    show_subevents(os, transposition);
    // Only the total duration is written; the constructor works out the equal shares again from
    // it.
    os << " ) " << duration_text(beat_duration()) << " ";
    show_attl(os);
    if (with_actions) show_action(os);
    return os;
}

// Each sub-event adds its own line at its own position, so the positions must have been set
// through `beatcum` before; a nested trill adds one chord of all its pitches.
void MultiEvent::bach_score(std::vector<std::string>& lines) const {
    for (const Event* e : subevents_)
        e->bach_score(lines);
}
