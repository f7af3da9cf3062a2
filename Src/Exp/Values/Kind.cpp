// Kind registry, start-up of the value model and consistency checks, and
// the builders Value::make, add_value_to_tab and add_value_to_map.
#include "Exp/Values/Kind.h"

#include "Base/Error.h"
#include "Base/TextUtils.h"
#include "Exp/Values/Values.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>

// Indexed by tag, so entry 0 stays null. Static zero initialisation means a lookup made before
// start-up matches no entry and gives tag 0.
const void* Kind::class_words[Kind::nb_kinds + 1] = {};
Kind::ClassSlot Kind::class_slots[Kind::nb_slots] = {};
unsigned Kind::class_shift = 0;

// Tries shifts 3 to 23, counts how many words share a slot under each, keeps the first shift with
// the fewest collisions and fills the 64 slots with it. It reads class_words, which must be
// complete by then.
void Kind::index_class_words() noexcept {
    // Class words are aligned addresses a few hundred bytes apart: some run of six bits
    // nearly always tells them apart. Without one, colliding words go to the scan.
    unsigned best_shift = 3;
    // Thirteen words collide at most twelve times, so this start value, 14, guarantees that the
    // first shift tried is accepted.
    int best_collisions = nb_kinds + 1;
    for (unsigned shift = 3; shift < 24 && best_collisions > 0; ++shift) {
        bool used[nb_slots] = {};
        int collisions = 0;
        for (tag_t t = 1; t <= nb_kinds; ++t) {
            const unsigned k =
                (reinterpret_cast<std::uintptr_t>(class_words[t]) >> shift) & (nb_slots - 1);
            // Adds 1 when an earlier tag already claimed the slot: three words in one slot count
            // as two collisions.
            collisions += used[k];
            used[k] = true;
        }
        if (collisions < best_collisions) {
            best_collisions = collisions;
            best_shift = shift;
        }
    }
    for (ClassSlot& s : class_slots)
        s = ClassSlot{nullptr, 0};
    // With a shift of 6, a word at 0x1240 gives 0x49, and its low six bits select slot 9. The
    // first tag to reach a slot keeps it; a later one is left out here but stays in class_words,
    // where scan_class_words finds it.
    for (tag_t t = 1; t <= nb_kinds; ++t) {
        const unsigned k =
            (reinterpret_cast<std::uintptr_t>(class_words[t]) >> best_shift) & (nb_slots - 1);
        if (!class_slots[k].word) class_slots[k] = ClassSlot{class_words[t], t};
    }
    // tag_of_class_word must shift and mask exactly as the fill did; with another shift the words
    // would miss their slots and fall back to the scan.
    class_shift = best_shift;
}
bool CheckVtbl::Values_is_initialized = false;

// ---------------------------------------------------------------------------------------
// Kind
// ---------------------------------------------------------------------------------------

std::map<Kind::tag_t, Kind*>& Kind::dico() {
    // Never destroyed: values may be printed by statics destroyed late.
    static std::map<tag_t, Kind*>* registry = new std::map<tag_t, Kind*>;
    return *registry;
}

// Called for its side effect: the first call of dico creates the map.
void Kind::_init_() {
    (void)dico();
}

void Kind::enter() {
    auto& registry = dico();
    auto found = registry.find(tag);
    if (found != registry.end()) {
        std::cerr << "### Internal Error: " << name << " tag " << tag
                  << " already defined with name " << found->second->name << std::endl;
        listing(std::cerr);
        minimal_corvala_error_message("");
        minimal_corvala_error_message(
            "ERROR: auto_tag feature does not produce distinct tag for values");
        minimal_corvala_error_message(
            "ERROR: please report (architecture and environment and compiler)");
        minimal_corvala_error_message("ERROR: must abort");
        TaggedValue::info_size(std::cerr);
        CORVALA_INTERNAL_ERROR();
    }
    registry[tag] = this;
    // Taken after the insertion, so the first kind gets rank 1. Replacing a kind under an existing
    // tag does not grow the map, and the newcomer then takes the unchanged size as its rank.
    rank = static_cast<short>(registry.size());
}

