// The kind registry and the start-up checks.
//
// Every value object belongs to one of thirteen kinds. Each kind has a fixed 16-bit tag
// (1 to 13 in the fixed order of kinds: Undef, Symb, Bool, Int, Float, Fct,
// Proc, Exe, Map, Nim, Tab, Paf, String), a rank (the order of registration: Undef 1,
// Bool 2, String 3, Symb 4, Int 5, Float 6, Fct 7, Tab 8, Map 9, Nim 10, Paf 11, Proc 12,
// Exe 13) and a name.
//
// Start-up, in one statically linked library. Each kind's `KIND` and `default_value` are
// constant-initialised (no code runs to build them), so they exist before any dynamic
// initialisation. Every translation unit that includes this header gets one
// `Initialisation_of_Expression` guard, constructed before anything else of that unit;
// the first guard of the process runs the one start-up of the value model:
//   1. creates the kind registry and the identifier tables;
//   2. fills the table of class words (one per kind, read from each kind's
//      `default_value`) through which `TaggedValue::auto_tag` tells a value's tag;
//   3. registers the thirteen kinds, in rank order;
//   4. builds `Value::undef` and sets `CheckVtbl::Values_is_initialized`;
//   5. runs the waiting checkers (`TriggerCheckVtbl`): each compares every kind's
//      registered tag with the tag its own module computes from a value it builds.
// In one statically linked program every kind has one class word, so the check can only
// fail when a kind's virtual table is duplicated, which is what can happen to a module
// loaded separately (code loaded at run time): such a module registers its
// own checker (`CheckVtbl`) and triggers it (`TriggerCheckVtbl`) when it starts.
#pragma once

#include "Base/Trace.h"

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// The one start-up of the value model, run by the first guard (below).
void corvala_value_model_start_up();

class Kind {
public:
    using tag_t = int16_t;
    static constexpr tag_t nb_kinds = 13;

    // Constant-initialised description of a kind; `enter` registers it.
    constexpr Kind(const char* name, tag_t tag) noexcept : tag(tag), rank(0), name(name) {}
    Kind(const Kind&) = delete;
    Kind& operator=(const Kind&) = delete;

    // Registration: enters the kind under its tag (a duplicate tag is diagnosed, then the
    // later kind replaces the earlier one) and sets its rank to the number of registered
    // kinds after the insertion.
    void enter();

    // The registry, ordered by tag; created empty when absent.
    static std::map<tag_t, Kind*>& dico();
    static void _init_();

    // "Kind List (...)" and one line per registered kind, in tag order.
    static void listing(std::ostream& os);

    // The tag of a type name of the language, any letter case ("int", "Integer",
    // "long" ...); 0 for any other text.
    static tag_t string2tag(const std::string& type_name);

    // The name of the registered kind with that kind's tag / with that tag. When none is
    // registered: the internal-error report and "<Unrecorded Kind>" / "<Unknown
    // TaggedValue>".
    static const char* look(const Kind& k);
    static const char* look(tag_t t);

    // The tag of a value object from its class word (its first word), without a virtual
    // call; 0 when the word is none of the thirteen. Filled at start-up.
    // Every cell read goes through here, so the usual answer is one load from a small
    // table indexed by a few bits of the word (the start-up picks bits that tell the
    // thirteen words apart); the scan only answers words that miss the table.
    static tag_t tag_of_class_word(const void* word) noexcept {
        const ClassSlot& s =
            class_slots[(reinterpret_cast<std::uintptr_t>(word) >> class_shift) & (nb_slots - 1)];
        if (s.word == word) return s.tag;
        return scan_class_words(word);
    }
    static tag_t scan_class_words(const void* word) noexcept {
        for (tag_t t = 1; t <= nb_kinds; ++t)
            if (class_words[t] == word) return t;
        return 0;
    }

    tag_t tag;
    short rank;
    const char* name;

private:
    friend void corvala_value_model_start_up();
    static const void* class_words[nb_kinds + 1]; // zero until start-up fills it
    struct ClassSlot {
        const void* word;
        tag_t tag;
    };
    static constexpr unsigned nb_slots = 64;
    static ClassSlot class_slots[nb_slots];
    static unsigned class_shift;
    // Fills the slots from `class_words`.
    static void index_class_words() noexcept;
};

std::ostream& operator<<(std::ostream& os, const Kind& k);

// Base of the start-up checkers of modules.
class CheckVtbl {
public:
    using desc_t = std::vector<std::pair<const Kind*, Kind::tag_t>>;

    CheckVtbl(); // appends this checker to the waiting list
    virtual ~CheckVtbl() = default;
    virtual void check_vtbl(const char* triggering_module) = 0;

    // The checkers not yet run (first capacity 15).
    static std::vector<CheckVtbl*>& current_vtbls();
    // False until the value model finished its start-up.
    static bool Values_is_initialized;
};

class TriggerCheckVtbl {
public:
    // When the value model is initialised, runs every waiting checker in list order with
    // the given module name, then empties the list; otherwise does nothing.
    explicit TriggerCheckVtbl(const char* module_name);

    // For each pair whose registered tag differs from the module's tag: the reports "Bad
    // executable: virtual table cannot be unified on this system" and "Please report %s:
    // KIND.tag %d and auto_tag() %d"; when one differed, the internal-error report,
    // "Execution aborted", and the process aborts.
    static void check(const char* module, const char* triggering_module,
                      const CheckVtbl::desc_t& pairs);
};

// The counted start-up guard: the construction that finds the count at 0 runs the
// start-up of the value model (above); every construction adds one.
class Initialisation_of_Expression {
public:
    Initialisation_of_Expression();
    static int count();
};

// Every unit that uses values, the library's and those of a program built apart from it
// (host, tests, code loaded at run time), must be compiled in the library's assertion
// mode: inline code of these headers differs between the modes, so a unit in the other
// mode would silently disagree on it. Reading the linked mode makes such a unit fail to
// link or load; the object records the unit. Built before the guard below.
static CheckConsistencyFlag_NDEBUG check_consistency_flag_NDEBUG(CORVALA_LINKED_MODE,
                                                                 __BASE_FILE__);

// One guard per translation unit, built before that unit's other statics.
static Initialisation_of_Expression initialisation_of_expression_in_this_file;

// Builders used by the parser. `e`, `k`, `v` are value nodes.
class Expression;
class Value;
// Appends a copy of e's value to the Tab value t (shared by every copy of t); when t is
// not a Tab value, the internal-error report.
void add_value_to_tab(Expression* t, Expression* e);
// Inserts (k's value, v's value or k's value when v is null) into the Map value m unless
// the map already holds an equal key; when m is not a Map value, the internal-error report.
void add_value_to_map(Expression* m, Expression* k, Expression* v);
