// The attributes of events and actions: one object per "@" annotation written after an
// event or in the head of an action, kept in a list in the order written.
//
// Nobody looks at the objects directly: the list is asked through the free lookups of
// AttributeLookups.h, each of which visits the list for the first attribute answering
// one virtual query. Every query of the base says "nothing on that matter"; each class
// answers only the queries of its own keyword.
//
// Ownership. An attribute owns what it holds (expressions, delays, lists of event
// expressions, actions), released with the root class's rule so that an object reachable
// twice during a final deallocation is deleted once. The clones that share what they were
// copied from (the event list of "@tight", the action of "@action" and "@abort", the
// expression of "@handling_tab", the values of optional attributes) own nothing of it and
// must not outlive the attribute they were cloned from.
#pragma once

#include "Base/ARoot.h"

#include <list>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

class Action;
class CorvDuration;
class Expression;
class TaggedValue;

// Its nodes come from the parts' pool: an action keeps its list as long as it keeps its
// attributes, and a list node from the heap took its slow road, as parts did.
using AttributeList = std::list<class Attribute*, node_pool::Allocator<class Attribute*>>;
using ExpressionList = std::list<Expression*>;
using OptionalAttributes = std::map<std::string, const TaggedValue*>;

class Attribute : public ARoot {
public:
    // While true, a label prints bare (an event prints its attributes this way). One flag
    // per thread: two instances printing at once must not change each other's listing.
    static thread_local bool event_printing;
    // Whether a listing is written on this thread: the attributes whose inspection form
    // does not read back write the form that does.
    static bool listing_forms();

    using ARoot::show;
    ~Attribute() override = default;
    virtual Attribute* clone() const = 0;

    virtual int local() const { return 2; }
    virtual int sync() const { return 4; }
    virtual bool hook() const { return false; }
    virtual bool nosync() const { return false; }
    virtual bool pizz() const { return false; }
    virtual bool Staccato() const { return false; }
    virtual bool fermata() const { return false; }
    virtual bool noRec() const { return false; }
    virtual bool recIfAlive() const { return false; }
    virtual bool immediate() const { return false; }
    virtual bool exclusive() const { return false; }
    virtual bool persistent() const { return false; }
    virtual bool mute() const { return false; }
    virtual bool solo() const { return false; }
    virtual bool static_scope() const { return false; }
    virtual std::string bsym() const { return {}; }
    virtual std::string label() const { return {}; }
    virtual bool get_override() const { return false; }
    virtual Expression* jump() const { return nullptr; }
    virtual Expression* cond() const { return nullptr; }
    virtual Action* action() const { return nullptr; }
    virtual Action* at_kill() const { return nullptr; }
    virtual Expression* tempo() const { return nullptr; }
    virtual Expression* beta() const { return nullptr; }
    virtual CorvDuration* grain() const { return nullptr; }
    virtual const std::string* get_label() const { return nullptr; }
    virtual const Expression* get_anchor() const { return nullptr; }
    virtual Expression* osc_handling_tab() const { return nullptr; }
    virtual bool osc_handling_int64() const { return false; }
    virtual bool osc_handling_double() const { return false; }
    virtual CorvDuration* latency() const { return nullptr; }
    virtual CorvDuration* refractory() const { return nullptr; }
    virtual const Attribute* get_locality() const { return nullptr; }
    virtual const Attribute* get_tight() const { return nullptr; }
    virtual const Attribute* get_loose() const { return nullptr; }
    virtual const Attribute* get_corv() const { return nullptr; }
    virtual const Attribute* get_post() const { return nullptr; }
    virtual int kind_prog() const { return 0; }
    virtual int kind_catch_up() const { return 0; }
    virtual const ExpressionList* tight_l() const { return nullptr; }
    virtual const ExpressionList* loose_l() const { return nullptr; }
    virtual const ExpressionList* corv_l() const { return nullptr; }
    virtual const ExpressionList* post_l() const { return nullptr; }
    virtual Expression* get_position() const { return nullptr; }
    virtual Expression* logic_target() const { return nullptr; }
    virtual Expression* phase_target() const { return nullptr; }
    virtual Expression* period_target() const { return nullptr; }
    virtual Expression* get_sync_expr() const { return nullptr; }
    virtual Expression* get_tempo_max() const { return nullptr; }
    virtual Expression* get_tempo_min() const { return nullptr; }
    virtual Expression* get_temporal_scope() const { return nullptr; }
    virtual Expression* expr_static_target() const { return nullptr; }
    virtual CorvDuration* duration_target() const { return nullptr; }
    virtual const ExpressionList* events_list_tempo() const { return nullptr; }
    virtual const ExpressionList* events_list_target() const { return nullptr; }
    // Adds the attribute's optional entries to m (a new map when m is null and there is
    // something to add; the caller owns it) and answers the map.
    virtual OptionalAttributes* fill_dico_attr(OptionalAttributes* m) const { return m; }
    virtual void push_attr(const std::string*, Expression*) {}

protected:
    Attribute() = default;
    Attribute(const Attribute&) = default;
};

