// Builders shared by the score-model tests: a script that makes the parser's calls on a
// score (owning the pitch records the parser would own), attribute lists, a variable
// stand-in and an owner whose answers a test sets.
#pragma once

#include "Exp/Values/Values.h"
#include "Tree/Attributes.h"
#include "Tree/Pitch.h"
#include "Tree/Score.h"
#include "Tree/ScoreOwner.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tt {

// The answers are plain public fields, so a test can change them between calls; releases of OSC
// resources are only counted, in osc_releases.
struct FakeOwner : ScoreOwner {
    short verbosity = 0;
    std::map<std::string, int> inlets;
    float transposition = 0;
    bool stopped = false;
    int osc_releases = 0;

    short verbose() const override { return verbosity; }
    // Hands out the member's address, not a copy: inlets a test adds later are seen through the
    // same pointer, which is valid only while this owner lives.
    const std::map<std::string, int>* inlet_table() const override { return &inlets; }
    float global_transposition() const override { return transposition; }
    bool transport_is_stopped() const override { return stopped; }
    void release_all_osc_ressources() override { ++osc_releases; }
};

// An expression that is not a constant: it evaluates to the value it is given.
struct Variable : Expression {
    explicit Variable(Value v) : value(std::move(v)) {}
    // The copy is a new heap object holding the value of this moment; assigning to the original's
    // value afterwards does not reach it.
    Variable* clone() const override { return new Variable(value); }
    Value eval() const override { return value; }
    void set_env(Environment*, const std::list<std::string>&, int) override {}
    std::ostream& show(std::ostream& os, int) const override { return os << "$v"; }
    const _etag_t* etag() const override {
        // Registered on the first call only, then shared by all instances.
        static const _etag_t* t = register_etag(ETAG_Var, "Var");
        return t;
    }
    // Compares equal to any expression, so a test cannot tell two variables apart by this result.
    long compare_with(const Expression*) const override { return 0; }
    Value value;
};

// An attribute list owned by whoever receives it.
inline AttributeList* attrs(std::initializer_list<Attribute*> list) {
    return new AttributeList(list);
}

inline Attribute* label(const std::string& text) {
    return new LabelAttribute(text);
}

// Taken by value because the conversion needs the address of a modifiable list.
inline Attribute* jump_to(std::list<std::string> labels) {
    return new JumpAttribute(from_ident_list_to_tab(&labels));
}

inline yy::location line(int n) {
    // Allocated once and never freed: a location stores only a pointer to the file name, so the
    // string must outlive every event that carries one.
    static const std::string* file = new std::string("fixture.txt");
    return yy::location(yy::position(file, n, 1), yy::position(file, n, 10));
}

// Makes the event builders' calls as the grammar would, with written pitch values.
class Script {
public:
    explicit Script(Score& score) : score(score) {}

    // Pitches are in midicents, so 6000 is MIDI note 60.
    Event* note(float pitch, double d, AttributeList* a = nullptr) {
        return score.parsing_note(p(pitch), d, a, next_line());
    }
    BasicEvent* chord(std::vector<float> pitches, double d, AttributeList* a = nullptr) {
        return score.parsing_chord(set(pitches), d, a, next_line());
    }
    Event* trill(std::vector<std::vector<float>> sets, double d, AttributeList* a = nullptr) {
        auto* v = keep(std::make_unique<std::vector<Score::PitchSet*>>());
        for (auto& s : sets)
            v->push_back(set(s));
        return score.parsing_trill(v, d, a, next_line());
    }
    MultiEvent* multi(std::vector<std::pair<std::vector<float>, bool>> sets, double d,
                      AttributeList* a = nullptr) {
        auto* v = keep(std::make_unique<std::vector<Score::FlaggedSet*>>());
        for (auto& [s, trill] : sets)
            v->push_back(flagged(s, trill));
        return score.parsing_multi(v, d, a, next_line());
    }
    // Only the starting set can carry the trill flag; the arrival set is always passed with false.
    MultiEvent* arrow(std::vector<float> from, std::vector<float> to, double d,
                      AttributeList* a = nullptr, bool trill = false) {
        return score.parsing_multi_arrow(flagged(from, trill), flagged(to, false), d, a,
                                         next_line());
    }
    Event* event(double d, AttributeList* a = nullptr) {
        return score.parsing_event(d, a, next_line());
    }

    // Held by reference, so the score must outlive the calls made here.
    Score& score;

private:
    template <class T>
    T* keep(std::unique_ptr<T> x) {
        // Read before the move below, which leaves x empty.
        T* raw = x.get();
        // The shared_ptr<void> remembers how to delete the original type, so pitches, sets and
        // vectors can share one list and still be destroyed properly.
        owned_.push_back(std::shared_ptr<void>(std::move(x)));
        return raw;
    }
    Pitch* p(float v) { return keep(std::make_unique<Pitch>(Pitch::MIDICENTS, v)); }
    Score::PitchSet* set(const std::vector<float>& values) {
        auto* s = keep(std::make_unique<Score::PitchSet>());
        for (float v : values)
            s->push_back(p(v));
        return s;
    }
    Score::FlaggedSet* flagged(const std::vector<float>& values, bool trill) {
        return keep(std::make_unique<Score::FlaggedSet>(set(values), trill));
    }
    yy::location next_line() { return line(++line_); }

    // Growing this vector moves the handles, not the objects, so raw pointers already given to the
    // score stay valid until the Script is destroyed.
    std::vector<std::shared_ptr<void>> owned_;
    int line_ = 0;
};

} // namespace tt
