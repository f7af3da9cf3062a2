/*
 * Prints, clones and frees the attributes of events and actions, and manages the lists that hold
 * them. Printing has three manners: the plain one for inspection, the listing one, chosen by
 * listing_forms(), whose text must read back as score, and the event one, chosen by the
 * event_printing flag. Cloning and destruction go together: a class whose clone copies its content
 * frees it unconditionally, while one whose clone shares it carries an ownership flag or list that
 * the destructor consults. The helpers for expression lists keep null lists null, so an absent
 * list stays distinct from an empty one.
 */
#include "Tree/Attributes.h"

#include "Base/Error.h"
#include "Base/Tabulation.h"
#include "Exp/Values/LiteralCompounds.h"
#include "Exp/Values/ScoreString.h"
#include "Exp/Values/Values.h"
#include "Tree/KeywordQuery.h"
#include "Tree/duration.h"

thread_local bool Attribute::event_printing = false;

bool Attribute::listing_forms() {
    // Asked afresh at each call, so the form written follows the state at the time of printing.
    return LiteralCompounds::active();
}

namespace {

void show_list_in_braces(std::ostream& os, const ExpressionList& l) {
    os << "{ ";
    bool first = true;
    for (const Expression* e : l) {
        if (!first) os << ", ";
        first = false;
        os << e;
    }
    os << " } ";
}

} // namespace

AttributeList* shared_empty_attributes() {
    // Made on first use and never destroyed: a list freed during the program's exit still
    // compares against it.
    static AttributeList* const empty = new AttributeList;
    return empty;
}

AttributeList* writable_attributes(AttributeList* l) {
    // The answer may differ from l, so the caller must store it in place of the old pointer before
    // adding to it.
    return l && !is_shared_empty(l) ? l : new AttributeList;
}

void release_attribute_list(const ARoot* owner, AttributeList* l) {
    // The shared list must get past neither this test nor the one in delete_attribute_list:
    // freeing it would leave every other holder with a dangling pointer.
    if (!l || is_shared_empty(l)) return;
    for (Attribute* a : *l)
        ARoot::release(owner, a);
    delete l;
}

void delete_attribute_list(AttributeList* l) {
    if (!is_shared_empty(l)) delete l;
}

ExpressionList* clone_expression_list(const ExpressionList* l) {
    if (!l) return nullptr;
    auto* copy = new ExpressionList;
    for (const Expression* e : *l)
        copy->push_back(e ? e->clone() : nullptr);
    return copy;
}

void release_expression_list(ExpressionList* l) {
    if (!l) return;
    for (Expression* e : *l)
        ARoot::release(nullptr, e);
    delete l;
}

// ---- locality and synchronisation ----

std::ostream& LocalAttribute::show(std::ostream& os) const {
    if (kind == 0) return os << "@Local";
    if (kind == 1) return os << "@Global";
    // A kind other than 0 and 1 is an internal error: a new locality needs its word above.
    CORVALA_INTERNAL_ERROR();
    return os;
}

std::ostream& SyncAttribute::show_sync(std::ostream& os, const char* word) const {
    os << word;
    // Outside a listing the events are left out: a tight attribute with events a and b shows as
    // "@Tight", and in a listing as "@Tight := { a, b } ".
    if (events && listing_forms()) {
        os << " := ";
        show_list_in_braces(os, *events);
    }
    return os;
}

SyncAttribute::~SyncAttribute() {
    // False for a clone of "@tight"; without the test, clone and original would both release the
    // same list.
    if (owns_events_) release_expression_list(events);
}

TightAttribute* TightAttribute::clone() const {
    // A clone of a clone shares the same list too, so the whole chain depends on the first
    // attribute staying alive.
    return new TightAttribute(events, false);
}
LooseAttribute* LooseAttribute::clone() const {
    // The public constructor makes the new attribute an owner, hence the deep copy; passing events
    // itself would release it twice. The next two clones follow the same rule.
    return new LooseAttribute(clone_expression_list(events));
}
CorvAttribute* CorvAttribute::clone() const {
    return new CorvAttribute(clone_expression_list(events));
}
PostAttribute* PostAttribute::clone() const {
    return new PostAttribute(clone_expression_list(events));
}

// ---- one expression ----

ExpressionAttribute::~ExpressionAttribute() {
    // Unconditional, so a derived class must build its clones from cloned_expression() and not
    // from the held pointer.
    ARoot::release(this, expression);
}

Expression* ExpressionAttribute::cloned_expression() const {
    return expression ? expression->clone() : nullptr;
}

