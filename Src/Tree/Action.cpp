/*
 * Common behaviour of the actions of a score: construction and labels, firing, the passes over the
 * action tree, delays and dates, and printing. An action may carry a continuation, written ==> or
 * +=>, and the passes hand their work on to it. Parents must be treated before their children,
 * because set_env and compute_and_propage copy strategy, locality, mute and position down from the
 * parent. Dates given in the score become plain delays in resolve_date_delay, which needs the
 * origin stored by compute_origin. Printing shares one global indentation, `tab`, which each
 * function must leave as it found it.
 */
#include "Tree/Action.h"

#include "Base/Error.h"
#include "Base/Tabulation.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Values/Values.h"
#include "Tree/Actions/Group.h"
#include "Tree/AttributeLookups.h"
#include "Tree/Date.h"
#include "Tree/KeywordQuery.h"
#include "Tree/Score.h"
#include "Tree/Track.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace {

// The name of an action written without one: its label, else a generated name.
ActionName unwritten_name(const AttributeList* attributes) {
    // An empty label counts as no label, so the action does not end up with an empty name.
    if (attributes && !attributes->empty())
        if (const std::string* l = get_label(attributes); l && !l->empty()) return ActionName(*l);
    return ActionName::generated("Action");
}

} // namespace

// Takes over `d`, which is copied into `delay` and deleted, and keeps `attrs` by pointer until the
// destructor releases the list. Either may be null.
Action::Action(corvala_core* core, ActionName given_name, const CorvDuration* d,
               AttributeList* attrs, const yy::location& loc)
    : Action(core, std::move(given_name), !given_name.empty(), d, attrs, loc) {}

// The name comes by rvalue reference, so the std::move in the public constructor is only a cast
// and the empty() test beside it still sees the full name, in whatever order the arguments are
// evaluated. With a by-value parameter the name could be emptied before it is tested.
Action::Action(corvala_core* core, ActionName&& given_name, bool given, const CorvDuration* d,
               AttributeList* attrs, const yy::location& loc)
    : core(core), location(loc), name(given ? std::move(given_name) : unwritten_name(attrs)),
      attributes(attrs) {
    // Most actions of a score are written without attributes: every lookup would answer
    // its default, and the strategy none, after a call each.
    const bool attributed = attrs && !attrs->empty();
    if (attributed) {
        cond = get_cond(attrs);
        locality = static_cast<Locality>(get_locality(attrs));
        mute = get_mute(attrs);
        solo = get_solo(attrs);
        immediate = get_immediate(attrs);
    }
    if (d) delay = *d;
    score = score_from(core);
    position.score = score;
    delete d;
    check_delay();
    // A score file is read while the object has no score: its labels go to the score
    // being read, or they would never be found. A generated name is never a label, and a
    // label taken from the attributes is not registered here.
    if (Score* labels = score ? score : core_score_being_read(core)) {
        if (given && !name.pending()) labels->register_label(name.str(), this);
    } else if (verbose(core) > 3) {
        post_on_reporting_objectf("Skip label registering for '%s'", given ? name.c_str() : "");
    }
    if (cond) cond->set_ambiant_action(this);
    delay.set_ambiant_action(this);
    if (attributed) strategy = ActionSync::make_held(attributes);
}

// Leaves core, score and attributes at their defaults and registers no label, so methods that can
// run on such an action must allow for a null core.
Action::Action(ActionName name, const yy::location& location)
    : location(location), name(std::move(name)) {}

Action::~Action() {
    // Comes before the test for a marked copy, so a copy that is known to a score as a label is
    // forgotten too; otherwise the score would keep a pointer to a dead action.
    if (Score* labels = labelled_in()) labels->forget_label(this);
    // A marked copy lets go of its continuations without destroying them and leaves the attribute
    // list alone. Destroying them here as well would free them twice.
    if (is_marked_copy()) {
        (void)fby_continuation.release();
        (void)ended_by_continuation.release();
        return;
    }
    release_attribute_list(this, attributes);
}

// Few actions need these fields, so they sit in a side record that is made on first use.
Action::Rare& Action::rare() {
    if (!rare_) rare_ = std::make_unique<Rare>();
    return *rare_;
}

void Action::set_date_delay(std::unique_ptr<CorvDuration> d) {
    // Clearing a value that was never set must not create the side record; a null is stored only
    // when the record exists already. The two setters below do the same.
    if (d || rare_) rare().date_delay = std::move(d);
}