// The list of an action or event written without attributes. Most of a score's lines carry
// none, and a list of their own cost a block each, yet a written empty list lists as a blank
// where a null one (what the tree makes for itself) lists as nothing. So every such line
// holds this one list: it is never changed and never freed, so it is shared harmlessly by
// every thread. Code that adds to a list it did not make first takes `writable_attributes`.
AttributeList* shared_empty_attributes();
inline bool is_shared_empty(const AttributeList* l) {
    return l && l == shared_empty_attributes();
}
// The list itself, or a new empty one in place of null or the shared list.
AttributeList* writable_attributes(AttributeList* l);
// Frees the attributes with the release rule (on behalf of `owner`), then the list; null and
// the shared empty list are left alone.
void release_attribute_list(const ARoot* owner, AttributeList* l);
// Frees the list only (its attributes went elsewhere); the shared empty list is left alone.
void delete_attribute_list(AttributeList* l);

// A clone of each expression of the list, in order; null stays null.
ExpressionList* clone_expression_list(const ExpressionList* l);
// Releases the expressions of the list and the list.
void release_expression_list(ExpressionList* l);

// ---- "@local" (0) and "@global" (1) ----
class LocalAttribute final : public Attribute {
public:
    explicit LocalAttribute(int kind) : kind(kind) {}
    std::ostream& show(std::ostream& os) const override;
    LocalAttribute* clone() const override { return new LocalAttribute(kind); }
    int local() const override { return kind; }
    const Attribute* get_locality() const override { return this; }
    int kind;
};

// ---- the synchronisation kinds "@tight" 0, "@loose" 1, "@corv" 2, "@post" 3 ----
// Each may carry a list of events (null when none was written).
class SyncAttribute : public Attribute {
public:
    ~SyncAttribute() override;
    int sync() const override { return kind; }
    const int kind;
    ExpressionList* events;

protected:
    SyncAttribute(int kind, ExpressionList* events, bool owns_events = true)
        : kind(kind), events(events), owns_events_(owns_events) {}
    // `word`, then in a listing the event list that reads back after it.
    std::ostream& show_sync(std::ostream& os, const char* word) const;

private:
    bool owns_events_;
};

class TightAttribute final : public SyncAttribute {
public:
    explicit TightAttribute(ExpressionList* events = nullptr) : SyncAttribute(0, events) {}
    std::ostream& show(std::ostream& os) const override { return show_sync(os, "@Tight"); }
    // The clone shares the event list.
    TightAttribute* clone() const override;
    const ExpressionList* tight_l() const override { return events; }
    const Attribute* get_tight() const override { return this; }

private:
    TightAttribute(ExpressionList* events, bool owns) : SyncAttribute(0, events, owns) {}
};

class LooseAttribute final : public SyncAttribute {
public:
    explicit LooseAttribute(ExpressionList* events = nullptr) : SyncAttribute(1, events) {}
    std::ostream& show(std::ostream& os) const override { return show_sync(os, "@Loose"); }
    LooseAttribute* clone() const override;
    const ExpressionList* loose_l() const override { return events; }
    const Attribute* get_loose() const override { return this; }
};

class CorvAttribute final : public SyncAttribute {
public:
    explicit CorvAttribute(ExpressionList* events = nullptr) : SyncAttribute(2, events) {}
    std::ostream& show(std::ostream& os) const override { return show_sync(os, "@Corv"); }
    CorvAttribute* clone() const override;
    const ExpressionList* corv_l() const override { return events; }
    const Attribute* get_corv() const override { return this; }
};

class PostAttribute final : public SyncAttribute {
public:
    explicit PostAttribute(ExpressionList* events = nullptr) : SyncAttribute(3, events) {}
    std::ostream& show(std::ostream& os) const override { return show_sync(os, "@Post"); }
    PostAttribute* clone() const override;
    const ExpressionList* post_l() const override { return events; }
    const Attribute* get_post() const override { return this; }
};

