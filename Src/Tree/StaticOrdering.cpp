/*
 * Builds relations between a score's actions from their static dates and draws them as a Graphviz
 * graph. Entering an action gives it a rank and a copy of its date; completion then compares the
 * dates pair by pair and fills the tables that the listing and the graph read. The tables share
 * one rank map through their comparators, so iteration follows entry order. Collection has to end
 * before completion runs, and completion before drawing.
 */
#include "Tree/StaticOrdering.h"

#include "Base/Error.h"
#include "Base/FileAccess.h"
#include "Base/ProcessLaunch.h"
#include "Base/Tabulation.h"
#include "Tree/Action.h"
#include "Tree/Score.h"

#include <cstdio>
#include <iostream>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace {

std::ostream& line_end(std::ostream& os) {
    return os << '\n' << std::flush;
}

// A label inside a quoted `dot` identifier: a quote or a backslash of the score's text
// would otherwise end the identifier and break the whole graph.
std::string quoted(const Action* a) {
    // The label a"b comes out as "a\"b", its own quote escaped and the outer pair left bare.
    std::string text = "\"";
    for (char c : a->extended_label()) {
        if (c == '"' || c == '\\') text += '\\';
        text += c;
    }
    return text + "\"";
}

// For messages only: programs are started from the vector itself, so an argument holding a space
// is not quoted here.
std::string command_text(const std::vector<std::string>& args) {
    std::string text;
    for (const auto& a : args) {
        if (!text.empty()) text += ' ';
        text += a;
    }
    return text;
}

} // namespace

// Ranks are looked up at each comparison, so an action needs its rank before it goes into a table,
// and the rank must not change afterwards, or keys already placed would be out of order.
bool Ordering::EntryOrder::operator()(const Action* a, const Action* b) const {
    auto ia = rank->find(a), ib = rank->find(b);
    // Actions are entered before they meet in a table; should one not be, it sorts after
    // the entered ones, so the order stays strict either way.
    const bool ra = ia != rank->end(), rb = ib != rank->end();
    if (ra && rb) return ia->second < ib->second;
    if (ra != rb) return ra;
    return std::less<const Action*>()(a, b);
}

Ordering::Ordering()
    : rank_(std::make_unique<std::map<const Action*, std::size_t>>()),
      dates(EntryOrder{rank_.get()}), successors(EntryOrder{rank_.get()}),
      next_in_instant(EntryOrder{rank_.get()}), previous_in_instant(EntryOrder{rank_.get()}),
      predecessors(EntryOrder{rank_.get()}), simultaneous(EntryOrder{rank_.get()}),
      incomparable(EntryOrder{rank_.get()}), lub(EntryOrder{rank_.get()}),
      none_(EntryOrder{rank_.get()}) {}

// A new set is built with the shared comparator. Plain indexing would make one whose rank pointer
// is null, to be dereferenced at its first comparison.
Ordering::ActionSet& Ordering::at(Relation& r, const Action* a) {
    return r.try_emplace(a, empty_set()).first->second;
}

const Ordering::ActionSet& Ordering::relation(const Relation& r, const Action* a) const {
    auto it = r.find(a);
    return it == r.end() ? none_ : it->second;
}

void Ordering::add(const Action* a) {
    // A second entry would only repeat the first.
    if (!a || rank_->count(a)) return;
    // The size is read before the insertion, so ranks run 0, 1, 2. The rank goes in first because
    // dates sorts by it, and because the recursion below stops at an action that has one.
    rank_->emplace(a, rank_->size());
    if (a->date->state == 0) a->resolve_date();
    a->date->resolve();
    dates.emplace(a, *a->date);
    const Origin& o = a->origin;
    // Zero delay puts an action in the instant of its origin, so the link is noted here. An origin
    // not met yet ranks after its follower: if a has rank 5, o.from gets 6.
    if (o.kind == Origin::action && o.from && a->has_statically_zero_delay()) {
        add(o.from);
        at(next_in_instant, o.from).insert(a);
    }
}

void Ordering::collect(const Score& score) {
    for (const Event* e : score.events()) {
        if (!e || !e->action()) continue;
        DateCollection collected;
        e->action()->collect_date(collected);
        for (const Action* a : collected)
            add(a);
    }
}