std::unique_ptr<CorvDuration> Action::take_date_delay() {
    return rare_ ? std::move(rare_->date_delay) : nullptr;
}

void Action::set_from_proc(ProcDefinition* p) {
    if (p || rare_) rare().from_proc = p;
}

void Action::set_labelled_in(Score* s) {
    if (s || rare_) rare().labelled_in = s;
}

const std::string& Action::trace_text() const {
    // One shared empty string, so that a reference can be returned when there is no side record.
    static const std::string none;
    return rare_ ? rare_->trace_text : none;
}

std::string& Action::trace_text_to_fill() {
    return rare().trace_text;
}

void Action::check_delay() {
    // Every action of a load passes here, nearly all with finite delays.
    CorvDuration* written_date = date_delay();
    if (std::isfinite(delay.number) && (!written_date || std::isfinite(written_date->number)))
        return;
    // A delay given by an expression is left alone. A bad constant is reported and becomes 0, so
    // an infinite delay fires at once instead of spoiling later sums of delays.
    for (CorvDuration* d : {&delay, written_date}) {
        if (!d || d->expression || std::isfinite(d->number)) continue;
        error_location(std::isnan(d->number) ? "Bad delay (NaN)" : "Bad delay (infinite)");
        d->number = 0.0;
    }
}

// The base action has no effect of its own, so firing it goes straight on to what follows.
unsigned long Action::Fire(double position, double late, duration_type unit) {
    return Fire_continuation(position, late, unit);
}

// A local action started after its date has lost its moment; a global one catches up.
unsigned long Action::Fire_late(double position, double late, duration_type unit) {
    if (locality == LOCAL) return 0;
    return Fire(position, late, unit);
}

unsigned long Action::Fire_continuation(double position, double late, duration_type unit) {
    // With both links set, ==> is the one fired, the same choice that continuation() makes. The
    // result is that of the action fired, or 0 when nothing follows.
    if (fby_continuation) return fby_continuation->Fire(position, late, unit);
    if (ended_by_continuation) return ended_by_continuation->Fire(position, late, unit);
    return 0;
}

bool Action::guard_holds() const {
    // No guard means yes. A guard is evaluated again at each call, so the answer may change
    // between two calls.
    return !cond || cond->eval()->get_bool();
}

// ---- names ----

std::string make_label(const std::string* name, const AttributeList* attributes,
                       const std::string& base) {
    if (name && !name->empty()) return *name;
    if (const std::string* l = get_label(attributes); l && !l->empty()) return *l;
    return anonymous_name(base, false);
}

ActionName make_action_name(const std::string* name, const AttributeList* attributes,
                            const char* base) {
    // The same order as make_label: written name, then label attribute, then generated name. The
    // last is an ActionName whose pending() state lets the constructor keep it out of the score's
    // labels.
    if (name && !name->empty()) return ActionName(*name);
    if (const std::string* l = get_label(attributes); l && !l->empty()) return ActionName(*l);
    return ActionName::generated(base);
}

ActionName make_action_name(const std::string* name, const AttributeList* attributes,
                            std::string base) {
    if (name && !name->empty()) return ActionName(*name);
    if (const std::string* l = get_label(attributes); l && !l->empty()) return ActionName(*l);
    return ActionName::generated(std::move(base));
}

const std::string* make_label_ptr(const std::string* name, const AttributeList* attributes,
                                  const std::string& base) {
    // Per thread: two instances may load scores at once.
    static thread_local std::string text;
    // The next call on the same thread overwrites the text, so the caller must copy it or be done
    // with it before then.
    text = make_label(name, attributes, base);
    return &text;
}

std::string message_name(const Expression* receiver) {
    if (!receiver) return "_msg";
    // A constant made of simple characters gives a readable name, foo becoming foo_msg. Any other
    // receiver is named after its printed form.
    if (const TaggedValue* v = receiver->is_value()) {
        std::string text = v->get_ustring();
        if (!text.empty() && alphasimple(text.c_str())) return text + "_msg";
    }
    std::ostringstream os;
    os << *receiver << "_msg";
    return os.str();
}

corvala_core* corvala_from(const Action* a) {
    return a ? a->core : nullptr;
}

std::string Action::extended_label() const {
    // An empty label is returned as it is here, while make_label would pass over it.
    if (const std::string* l = get_label(attributes)) return *l;
    return name;
}

void Action::specify_undef_locality(Locality l) {
    if (locality == UNDEFINED_LOCALITY) locality = l;
}