// ---- attributes holding one expression ----
class ExpressionAttribute : public Attribute {
public:
    ~ExpressionAttribute() override;
    Expression* expression;

protected:
    explicit ExpressionAttribute(Expression* e) : expression(e) {}
    // A clone of the held expression, or null.
    Expression* cloned_expression() const;
};

class TempoAttribute final : public ExpressionAttribute {
public:
    explicit TempoAttribute(Expression* e) : ExpressionAttribute(e) {}
    std::ostream& show(std::ostream& os) const override;
    TempoAttribute* clone() const override { return new TempoAttribute(cloned_expression()); }
    Expression* tempo() const override { return expression; }
};

class SyncVarAttribute final : public ExpressionAttribute {
public:
    explicit SyncVarAttribute(Expression* e) : ExpressionAttribute(e) {}
    std::ostream& show(std::ostream& os) const override;
    SyncVarAttribute* clone() const override { return new SyncVarAttribute(cloned_expression()); }
    Expression* get_sync_expr() const override { return expression; }
};

class TempoMinAttribute final : public ExpressionAttribute {
public:
    explicit TempoMinAttribute(Expression* e) : ExpressionAttribute(e) {}
    std::ostream& show(std::ostream& os) const override;
    TempoMinAttribute* clone() const override { return new TempoMinAttribute(cloned_expression()); }
    Expression* get_tempo_min() const override { return expression; }
};

class TempoMaxAttribute final : public ExpressionAttribute {
public:
    explicit TempoMaxAttribute(Expression* e) : ExpressionAttribute(e) {}
    std::ostream& show(std::ostream& os) const override;
    TempoMaxAttribute* clone() const override { return new TempoMaxAttribute(cloned_expression()); }
    Expression* get_tempo_max() const override { return expression; }
};

// "@coef"
class BetaAttribute final : public ExpressionAttribute {
public:
    explicit BetaAttribute(Expression* e) : ExpressionAttribute(e) {}
    std::ostream& show(std::ostream& os) const override;
    BetaAttribute* clone() const override { return new BetaAttribute(cloned_expression()); }
    Expression* beta() const override { return expression; }
};

// "@jump": a tab of labels (from_ident_list_to_tab) or a variable.
class JumpAttribute final : public ExpressionAttribute {
public:
    explicit JumpAttribute(Expression* targets) : ExpressionAttribute(targets) {}
    std::ostream& show(std::ostream& os) const override;
    JumpAttribute* clone() const override { return new JumpAttribute(cloned_expression()); }
    Expression* jump() const override { return expression; }
};

// "@guard"
class CondAttribute final : public ExpressionAttribute {
public:
    explicit CondAttribute(Expression* e) : ExpressionAttribute(e) {}
    std::ostream& show(std::ostream& os) const override;
    CondAttribute* clone() const override { return new CondAttribute(cloned_expression()); }
    Expression* cond() const override { return expression; }
};

class TemporalScopeAttribute final : public ExpressionAttribute {
public:
    explicit TemporalScopeAttribute(Expression* e) : ExpressionAttribute(e) {}
    std::ostream& show(std::ostream& os) const override;
    TemporalScopeAttribute* clone() const override {
        return new TemporalScopeAttribute(cloned_expression());
    }
    Expression* get_temporal_scope() const override { return expression; }
};

class PositionAttribute final : public ExpressionAttribute {
public:
    explicit PositionAttribute(Expression* e) : ExpressionAttribute(e) {}
    std::ostream& show(std::ostream& os) const override;
    PositionAttribute* clone() const override { return new PositionAttribute(cloned_expression()); }
    Expression* get_position() const override { return expression; }
};

// "@handling_tab"; the clone shares the expression.
class OscHandlingTabAttribute final : public Attribute {
public:
    explicit OscHandlingTabAttribute(Expression* e) : expression(e) {}
    ~OscHandlingTabAttribute() override;
    std::ostream& show(std::ostream& os) const override;
    OscHandlingTabAttribute* clone() const override;
    Expression* osc_handling_tab() const override { return expression; }
    Expression* expression;

private:
    OscHandlingTabAttribute(Expression* e, bool owns) : expression(e), owns_(owns) {}
    bool owns_ = true;
};

// ---- "@tempo" with an event list ----
class EventsTempo final : public Attribute {
public:
    explicit EventsTempo(ExpressionList* events) : events(events) {}
    ~EventsTempo() override;
    std::ostream& show(std::ostream& os) const override;
    EventsTempo* clone() const override { return new EventsTempo(clone_expression_list(events)); }
    const ExpressionList* events_list_tempo() const override { return events; }
    ExpressionList* events;
};