order_t Ordering::compare(const Action* a, const Action* b) const {
    // at throws for an action without a date, which is why add_in_lub enters a missing one before
    // comparing.
    const Date& p = dates.at(a);
    const Date& q = dates.at(b);
    return p.compare(p.compare_event(q), 0, q, 0);
}

void Ordering::completion() {
    for (auto ia = dates.begin(); ia != dates.end(); ++ia) {
        const Action* a = ia->first;
        // Starting at ia visits each pair once, 10 comparisons for 4 actions, so a case has to
        // record the result for both a and b. An action also meets itself: when its date equals
        // itself it joins its own simultaneous set, which is why dot tests for more than one
        // member.
        for (auto ib = ia; ib != dates.end(); ++ib) {
            const Action* b = ib->first;
            switch (compare(a, b)) {
            case BEFORE:
                at(successors, a).insert(b);
                add_in_lub(at(lub, a), b);
                at(predecessors, b).insert(a);
                break;
            case EQUAL:
                at(simultaneous, a).insert(b);
                at(simultaneous, b).insert(a);
                if (ia->second.before(ib->second)) at(previous_in_instant, a).insert(b);
                if (ia->second.after(ib->second)) at(next_in_instant, b).insert(a);
                break;
            case AFTER:
                at(predecessors, a).insert(b);
                at(successors, b).insert(a);
                add_in_lub(at(lub, b), a);
                break;
            default:
                at(incomparable, a).insert(b);
                at(incomparable, b).insert(a);
                break;
            }
        }
    }
    // These two passes make the tables inverses of each other, so that a link noted from one side,
    // as add does, gets its counterpart. Each pass inserts only into the table it is not walking.
    for (const auto& [k, followers] : next_in_instant)
        for (const Action* e : followers)
            at(previous_in_instant, e).insert(k);
    for (const auto& [k, leaders] : previous_in_instant)
        for (const Action* e : leaders)
            at(next_in_instant, e).insert(k);
    for (const auto& [a, date] : dates) {
        ActionSet& l = at(lub, a);
        // A member leaves when one of its followers in the instant is a member too: of a chain x,
        // y, z only z stays. Erasing waits for the end of the loop, since it would invalidate the
        // iterator and, with y gone first, would keep x.
        std::vector<const Action*> pruned;
        for (const Action* c : l)
            for (const Action* n : at(next_in_instant, c))
                if (l.count(n)) {
                    pruned.push_back(c);
                    break;
                }
        for (const Action* c : pruned)
            l.erase(c);
    }
}

// A b later than some member is turned away, and members later than b are taken out: adding date 5
// to {2} changes nothing, adding 2 to {5} leaves {2}. Equal and incomparable members stay side by
// side.
void Ordering::add_in_lub(ActionSet& s, const Action* b) {
    if (!rank_->count(b)) {
        rank_->emplace(b, rank_->size());
        dates.emplace(b, Date());
    }
    std::vector<const Action*> later;
    for (const Action* e : s) {
        const order_t r = compare(b, e);
        if (r == AFTER) return;
        if (r == BEFORE) later.push_back(e);
    }
    for (const Action* e : later)
        s.erase(e);
    s.insert(b);
}

std::ostream& Ordering::show(std::ostream& os) const {
    os << "Nodes:";
    line_end(os);
    tab += 1;
    for (const auto& [a, date] : dates) {
        os << tab << a->extended_label() << " @ ";
        date.show(os);
        os << ":";
        line_end(os);
        tab += 2;
        for (const Action* e : relation(lub, a)) {
            os << tab << e->extended_label();
            line_end(os);
        }
        tab -= 2;
        line_end(os);
    }
    tab -= 1;
    return os;
}