// The global function has the same name, so the call needs its :: prefix; a plain call would find
// only this member.
void Action::error_location(const char* message) const {
    ::error_location(message, location);
}

short Action::verbosity() const {
    return verbose(core);
}

// Takes over the list: its actions are released first, then the list itself, and the caller's
// pointer is dead afterwards.
void release_action_list(ActionList* l) {
    if (!l) return;
    for (Action* a : *l)
        ARoot::release(nullptr, a);
    delete l;
}

// ---- walks ----

Action* Action::continuation() const {
    if (fby_continuation) return fby_continuation.get();
    return ended_by_continuation.get();
}

void Action::get_variables(VarSet& vars, NameSet& names) const {
    // The set receives the address of the name, not a copy, so it must not outlive the action.
    names.insert(&name.str());
    if (Action* c = continuation()) c->get_variables(vars, names);
}

void Action::get_variables(VarSet& vars) const {
    NameSet names;
    get_variables(vars, names);
}

int Action::countActions() const {
    Action* c = continuation();
    return 1 + (c ? c->countActions() : 0);
}

void Action::set_parent(Bloc* b) {
    parent = b;
    // A continuation belongs to the same parent as the action it follows, so it inherits the same
    // attributes.
    if (Action* c = continuation()) c->set_parent(b);
}

void Action::manage_attribute() {
    // reinterpret_cast does not adjust the pointer: this relies on the Action part lying at the
    // very start of a Bloc. The same holds for the other casts of `parent`.
    Action* p = reinterpret_cast<Action*>(parent);
    if (!p) return;
    // Copying the reference is a call even when it holds nothing, and most parents hold none.
    if (!strategy && p->strategy) strategy = p->strategy;
    // Can only be switched on from above: a child of an untraced parent cannot ask for tracing
    // again.
    if (!no_trace) no_trace = p->no_trace;
    specify_undef_locality(p->locality);
}

void Action::set_env(Environment* env, const std::list<std::string>& names, int level) {
    // A strategy taken over from the parent is bound with the parent's names, not these.
    const Action* p = reinterpret_cast<const Action*>(parent);
    if (strategy && !(p && p->strategy == strategy)) strategy->set_env(env, names, level);
    // Must follow the binding above. At that point `strategy` is still the action's own or empty;
    // one inherited here is the parent's, and the comparison keeps later calls from binding it
    // again with other names.
    if (level < 0) manage_attribute();
    if (cond) cond->set_env(env, names, level);
    delay.set_env(env, names, level);
    // Both links are bound, not just the one that continuation() would pick.
    if (fby_continuation) fby_continuation->set_env(env, names, level);
    if (ended_by_continuation) ended_by_continuation->set_env(env, names, level);
}

void Action::finalize_env() {
    Environment* globals = core_global_frame(core);
    if (!globals) return;
    // The level of the global pass: each action of the tree also takes from its parent
    // the strategy, the in-curve flag and the locality it has no value of its own for.
    set_env(globals, {}, -666);
}

void Action::adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                              const std::vector<std::string>& names) const {
    const Action* p = reinterpret_cast<const Action*>(parent);
    // A strategy shared with the parent is left to the parent, or it would be adjusted once more
    // for each child holding it.
    if (strategy && !(p && p->strategy == strategy)) strategy->adjust_parameter(f, params, names);
    if (Action* c = continuation()) c->adjust_parameter(f, params, names);
}

// Only stored here; resolve_date_delay walks it backwards, so it must be set before that call.
void Action::compute_origin(const Origin& o) {
    origin = o;
}

void Action::compute_and_propage(const std::bitset<32>& t, Score* s) {
    if (Action* p = reinterpret_cast<Action*>(parent)) {
        if (p->position.is_registered()) position.init(p->position, false);
        // Under a parent, solo overrides both the action's own mute and the parent's. Without
        // solo, mute only spreads downwards: a child of a muted parent is muted, whatever it says
        // itself.
        if (solo)
            mute = false;
        else if (!mute)
            mute = p->mute;
    } else {
        position.init(s);
    }
    // The inherited tracks must be assigned first, because set_track only adds bits and the
    // assignment would wipe them out.
    tracks = t;
    TrackDefinition::set_track(this);
    if (cond) cond->compute_and_propage(t, s);
    delay.compute_and_propage(t, s);
    // The continuation gets the tracks handed down, not those this action gained by its own name,
    // and is matched on its own names.
    if (Action* c = continuation()) c->compute_and_propage(t, s);
}