// ---- attributes holding one delay ----
class LatencyAttribute final : public Attribute {
public:
    explicit LatencyAttribute(CorvDuration* delay) : delay(delay) {}
    ~LatencyAttribute() override;
    std::ostream& show(std::ostream& os) const override;
    LatencyAttribute* clone() const override;
    CorvDuration* latency() const override { return delay; }
    CorvDuration* delay;
};

class GrainAttribute final : public Attribute {
public:
    explicit GrainAttribute(CorvDuration* delay) : delay(delay) {}
    ~GrainAttribute() override;
    std::ostream& show(std::ostream& os) const override;
    GrainAttribute* clone() const override;
    CorvDuration* grain() const override { return delay; }
    CorvDuration* delay;
};

// ---- "@target" in its five forms; the form written sets one or two fields ----
class TargetAttribute final : public Attribute {
public:
    TargetAttribute(ExpressionList* events, Expression* static_expression, CorvDuration* duration,
                    Expression* logic, Expression* phase, Expression* period)
        : events(events), static_expression(static_expression), duration(duration), logic(logic),
          phase(phase), period(period) {}
    ~TargetAttribute() override;
    std::ostream& show(std::ostream& os) const override;
    TargetAttribute* clone() const override;
    const ExpressionList* events_list_target() const override { return events; }
    Expression* expr_static_target() const override { return static_expression; }
    CorvDuration* duration_target() const override { return duration; }
    Expression* logic_target() const override { return logic; }
    Expression* phase_target() const override { return phase; }
    Expression* period_target() const override { return period; }

    ExpressionList* events;
    Expression* static_expression;
    CorvDuration* duration;
    Expression* logic;
    Expression* phase;
    Expression* period;
};

// ---- "symb" ----
class BsymAttribute final : public Attribute {
public:
    explicit BsymAttribute(std::string symbol) : symbol(std::move(symbol)) {}
    std::ostream& show(std::ostream& os) const override {
        return os << (listing_forms() ? "symb := " : "Bsym := ") << symbol;
    }
    BsymAttribute* clone() const override { return new BsymAttribute(symbol); }
    std::string bsym() const override { return symbol; }
    std::string symbol;
};

// ---- "@action" and "@abort": the clone shares the action ----
class ActionHoldingAttribute : public Attribute {
public:
    ~ActionHoldingAttribute() override;
    Action* held;

protected:
    ActionHoldingAttribute(Action* a, bool owns) : held(a), owns_(owns) {}
    // Printed with the first text when the action stands for two actions or more.
    std::ostream& show_action(std::ostream& os, const char* block_text,
                              const char* single_text) const;

private:
    bool owns_;
};

class ActionAttribute final : public ActionHoldingAttribute {
public:
    explicit ActionAttribute(Action* a) : ActionHoldingAttribute(a, true) {}
    std::ostream& show(std::ostream& os) const override {
        return show_action(os, "@Action := {", "@Action :=");
    }
    ActionAttribute* clone() const override { return new ActionAttribute(held, false); }
    Action* action() const override { return held; }

private:
    ActionAttribute(Action* a, bool owns) : ActionHoldingAttribute(a, owns) {}
};

class AtKillAttribute final : public ActionHoldingAttribute {
public:
    explicit AtKillAttribute(Action* a) : ActionHoldingAttribute(a, true) {}
    std::ostream& show(std::ostream& os) const override {
        return show_action(os, "@Kill := {", "@Kill :=");
    }
    AtKillAttribute* clone() const override { return new AtKillAttribute(held, false); }
    Action* at_kill() const override { return held; }

private:
    AtKillAttribute(Action* a, bool owns) : ActionHoldingAttribute(a, owns) {}
};

// ---- "@conservative" 1, "@conservative_no_sil" 2, "@progressive" 3 ----
class ConservativeAttribute final : public Attribute {
public:
    explicit ConservativeAttribute(int kind) : kind(kind) {}
    std::ostream& show(std::ostream& os) const override;
    ConservativeAttribute* clone() const override { return new ConservativeAttribute(kind); }
    int kind_prog() const override { return kind; }
    int kind;
};

// ---- "@linear_catch_up" (1) ----
class Catch_up_Attribute final : public Attribute {
public:
    explicit Catch_up_Attribute(int kind) : kind(kind) {}
    std::ostream& show(std::ostream& os) const override {
        return listing_forms() && kind == 1 ? os << "@linear_catch_up" : os << kind;
    }
    Catch_up_Attribute* clone() const override { return new Catch_up_Attribute(kind); }
    int kind_catch_up() const override { return kind; }
    int kind;
};