std::ostream& TempoAttribute::show(std::ostream& os) const {
    return os << "@Tempo := " << expression;
}
std::ostream& SyncVarAttribute::show(std::ostream& os) const {
    return os << "@sync " << expression;
}
std::ostream& TempoMinAttribute::show(std::ostream& os) const {
    return os << "@tempo_min " << expression;
}
std::ostream& TempoMaxAttribute::show(std::ostream& os) const {
    return os << "@tempo_max " << expression;
}
std::ostream& BetaAttribute::show(std::ostream& os) const {
    if (listing_forms()) return os << "@coef " << expression;
    return os << "@Beta := " << expression;
}
std::ostream& JumpAttribute::show(std::ostream& os) const {
    if (!expression) return os << "@Jump <Null list>";
    // On an event the labels are written as the score writes them, so that the listing
    // reads back: the tab they were gathered into has no form on an event's line.
    const auto* labels = event_printing ? dynamic_cast<const TabValue*>(expression) : nullptr;
    // Outside event printing labels is null; a variable in place of a tab, or an empty tab, also
    // takes this plain form.
    if (!labels || !labels->val || labels->val->empty()) return os << "@Jump " << expression;
    os << "@Jump ";
    const char* separator = "";
    for (const Value& label : *labels->val) {
        os << separator;
        label->show(os);
        separator = ", ";
    }
    return os;
}
std::ostream& CondAttribute::show(std::ostream& os) const {
    if (!expression) return os << "if (<Null cond>";
    // A listing writes the guard as the attribute it reads back as.
    if (LiteralCompounds::active()) return os << "@guard (" << expression << ")";
    return os << "if (" << expression << ")";
}
std::ostream& TemporalScopeAttribute::show(std::ostream& os) const {
    return os << "@TemporalScope := " << expression;
}
std::ostream& PositionAttribute::show(std::ostream& os) const {
    return os << "@Position := " << expression;
}

OscHandlingTabAttribute::~OscHandlingTabAttribute() {
    // A clone made below has the flag cleared and leaves the expression to the attribute it came
    // from.
    if (owns_) ARoot::release(this, expression);
}

OscHandlingTabAttribute* OscHandlingTabAttribute::clone() const {
    return new OscHandlingTabAttribute(expression, false);
}

// ---- event lists ----

EventsTempo::~EventsTempo() {
    release_expression_list(events);
}

std::ostream& EventsTempo::show(std::ostream& os) const {
    os << "@Tempo := { ";
    if (events) show_list_in_braces(os, *events);
    return os << " } ";
}

// ---- delays ----

LatencyAttribute::~LatencyAttribute() {
    // The delay is deleted directly, without the release rule used for expressions.
    delete delay;
}
std::ostream& LatencyAttribute::show(std::ostream& os) const {
    return os << "@Latency := " << delay;
}
LatencyAttribute* LatencyAttribute::clone() const {
    // The copy needs a delay of its own, since each destructor deletes the one it holds. The grain
    // attribute does the same.
    return new LatencyAttribute(delay ? new CorvDuration(*delay) : nullptr);
}

GrainAttribute::~GrainAttribute() {
    delete delay;
}
std::ostream& GrainAttribute::show(std::ostream& os) const {
    return os << "@Grain := " << delay;
}
GrainAttribute* GrainAttribute::clone() const {
    return new GrainAttribute(delay ? new CorvDuration(*delay) : nullptr);
}

std::ostream& OscHandlingTabAttribute::show(std::ostream& os) const {
    if (listing_forms() && expression) return os << "@handling_tab " << expression;
    return os << "@osc_handling_tab";
}

// ---- targets ----

TargetAttribute::~TargetAttribute() {
    release_expression_list(events);
    ARoot::release(this, static_expression);
    delete duration;
    ARoot::release(this, logic);
    ARoot::release(this, phase);
    ARoot::release(this, period);
}

TargetAttribute* TargetAttribute::clone() const {
    // Null stays null, which matters here: the lookups and show() tell the form of the target by
    // which fields are set.
    auto copy = [](const Expression* e) { return e ? e->clone() : nullptr; };
    return new TargetAttribute(clone_expression_list(events), copy(static_expression),
                               duration ? new CorvDuration(*duration) : nullptr, copy(logic),
                               copy(phase), copy(period));
}