void Kind::listing(std::ostream& os) {
    const auto& registry = dico();
    const std::string dashes(62, '-');
    os << "Kind List (" << registry.size() << " kind, auto_tag in " << 4 << " shorts):\n";
    os << dashes << "\n";
    for (const auto& [t, k] : registry) {
        std::string name = k->name;
        os << "   Kind " << t << " is " << name;
        // Pads short names to seven columns: "int" gets four spaces. The test also keeps the
        // unsigned subtraction from wrapping on longer names.
        if (name.size() < 7) os << std::string(7 - name.size(), ' ');
        os << " (rank " << k->rank << ")";
        if (k->rank < 10) os << " ";
        // One tag per kind: the three other numbers are not used.
        os << " tag 1: " << t << " tag 2: " << 0 << " tag 3: " << 0 << " tag 4: " << 0 << "\n";
    }
    os << dashes << "\n";
}

Kind::tag_t Kind::string2tag(const std::string& type_name) {
    // Built once, on the first call. The comparator ignores letter case, so one lower-case
    // spelling per name is enough; several names may share a tag, as "void" and "undef" do.
    static const std::map<std::string, tag_t, CaseInsensitiveLess> dico_s2t = {
        {"undef", UndefName::tag},   {"void", UndefName::tag},  {"bool", BoolName::tag},
        {"boolean", BoolName::tag},  {"int", IntName::tag},     {"long", IntName::tag},
        {"integer", IntName::tag},   {"float", FloatName::tag}, {"double", FloatName::tag},
        {"numeric", FloatName::tag}, {"fct", FctName::tag},     {"proc", ProcName::tag},
        {"exe", ExeName::tag},       {"symb", SymbName::tag},   {"map", MapName::tag},
        {"tab", TabName::tag},       {"nim", NimName::tag},     {"paf", PafName::tag},
        {"string", StringName::tag},
    };
    auto it = dico_s2t.find(type_name);
    // 0 can stand for "no such type" because the tags of the kinds start at 1.
    return it == dico_s2t.end() ? 0 : it->second;
}

// Goes through the tag rather than reading k.name, so it answers with the kind now registered
// under that tag, even if that is another object.
const char* Kind::look(const Kind& k) {
    const auto& registry = dico();
    auto it = registry.find(k.tag);
    if (it != registry.end()) return it->second->name;
    CORVALA_INTERNAL_ERROR();
    return "<Unrecorded Kind>";
}

const char* Kind::look(tag_t t) {
    const auto& registry = dico();
    auto it = registry.find(t);
    if (it != registry.end()) return it->second->name;
    CORVALA_INTERNAL_ERROR();
    return "<Unknown TaggedValue>";
}

std::ostream& operator<<(std::ostream& os, const Kind& k) {
    return os << k.name;
}

// ---------------------------------------------------------------------------------------
// Checkers
// ---------------------------------------------------------------------------------------

std::vector<CheckVtbl*>& CheckVtbl::current_vtbls() {
    // Created on first use, so a checker constructed during the static initialisation of another
    // unit finds the list ready. It is not deleted, so it stays usable during static destruction.
    static std::vector<CheckVtbl*>* list = [] {
        auto* l = new std::vector<CheckVtbl*>;
        l->reserve(15);
        return l;
    }();
    return *list;
}

CheckVtbl::CheckVtbl() {
    // The list does not own the checker, which must live until a trigger has run it. Only the
    // address is stored here; the derived part is not built yet, so no virtual call may be made.
    current_vtbls().push_back(this);
}

TriggerCheckVtbl::TriggerCheckVtbl(const char* module_name) {
    if (!CheckVtbl::Values_is_initialized) return;
    std::vector<CheckVtbl*> waiting;
    // Emptying the shared list before the loop means that a checker constructed while another runs
    // is queued for the next trigger and cannot invalidate this iteration.
    waiting.swap(CheckVtbl::current_vtbls());
    for (CheckVtbl* c : waiting)
        c->check_vtbl(module_name);
}

void TriggerCheckVtbl::check(const char*, const char*, const CheckVtbl::desc_t& pairs) {
    // Remembered rather than acted on at once, so that every differing pair is reported before the
    // process aborts.
    bool differ = false;
    for (const auto& [kind, module_tag] : pairs) {
        if (kind->tag == module_tag) continue;
        differ = true;
        CORVALA_ERROR("Bad executable: virtual table cannot be unified on this system");
        CORVALA_ERROR("Please report %s: KIND.tag %d and auto_tag() %d", kind->name,
                      static_cast<int>(kind->tag), static_cast<int>(module_tag));
    }
    if (differ) {
        CORVALA_INTERNAL_ERROR();
        CORVALA_ERROR("Execution aborted");
        std::abort();
    }
}

