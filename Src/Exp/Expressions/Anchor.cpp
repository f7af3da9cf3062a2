/*
 * Evaluates a score label as a delay from now, and checks that anchors were given the action they
 * occur in. set_ambiant_action enters the node in a process-wide registry and stores the action;
 * check_all_references then looks there for a node whose action is still null. The destructor
 * takes the node out again, so the registry holds no dangling pointer. The registry's mutex guards
 * the set on each of these paths.
 */
#include "Exp/Expressions/Anchor.h"

#include "Base/Error.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Values/Values.h"
#include "Tree/Action.h"
#include "Tree/Score.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>
#include <sstream>

namespace {

// Holds plain pointers and owns nothing: an anchor that entered must leave before its memory goes.
struct AnchorRegistry {
    std::mutex lock;
    std::set<const Anchor*> anchors;
};

// Never destroyed: anchors of static trees may go after it would.
AnchorRegistry& anchor_registry() {
    static AnchorRegistry* r = new AnchorRegistry;
    return *r;
}

// Stops at the first unresolved anchor, so one call reports at most one. Its text and location are
// copied under the lock, and the report is made after the lock is released. An anchor's text ends
// in ".align", so an empty string means that none was found.
bool check(const corvala_core* core, bool every_object) {
    std::string unresolved;
    yy::location where;
    {
        AnchorRegistry& r = anchor_registry();
        std::lock_guard<std::mutex> hold(r.lock);
        for (const Anchor* a : r.anchors) {
            if (a->ambient_action || (!every_object && a->core != core)) continue;
            std::ostringstream os;
            a->show(os, 0);
            unresolved = os.str();
            where = a->scloc();
            break;
        }
    }
    if (unresolved.empty()) return true;
    char text[1024];
    std::snprintf(text, sizeof text, "Cannot resolve anchor: %s (missing ambiant action)",
                  unresolved.c_str());
    CORVALA_ERROR("%s", text);
    error_location(where);
    return false;
}

} // namespace

Anchor::Anchor(corvala_core* core_, const std::string& name_, const yy::location& loc)
    : Reference(core_, name_, loc) {}

Anchor::Anchor(const Anchor& o) : Reference(o), ambient_action(o.ambient_action) {}

Anchor::~Anchor() {
    // A node that was never registered, such as a fresh copy, goes without taking the lock.
    if (!registered_) return;
    AnchorRegistry& r = anchor_registry();
    std::lock_guard<std::mutex> hold(r.lock);
    r.anchors.erase(this);
}

Anchor* Anchor::clone() const {
    return new Anchor(*this);
}

// A null action registers the node as well, and that is what check later reports. A copy starts
// unregistered but enters the set if this is called on it.
void Anchor::set_ambiant_action(const Action* a) {
    if (!registered_) {
        AnchorRegistry& r = anchor_registry();
        std::lock_guard<std::mutex> hold(r.lock);
        r.anchors.insert(this);
        registered_ = true;
    }
    ambient_action = a;
}

Value Anchor::eval() const {
    const Score* score = core ? score_from(core) : nullptr;
    ScoreEnvironment* genv = env_from(core);
    // An unknown label is reported where it is looked up; a NaN date would poison every
    // delay computed from it, so the anchor answers undefined.
    if (!score) {
        CORVALA_ERROR("Unknow anchor %s", name.c_str());
        return Value();
    }
    const double label = score->get_label_rdate(name);
    if (std::isnan(label)) return Value();
    // With the label at beat 12, the delay is 2 when rnow is 10. When rnow is 13 it is -1: the
    // anchor is late, which is reported if verbose, and the result is clamped to 0 below.
    const double d = label - (genv ? genv->rnow : 0.0);
    if (d < 0 && verbose(core) > 0) {
        CORVALA_ERROR("anchor %s is late (%g)", name.c_str(), d);
        error_location("late anchor", scloc());
    }
    return FloatValue(std::max(d, 0.0));
}

// Gives the label's own date in beats, not the delay that eval gives, because there is no current
// position to subtract yet. Without an action, a score or a known label the answer is left to run
// time.
std::pair<variability_t, Value> Anchor::eval_in_score() const {
    if (ambient_action && ambient_action->score) {
        const double label = ambient_action->score->get_label_rdate(name);
        if (!std::isnan(label)) return {VARIABILITY_SCORE, FloatValue(label)};
    }
    return {VARIABILITY_DYNAMIC, Value()};
}

std::ostream& Anchor::show(std::ostream& os, int) const {
    return os << name << ".align";
}

const Expression::_etag_t* Anchor::etag() const {
    static const _etag_t* t = register_etag(ETAG_Anchor, "anchor");
    return t;
}

long Anchor::compare_with(const Expression* other) const {
    if (this == other) return 0;
    // std::less gives a total order even on pointers to unrelated objects, which the built-in <
    // does not promise.
    return std::less<const Expression*>()(this, other) ? -1 : 1;
}

bool Anchor::check_all_references(const corvala_core* core) {
    return check(core, false);
}

bool Anchor::check_all_references(bool) {
    return check(nullptr, true);
}