void Action::compute_and_propage(ActionList* actions, Score* s) {
    if (!actions) return;
    // Actions at the top start with no track at all; null entries are skipped.
    for (Action* a : *actions)
        if (a) a->compute_and_propage(std::bitset<32>(), s);
}

void Action::compute_and_propage(Score* s) {
    compute_and_propage(std::bitset<32>(), s);
}

// ---- delays and dates ----

void Action::resolve_date_delay() {
    if (!has_date_delay()) return;
    // Works on a copy, so the written date stays and the delay can be computed again after a
    // change. A date of 5 after actions with delays 1 and 1.5 gives 5 - 1 - 1.5 = 2.5. The delays
    // of the previous actions must therefore be settled first.
    CorvDuration d(*date_delay());
    for (const Action* p = origin.previous(); p; p = p->origin.previous())
        d -= p->delay;
    delay = d;
    child_steps_changed();
    // The value of an expression is not known yet, so only constants are tested. A date of 2 after
    // delays adding up to 3 gives -1: it is kept, with a warning.
    if (!delay.expression && delay.number < 0) {
        if (core)
            report_warningf_at_site(__FILE__, __LINE__, __PRETTY_FUNCTION__,
                                    "Date delay is negative (%f)", delay.number);
        else
            post_on_reporting_objectf("Date delay is negative (%f)", delay.number);
        post_location("action will be fired late", location);
    }
}

void Action::add_delay(const CorvDuration& d) {
    // Units are never converted here; a mismatch is reported and the delay stays as it was.
    if (d.unit != delay.unit) {
        error_location("Tight with absolute and relative delays impossible!");
        return;
    }
    // With a written date the date itself is moved. An amount added to `delay` would be lost the
    // next time resolve_date_delay computes it from the date.
    if (CorvDuration* written_date = date_delay())
        written_date->incr_delay(d);
    else
        delay.incr_delay(d);
    child_steps_changed();
}

bool Action::has_statically_zero_delay() const {
    const CorvDuration* written_date = date_delay();
    return written_date ? written_date->is_statically_less_than_epsilon()
                        : delay.is_statically_less_than_epsilon();
}

// Overwrites the object that `date` points to, so the pointer itself stays the same. It is const
// because the queries below build the date on demand, and hence the const_cast.
void Action::resolve_date() const {
    *const_cast<Action*>(this)->date = Date(*this);
}

void Action::collect_date(DateCollection& dates) const {
    date->resolve();
    dates.push_back(this);
}

double Action::beatpos_in_score() const {
    // State 0 is taken as a date not built yet, so the first question builds it and later ones
    // reuse it.
    if (date->state == 0) resolve_date();
    date->resolve();
    return date->beat;
}

bool Action::date_is_static() const {
    if (date->state == 0) resolve_date();
    return date->is_static();
}

bool Action::is_in_track(unsigned long index) const {
    // The bound is tested first because bitset::test throws for a position past the last bit.
    return index <= 31 && tracks.test(index);
}

bool Action::is_in_track(const std::bitset<32>& set) const {
    return (tracks & set).any();
}

bool Action::is_in_track(const std::string& track) const {
    return is_in_track(track.c_str());
}

bool Action::is_in_track(const char* track) const {
    const unsigned long index = TrackDefinition::string2index(core, track);
    // An index of max_tracks or more answers no, without reaching test().
    return index < TrackDefinition::max_tracks && tracks.test(index);
}

TrackDefinition* Action::first_track() const {
    // On several tracks, the one with the lowest index is returned; on none, null.
    for (unsigned long i = 0; i < TrackDefinition::max_tracks; ++i)
        if (tracks.test(i)) return TrackDefinition::index2track(core, i);
    return nullptr;
}

// ---- continuations ----

Action* Action::last_continuation() {
    Action* a = this;
    // Stops at an action that has neither link.
    while (Action* c = a->continuation())
        a = c;
    return a;
}