void Ordering::dot(std::ostream& os) const {
    os << "// Corvala~ ";
    line_end(os);
    line_end(os);
    os << "//     compiled the " << __DATE__ << " at " << __TIME__;
    line_end(os);
    line_end(os);
    line_end(os);
    os << "digraph G {";
    line_end(os);
    tab += 1;
    os << tab << "node[shape=box]; ";
    line_end(os);
    line_end(os);

    // Sorted by address, unlike the other sets, but used only for membership, so the addresses
    // never affect the output.
    std::set<const Action*> shown;
    int cluster = 1;
    for (const auto& [a, date] : dates) {
        // An earlier member of the same instant has already placed this one in its cluster.
        if (shown.count(a)) continue;
        shown.insert(a);
        const ActionSet& together = relation(simultaneous, a);
        if (together.size() > 1) {
            os << tab << "subgraph cluster" << cluster << " {";
            line_end(os);
            tab += 1;
            os << tab;
            int k = 0;
            for (const Action* e : together) {
                shown.insert(e);
                os << quoted(e) << "  ";
                if (++k % 5 == 0) {
                    line_end(os);
                    os << tab;
                }
            }
            tab -= 1;
            line_end(os);
            os << tab << "}";
            line_end(os);
            ++cluster;
        } else {
            os << tab << quoted(a);
            line_end(os);
        }
    }

    for (const auto& [a, date] : dates) {
        for (const Action* e : relation(successors, a)) {
            os << tab << quoted(a) << " -> " << quoted(e);
            line_end(os);
        }
        line_end(os);
    }
    // In dot an edge default applies only to edges declared after it, so this must stand between
    // the two loops.
    os << tab << "edge [style=dotted];";
    line_end(os);
    line_end(os);
    for (const auto& [k, followers] : next_in_instant) {
        for (const Action* e : followers) {
            os << tab << quoted(k) << " -> " << quoted(e);
            line_end(os);
        }
        line_end(os);
    }
    tab -= 1;
    os << "}";
    line_end(os);
}

std::string Ordering::display_dot(bool open_viewer) const {
    std::string folder, why;
    if (!make_private_folder("corvala.staticanalysis", folder, why)) {
        CORVALA_ERROR("(SA) Printfwd: unable to create temporary file: %s", why.c_str());
        return {};
    }
    const std::string path = folder + "/staticanalysis.dot";
    {
        const int fd = create_new_file(path, why);
        FILE* out = fd < 0 ? nullptr : fdopen(fd, "w");
        if (!out) {
            // fdopen takes over the descriptor only when it succeeds, so after a failure it is
            // still ours to close.
            if (fd >= 0) ::close(fd);
            CORVALA_ERROR("(SA) Error: unable to open temporary file '%s'", path.c_str());
            return {};
        }
        std::ostringstream text;
        dot(text);
        const std::string graph = text.str();
        const bool written = std::fwrite(graph.data(), 1, graph.size(), out) == graph.size();
        // fclose stands first so that it runs even after a short write. It also flushes the
        // buffer, so a full disk may show only here.
        if (std::fclose(out) != 0 || !written) {
            CORVALA_ERROR("(SA) Error: unable to open temporary file '%s'", path.c_str());
            return {};
        }
    }
    std::cerr << "--- fin display_dot: " << path << "\n";

    const std::string pdf = path + ".pdf";
    const std::vector<std::string> render = {"dot", "-T", "pdf", "-o", pdf, path};
    const std::string command = command_text(render);
    std::cerr << "--- launch:  " << command << "\n";
    for (const auto& [a, date] : dates) {
        std::cerr << "#   ";
        date.show(std::cerr);
        std::cerr << "\t" << a->extended_label() << "\n";
    }
    if (!program_in_path("dot")) {
        CORVALA_WARNING("(SA) the graph is not rendered: the program dot (Graphviz) is not "
                        "installed; the graph file is %s",
                        path.c_str());
        return path;
    }
    const int status = run_program(render, why);
    if (status != 0) {
        CORVALA_ERROR("(SA) Error (%d): unable to launch cmd=\"%s\"", status, command.c_str());
        return {};
    }
    if (open_viewer) {
        const std::vector<std::string> open = {"xdg-open", pdf};
        // A viewer that fails to start is only reported: the graph is already written and
        // rendered, so its path is still returned.
        if (!spawn_detached(open, why))
            CORVALA_ERROR("(SA) Error (%d): unable to launch cmd=\"%s\"", -1,
                          command_text(open).c_str());
    }
    return path;
}

std::string static_analysis(const Score& score, bool open_viewer) {
    Ordering ordering;
    post_on_reporting_object("Static Analysis: start collection data");
    ordering.collect(score);
    post_on_reporting_object("Static Analysis: start analysis");
    ordering.completion();
    post_on_reporting_object("Static Analysis: generate dot file");
    std::string path = ordering.display_dot(open_viewer);
    post_on_reporting_objectf("Static Analysis: dot file in %s", path.c_str());
    return path;
}