namespace {

// The checker of the value module: the tags of default values built by this module's
// own code against the registered tags.
class CheckVtblInThisFile : public CheckVtbl {
public:
    void check_vtbl(const char* triggering_module) override {
        // These are built on the first call, once start-up has filled the class words that
        // auto_tag searches. A duplicated virtual table would give a word absent from them, hence
        // tag 0, which differs from every registered tag.
        static const UndefValue u;
        static const BoolValue b;
        static const IntValue i;
        static const FloatValue f;
        static const StringValue s;
        static const SymbValue y;
        static const FctValue fc;
        static const ProcValue p;
        static const ExeValue e;
        static const MapValue m;
        static const TabValue t;
        static const NimValue n;
        static const PafValue pa;
        const desc_t pairs = {
            {&UndefValue::KIND, u.auto_tag()},  {&BoolValue::KIND, b.auto_tag()},
            {&IntValue::KIND, i.auto_tag()},    {&FloatValue::KIND, f.auto_tag()},
            {&StringValue::KIND, s.auto_tag()}, {&SymbValue::KIND, y.auto_tag()},
            {&FctValue::KIND, fc.auto_tag()},   {&ProcValue::KIND, p.auto_tag()},
            {&ExeValue::KIND, e.auto_tag()},    {&MapValue::KIND, m.auto_tag()},
            {&TabValue::KIND, t.auto_tag()},    {&NimValue::KIND, n.auto_tag()},
            {&PafValue::KIND, pa.auto_tag()},
        };
        TriggerCheckVtbl::check("Values", triggering_module, pairs);
    }
};

// The class word of a kind, read from its default value (constant-initialised).
template <class K>
const void* class_word_of_default() {
    const K& v = K::default_value;
    // The held object is read at the start of a Value: TaggedValue must be at offset 0.
    if (static_cast<const void*>(static_cast<const TaggedValue*>(&v)) !=
        static_cast<const void*>(&v)) {
        // Aborts rather than going on, since the copy below would take bytes that are not the
        // class word and every later tag lookup would rest on them.
        CORVALA_INTERNAL_ERROR();
        std::abort();
    }
    const void* word;
    // Copying the bytes reads the first word of the object without accessing it through a pointer
    // of an unrelated type.
    std::memcpy(&word, static_cast<const void*>(&v), sizeof word);
    return word;
}

// Both objects are constant-initialised, so a guard in another unit can use them before the
// dynamic initialisation of this unit has begun.
std::once_flag start_up_once;
std::atomic<int> guard_count{0};

} // namespace

// The order matters: the class words are indexed before the checker asks for tags, and the kinds
// are registered before their ranks or names are looked up. Initialisation_of_Expression runs it
// under a once flag.
void corvala_value_model_start_up() {
    Kind::_init_();
    init_unique_identifier_tables();

    // The class words, one per kind, in tag order.
    Kind::class_words[UndefValue::TAG] = class_word_of_default<UndefValue>();
    Kind::class_words[SymbValue::TAG] = class_word_of_default<SymbValue>();
    Kind::class_words[BoolValue::TAG] = class_word_of_default<BoolValue>();
    Kind::class_words[IntValue::TAG] = class_word_of_default<IntValue>();
    Kind::class_words[FloatValue::TAG] = class_word_of_default<FloatValue>();
    Kind::class_words[FctValue::TAG] = class_word_of_default<FctValue>();
    Kind::class_words[ProcValue::TAG] = class_word_of_default<ProcValue>();
    Kind::class_words[ExeValue::TAG] = class_word_of_default<ExeValue>();
    Kind::class_words[MapValue::TAG] = class_word_of_default<MapValue>();
    Kind::class_words[NimValue::TAG] = class_word_of_default<NimValue>();
    Kind::class_words[TabValue::TAG] = class_word_of_default<TabValue>();
    Kind::class_words[PafValue::TAG] = class_word_of_default<PafValue>();
    Kind::class_words[StringValue::TAG] = class_word_of_default<StringValue>();
    // Must follow the thirteen assignments above, because the slots are a snapshot: a class word
    // stored later would be found only by the scan.
    Kind::index_class_words();

    // One registration, in rank order.
    UndefValue::KIND.enter();
    // The position in this sequence becomes the rank, independently of the tag: String is third
    // and gets rank 3, though its tag is 13. Moving a line changes the ranks printed by listing.
    BoolValue::KIND.enter();
    StringValue::KIND.enter();
    SymbValue::KIND.enter();
    IntValue::KIND.enter();
    FloatValue::KIND.enter();
    FctValue::KIND.enter();
    TabValue::KIND.enter();
    MapValue::KIND.enter();
    NimValue::KIND.enter();
    PafValue::KIND.enter();
    ProcValue::KIND.enter();
    ExeValue::KIND.enter();

    ::new (static_cast<void*>(Value::undef.raw_buffer)) UndefValue();
    // Must be set before the trigger below, which returns at once while it is false and would
    // leave the checkers waiting.
    CheckVtbl::Values_is_initialized = true;

    // Its constructor puts it on the waiting list, and the next line runs that list, including
    // checkers that other units queued earlier. Being static, it outlives the pointer stored
    // there.
    static CheckVtblInThisFile checkvtbl_in_this_file;
    TriggerCheckVtbl one_instance_TriggerCheckVtbl("Values");
}