std::ostream& TargetAttribute::show(std::ostream& os) const {
    // The first field found set decides the form, in this order. The last two forms, phase with
    // period and static expression, are written in a listing and otherwise print nothing.
    if (events) {
        os << "@Target := ";
        show_list_in_braces(os, *events);
    } else if (duration) {
        os << "@Target := [ " << duration << " ] ";
    } else if (logic) {
        // The "#" is added in a listing alone, where it sets this form apart from the delay in
        // brackets above.
        os << "@Target := [ " << logic << (listing_forms() ? " # ] " : " ] ");
    } else if (listing_forms() && phase && period) {
        // This is a stream and not a printf format, so both percent signs are written.
        os << "@Target := (" << phase << " %% " << period << ") ";
    } else if (listing_forms() && static_expression) {
        os << "@Target := (" << static_expression << ") ";
    }
    return os;
}

// ---- codes ----

std::ostream& ConservativeAttribute::show(std::ostream& os) const {
    switch (kind) {
    case 1:
        return os << "@CONSERVATIVE";
    case 2:
        return os << "@CONSERVATIVE_NO_SIL";
    case 3:
        return os << "@PROGRESSIVE";
    // Other kinds print nothing. A kind of 0 would also be passed over by get_prog, which takes 0
    // as no answer.
    default:
        return os;
    }
}

std::ostream& LabelAttribute::show(std::ostream& os) const {
    if (!event_printing) return os << "@label := " << label_text;
    // Quoted, so that a label holding a blank, a keyword or a number reads back as the
    // same label.
    write_score_string(os, label_text);
    return os;
}

// ---- optional attributes ----

namespace {

// On an event's line a word reads as a label, even inside parentheses: a tab is written
// without its keyword, as the brackets that read back as it.
void write_on_event_line(std::ostream& os, const TaggedValue& value) {
    const TabValue* tab = value.as<TabValue>();
    // Anything but a tab with contents is written as usual.
    if (!tab || !tab->val) {
        os << value;
        return;
    }
    os << "[";
    const char* separator = "";
    for (const Value& element : *tab->val) {
        os << separator;
        // Recursive, so that inner tabs lose their keyword too: a tab holding 1 and a tab of 2 and
        // 3 is written [1, [2, 3]].
        write_on_event_line(os, element);
        separator = ", ";
    }
    os << "]";
}

} // namespace

DicoAttribute::~DicoAttribute() {
    // Empty in a clone, which therefore releases nothing; the entries of both point to constants
    // obtained from these expressions.
    for (Expression* e : owned_values_)
        ARoot::release(this, e);
}

DicoAttribute* DicoAttribute::clone() const {
    auto* copy = new DicoAttribute;
    copy->entries = entries;
    return copy;
}

void DicoAttribute::push_attr(const std::string* name, Expression* value) {
    // Kept before any other test, so the value is released in the end even when the name is null,
    // the value is not constant or the name is already entered.
    if (value) owned_values_.push_back(value);
    if (!name) return;
    const TaggedValue* constant = value ? value->is_value() : nullptr;
    if (value && !constant)
        CORVALA_ERROR("optional attribute '%s' has a non constant value '%s'", name->c_str(),
                      value->ARoot::show().c_str());
    // emplace leaves an existing entry alone, even one without a value: after a non constant value
    // for a, a later a with the value 3 is ignored.
    entries.emplace(*name, constant);
}

OptionalAttributes* DicoAttribute::fill_dico_attr(OptionalAttributes* m) const {
    if (entries.empty()) return m;
    // The map is new but its values are not: they still belong to the attributes, so the map must
    // not be used after those are gone.
    if (!m) return new OptionalAttributes(entries);
    for (const auto& entry : entries)
        m->insert(entry);
    return m;
}

std::ostream& DicoAttribute::show(std::ostream& os) const {
    if (entries.empty()) return os;
    os << "@attr::";
    if (entries.size() > 1) os << "{ ";
    bool first = true;
    // The map is sorted, so entries come out by name and not in the order written. One entry
    // prints as "@attr::a :=  1", two as "@attr::{ a :=  1, b }".
    for (const auto& [name, value] : entries) {
        if (!first) os << ", ";
        first = false;
        if (alphasimple(name.c_str()))
            os << name;
        else
            os << '"' << name << '"';
        // A null value is an entry without a value, and its name stands alone.
        if (!value) continue;
        os << " :=  ";
        if (event_printing)
            write_on_event_line(os, *value);
        else
            os << *value;
    }
    if (entries.size() > 1) os << " }";
    return os;
}

TaggedValue* from_ident_list_to_tab(const std::list<std::string>* identifiers) {
    // A jump built on this null counts as no jump for get_jump, which a tab without elements would
    // not.
    if (!identifiers || identifiers->empty()) return nullptr;
    auto elements = std::make_shared<data_tab_t>();
    for (const std::string& id : *identifiers)
        elements->push_back(string_value(id));
    return new TabValue(std::move(elements));
}