// ---- "@label", "@name", and the label written after an event ----
// `position` is -1, or the position in beats when the grammar carries a position in it.
class LabelAttribute final : public Attribute {
public:
    explicit LabelAttribute(std::string label, float position = -1.0f)
        : label_text(std::move(label)), position(position) {}
    std::ostream& show(std::ostream& os) const override;
    LabelAttribute* clone() const override { return new LabelAttribute(label_text, position); }
    std::string label() const override { return label_text; }
    const std::string* get_label() const override { return &label_text; }
    std::string label_text;
    float position;
};

// ---- attributes without fields ----
#define CORVALA_FLAG_ATTRIBUTE(Class, query, text)                                                 \
    class Class final : public Attribute {                                                         \
    public:                                                                                        \
        std::ostream& show(std::ostream& os) const override { return os << text; }                 \
        Class* clone() const override { return new Class; }                                        \
        bool query() const override { return true; }                                               \
    }
// `listed` is the word a listing writes: the shown one does not read back.
#define CORVALA_LISTED_FLAG_ATTRIBUTE(Class, query, text, listed)                                  \
    class Class final : public Attribute {                                                         \
    public:                                                                                        \
        std::ostream& show(std::ostream& os) const override {                                      \
            return os << (listing_forms() ? listed : text);                                        \
        }                                                                                          \
        Class* clone() const override { return new Class; }                                        \
        bool query() const override { return true; }                                               \
    }
CORVALA_FLAG_ATTRIBUTE(HookAttribute, hook, "@Hook");
CORVALA_FLAG_ATTRIBUTE(NosyncAttribute, nosync, "@nosync");
CORVALA_FLAG_ATTRIBUTE(PizzAttribute, pizz, "@Pizz");
CORVALA_FLAG_ATTRIBUTE(StaccatoAttribute, Staccato, "@Staccato");
CORVALA_FLAG_ATTRIBUTE(FermataAttribute, fermata, "@Fermata");
CORVALA_FLAG_ATTRIBUTE(NoRecAttribute, noRec, "@NoRec");
CORVALA_FLAG_ATTRIBUTE(RecIfAliveAttribute, recIfAlive, "@rec_if_alive");
CORVALA_FLAG_ATTRIBUTE(ImmediateAttribute, immediate, "@Immediate");
CORVALA_FLAG_ATTRIBUTE(ExclusiveAttribute, exclusive, "@Exclusive");
CORVALA_FLAG_ATTRIBUTE(PersistentAttribute, persistent, "@persistent");
CORVALA_LISTED_FLAG_ATTRIBUTE(OscHandlingInt64Attribute, osc_handling_int64, "@osc_handling_int64",
                              "@handling_int64");
CORVALA_LISTED_FLAG_ATTRIBUTE(OscHandlingDoubleAttribute, osc_handling_double,
                              "@osc_handling_double", "@handling_double");
CORVALA_FLAG_ATTRIBUTE(MuteAttribute, mute, "@MUTE");
CORVALA_FLAG_ATTRIBUTE(SoloAttribute, solo, "@SOLO");
CORVALA_FLAG_ATTRIBUTE(StaticScopeAttribute, static_scope, "@StaticScope");
CORVALA_FLAG_ATTRIBUTE(OverrideAttribute, get_override, "@override");
#undef CORVALA_FLAG_ATTRIBUTE
#undef CORVALA_LISTED_FLAG_ATTRIBUTE

// ---- the optional attributes of an event: names with an optional constant value ----
// The attribute keeps the value expressions it is given; a clone shares their values.
class DicoAttribute final : public Attribute {
public:
    DicoAttribute() = default;
    DicoAttribute(const std::string* name, Expression* value) { push_attr(name, value); }
    ~DicoAttribute() override;
    std::ostream& show(std::ostream& os) const override;
    DicoAttribute* clone() const override;
    OptionalAttributes* fill_dico_attr(OptionalAttributes* m) const override;
    // A value that is not a constant is reported and entered as no value. The first entry
    // of a name wins.
    void push_attr(const std::string* name, Expression* value) override;

    OptionalAttributes entries;

private:
    std::vector<Expression*> owned_values_;
};

// A new tab of the identifiers as strings, in order (the caller owns it); null for a
// null or empty list.
TaggedValue* from_ident_list_to_tab(const std::list<std::string>* identifiers);