Initialisation_of_Expression::Initialisation_of_Expression() {
    // A guard built concurrently in another thread waits here until the start-up has finished;
    // later ones pass straight through. The count is raised afterwards, so it still excludes the
    // current guard while start-up runs.
    std::call_once(start_up_once, corvala_value_model_start_up);
    ++guard_count;
}

int Initialisation_of_Expression::count() {
    return guard_count.load();
}

// ---------------------------------------------------------------------------------------
// Builders
// ---------------------------------------------------------------------------------------

Value Value::make(const void* raw, Kind::tag_t tag) {
    // The tag decides how many bytes are read from raw and as what type, so the caller must pass a
    // matching object. For undef raw is not read at all.
    switch (tag) {
    case UndefName::tag:
        return Value();
    case IntName::tag: {
        // An Int is read as a long, so raw must provide sizeof(long) bytes; a pointer to a plain
        // int is not enough where long is wider. The copy puts no alignment demand on raw.
        long x;
        std::memcpy(&x, raw, sizeof x);
        return IntValue(x);
    }
    case FloatName::tag: {
        double x;
        std::memcpy(&x, raw, sizeof x);
        return FloatValue(x);
    }
    case BoolName::tag: {
        // Read as a byte rather than as a bool, so any non-zero value counts as true; a bool
        // holding a byte such as 2 would be undefined behaviour.
        unsigned char byte;
        std::memcpy(&byte, raw, 1);
        return BoolValue(byte != 0);
    }
    case StringName::tag:
        // Unlike the numeric cases, this one dereferences raw in place, so it needs a live,
        // properly aligned string_ptr_t there.
        return StringValue(*static_cast<const string_ptr_t*>(raw));
    default:
        // For a tag that is not registered, Kind::look makes its own internal-error report first
        // and supplies "<Unknown TaggedValue>" as the name.
        CORVALA_ERROR("Not Yet Implemented: Value::make: cannot build a %s", Kind::look(tag));
        CORVALA_INTERNAL_ERROR();
        return Value::undef;
    }
}

void add_value_to_tab(Expression* t, Expression* e) {
    // A null node, a node that is not a value and a value of another kind all end as a null
    // pointer, so the single test below covers them before anything is changed.
    const TaggedValue* tv = t ? t->is_value() : nullptr;
    const TabValue* tab_value = tv ? tv->as<TabValue>() : nullptr;
    const TaggedValue* element = e ? e->is_value() : nullptr;
    if (!tab_value || !tab_value->val || !element) {
        CORVALA_INTERNAL_ERROR();
        return;
    }
    tab_value->val->push_back(Value(*element));
}

void add_value_to_map(Expression* m, Expression* k, Expression* v) {
    const TaggedValue* mv = m ? m->is_value() : nullptr;
    const MapValue* map_value = mv ? mv->as<MapValue>() : nullptr;
    const TaggedValue* key = k ? k->is_value() : nullptr;
    // Only a null v falls back to the key, which then maps to itself. A v that is present but not
    // a value gives null and ends in the error report.
    const TaggedValue* value = v ? v->is_value() : key;
    if (!map_value || !map_value->val || !key || !value) {
        CORVALA_INTERNAL_ERROR();
        return;
    }
    // An existing entry wins: after inserting (1, 2), inserting (1, 3) leaves 1 mapped to 2,
    // without a report.
    map_value->val->emplace(Value(*key), Value(*value));
}