namespace {

ActionList* attach_list(ActionList* before, ActionList* after, const yy::location& where,
                        bool followed_by) {
    // In every path `after` is used up, by release or by becoming the continuation, while `before`
    // goes back to the caller unchanged in ownership.
    if (!before || before->empty()) {
        minimal_corvala_error_message(followed_by
                                          ? "Cannot use '==>' operator with no previous action!"
                                          : "Cannot use '+=>' operator with no previous action!");
        error_location("incorrect use of combination operator", where);
        release_action_list(after);
        return before;
    }
    if (!after || after->empty()) {
        minimal_corvala_error_message(followed_by ? "empty group cannot be a continuation (==>)"
                                                  : "empty group cannot be a continuation (+=>)");
        error_location(followed_by ? "incorrect use of combination operator "
                                   : "incorrect use of combination operator",
                       where);
        // The list is null or empty here, so there are no actions to release, and deleting null is
        // harmless.
        delete after;
        return before;
    }
    corvala_core* core = after->front() ? after->front()->core : nullptr;
    Action* c = Action::make_action_from_actionlist(
        core,
        anonymous_name(followed_by ? "_followed_by_continuation" : "_ended_by_continuation", false),
        nullptr, nullptr, after, where, true);
    // Attaching at the end of the chain makes a ==> b ==> c put c after b, not in place of it.
    // That end has neither link set, so reset() destroys nothing.
    Action* end = before->back()->last_continuation();
    (followed_by ? end->fby_continuation : end->ended_by_continuation).reset(c);
    return before;
}

// The new action first, then the old continuation, as one action.
Action* join_continuations(Action* next, Owned<Action>& link, const yy::location& where) {
    // Empties the link before the new group takes the old action in, so the caller's reset() with
    // the joined action does not destroy what it now contains.
    Action* old = link.release();
    const SyntacticPosition& old_position = old->position;
    bool registered = old_position.is_registered();
    auto* l = new ActionList{next, old};
    Action* joined = Action::make_action_from_actionlist(
        next->core, anonymous_name("_followed_by_continuation_B", false), nullptr, nullptr, l,
        where, true);
    // The wrapper replaces an action that already had its place in the score, so it takes over
    // that position, unless it was given one of its own while being made.
    if (joined->position.priority < 1 && registered && !joined->position.is_registered() &&
        joined != old)
        joined->position.init(old_position, false);
    return joined;
}

} // namespace

ActionList* add_followed_by(ActionList* before, ActionList* after, const yy::location& where) {
    return attach_list(before, after, where, true);
}

ActionList* add_ended_by(ActionList* before, ActionList* after, const yy::location& where) {
    return attach_list(before, after, where, false);
}

// Takes over `next` and puts it directly after this action, ahead of what followed before: adding
// n to a ==> b gives a ==> { n b }. The list operator of the same name appends at the end of the
// chain instead.
void Action::add_followed_by(Action* next, const yy::location& where) {
    if (!next) return;
    if (!fby_continuation)
        fby_continuation.reset(next);
    else
        fby_continuation.reset(join_continuations(next, fby_continuation, where));
}

void Action::add_ended_by(Action* next, const yy::location& where) {
    if (!next) return;
    if (!ended_by_continuation)
        ended_by_continuation.reset(next);
    else
        ended_by_continuation.reset(join_continuations(next, ended_by_continuation, where));
}

// ---- printing ----

std::string action_location_text(const yy::location& loc) {
    // A span on one line reads like l.12:3-9, a longer one like l.12:3 - l.14:5.
    if (loc == noloc) return "<unspecified location>";
    std::ostringstream os;
    os << "l." << loc.begin.line << ":" << loc.begin.column;
    if (loc.begin.line == loc.end.line)
        os << "-" << loc.end.column;
    else
        os << " - l." << loc.end.line << ":" << loc.end.column;
    return os.str();
}

std::ostream& Action::show_prefix(std::ostream& os) const {
    os << tab;
    // A zero delay is left out; one given by an expression is kept unless it is known to be zero
    // without evaluating it.
    if (!delay.is_statically_less_than_epsilon()) os << delay << " ";
    return os;
}

std::ostream& Action::show_name(std::ostream& os) const {
    // Generated names show only from verbosity 3 on. Written out in a score, they would be read
    // back as names the user chose.
    if (!is_an_anonymous_name(name) || verbosity() >= 3) os << name << " ";
    return os;
}

std::ostream& Action::show_attl(std::ostream& os) const {
    short v = verbosity();
    if (attributes) print(os, attributes, " ", ", ", "");
    // Verbosity adds detail step by step: the strategy, line and written date from 1, the computed
    // date and priority from 2, the full position and tracks from 3, the columns from 4. At 0 only
    // the attributes are written.
    if (v > 0 && strategy) {
        os << "\t; ";
        strategy->show(os);
    }
    bool located = location != noloc;
    if (v > 0 && located) {
        os << "\t; line " << location.begin.line;
        if (v > 3)
            os << "-" << location.begin.column << " => " << location.end.line << "-"
               << location.end.column;
    }
    if (v > 1) {
        os << "    ";
        date->show(os);
        os << "; [pri=" << position.priority;
        if (v > 2) {
            os << "/";
            position.show(os);
        }
        os << "]";
    }
    if (v > 2) {
        os << (located ? "\t; tracks " : "\t         \t; tracks: ") << tracks.to_string();
    }
    if (v > 0 && has_date_delay()) os << "\t; \u00a7 " << *date_delay() << "\n";
    return os << "\n";
}

