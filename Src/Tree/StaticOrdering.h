// The static analysis of a loaded score: which actions happen before, together with or
// after which others, as far as their static dates tell without performing the score,
// drawn as a graph for Graphviz's `dot`.
//
// Actions are ordered by the order they were entered (a walk of the score from its first
// event), never by address, so a score always gives the same graph.
//
// An ordering reads the actions and their delays; it owns nothing of the tree, and lives
// only while the tree does. It uses the thread's listing indentation.
#pragma once

#include "Base/ARoot.h"
#include "Tree/Date.h"

#include <cstddef>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>

class Action;
class Score;

class Ordering : public ARoot {
public:
    struct EntryOrder {
        const std::map<const Action*, std::size_t>* rank;
        bool operator()(const Action* a, const Action* b) const;
    };
    using ActionSet = std::set<const Action*, EntryOrder>;
    using Relation = std::map<const Action*, ActionSet, EntryOrder>;

    Ordering();
    Ordering(const Ordering&) = delete;
    Ordering& operator=(const Ordering&) = delete;

    // Enters the action with a copy of its static date (the first entry stays).
    void add(const Action* a);
    // Enters every action attached to the score's events, in score order.
    void collect(const Score& score);
    // Computes every relation from the dates.
    void completion();
    // Inserts b into a set of nearest successors, keeping only the earliest.
    void add_in_lub(ActionSet& s, const Action* b);

    using ARoot::show;
    std::ostream& show(std::ostream& os) const override;
    // The graph in the text language of `dot`.
    void dot(std::ostream& os) const;
    // Writes the graph into a new file of a private folder and renders it to PDF with
    // `dot` (started with an argument vector), then opens the PDF when `open_viewer`.
    // Answers the graph file's path, also when `dot` is missing (the file is then left
    // unrendered and a warning says so); empty after a reported failure.
    std::string display_dot(bool open_viewer = true) const;

    // The relations, each looked up without inserting (an empty set for a missing key).
    const ActionSet& relation(const Relation& r, const Action* a) const;
    std::size_t size() const { return dates.size(); }

private:
    // Before the tables: their comparators read it.
    std::unique_ptr<std::map<const Action*, std::size_t>> rank_;

public:
    std::map<const Action*, Date, EntryOrder> dates;
    Relation successors;
    Relation next_in_instant;
    Relation previous_in_instant;
    Relation predecessors;
    Relation simultaneous;
    Relation incomparable;
    Relation lub;

private:
    order_t compare(const Action* a, const Action* b) const;
    ActionSet& at(Relation& r, const Action* a);
    ActionSet empty_set() const { return ActionSet(EntryOrder{rank_.get()}); }

    ActionSet none_;
};

// The static-analysis command: collects the score's actions, completes the ordering and
// draws it, posting each step; answers the graph file's path (empty after a failure).
std::string static_analysis(const Score& score, bool open_viewer = true);