std::ostream& Action::show(std::ostream& os) const {
    show_prefix(os);
    os << "<Action";
    if (!name.empty()) os << ": " << name;
    if (location != noloc) os << ": " << action_location_text(location);
    os << ">";
    if (attributes) print(os, attributes, "", " ", "");
    return os;
}

std::ostream& Action::show_body(std::ostream& os, bool braces) const {
    if (!braces) return show(os);
    os << tab << "{" << '\n';
    // Each step in must be matched by a step out before returning, or everything printed
    // afterwards would be shifted.
    tab += 1;
    os << tab;
    show(os);
    os << '\n';
    tab -= 1;
    return os << tab << "}";
}

// Through a reference the action is printed alone; through a pointer its continuation follows as
// well.
std::ostream& operator<<(std::ostream& os, const Action& a) {
    return a.show(os);
}

std::ostream& operator<<(std::ostream& os, const Action* a) {
    if (!a) return os << "<null ptr Action>";
    a->show(os);
    // Written after the action, or a reload would run the action without what follows it.
    if (!dynamic_cast<const Gfwd*>(a)) show_continuation(os, *a);
    return os;
}

std::ostream& operator<<(std::ostream& os, UniqueIdentifier id) {
    return os << "uid:" << id.number();
}

std::ostream& show_continuation(std::ostream& os, const Action& a) {
    const Action* c = a.continuation();
    if (!c) return os;
    const bool fby = static_cast<bool>(a.fby_continuation);
    os << tab << (fby ? " ==> { " : " +=> { ");
    if (fby) os << "\n";
    tab += 1;
    if (a.verbosity() >= 3)
        os << tab << (fby ? "; fby continuation of " : "; ended_by continuation of ")
           << action_location_text(a.location);
    // A lone action chains on through its own link, which a group writes itself.
    if (dynamic_cast<const Gfwd*>(c))
        c->show_body(os, false);
    else
        os << c;
    tab -= 1;
    return os << tab << " }\n";
}

// ---- attributes that hold an action ----

ActionHoldingAttribute::~ActionHoldingAttribute() {
    // An attribute that only borrows its action leaves it to the owner.
    if (owns_) ARoot::release(this, held);
}

std::ostream& ActionHoldingAttribute::show_action(std::ostream& os, const char* block_text,
                                                  const char* single_text) const {
    // A block the score named (the generated curves name the action of their samples) is
    // written whole, name included: as a bare block it would read back nameless.
    const bool named = held && !is_an_anonymous_name(held->name);
    // Counting includes continuations, so a single action followed by another is written as a
    // block too.
    if (held && held->countActions() >= 2 && !named) {
        tab += 1;
        // Only the closing brace is written below, so block_text must bring the opening one. In
        // the other branch both braces are written here and single_text must bring none.
        os << '\n' << tab << block_text << '\n';
        tab += 1;
        held->show_body(os, false);
        tab -= 1;
        os << '\n' << tab << "}" << '\n';
        tab -= 1;
    } else {
        os << single_text << '\n';
        tab += 2;
        os << tab << "{" << '\n';
        tab += 1;
        // The group made around the block is made again on reading: listed as a group, it
        // would come back nested in a new one.
        if (held && !named)
            held->show_body(os, false);
        else
            os << held;
        tab -= 1;
        os << tab << "}";
        tab -= 2;
    }
    return os;
}

// ---- the tracks an action is on ----

void TrackDefinition::set_track(Action* a) {
    const ScoreEnvironment* genv = a && a->core ? env_from(a->core) : nullptr;
    // Without an environment there are no track definitions to match, and the inherited tracks
    // stand.
    if (!genv) return;
    for (const auto& [id, track] : genv->tracks()) {
        // A track that holds no bit has no place in the set, so its index must not be used.
        if (!track->holds_bit()) continue;
        // Matching any one of the three names is enough, and an action may be put on several
        // tracks.
        if (track->check_track(a->name) || track->check_track(a->msg_name()) ||
            track->check_track(a->proc_name()))
            a->tracks.set(track->index_);
    }
}
