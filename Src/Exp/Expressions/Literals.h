// The literals that build compound values from source text: the tab literal
// `TabDefinition` ("TAB [ ... ]"), the map literal `MapDefinition` ("MAP { ... }") and the
// interpolated-map literal `NimDefinition` ("NIM { ... }"). Each evaluation builds a new
// value. A tab literal folds in the score when all its elements do; map and
// interpolated-map literals are always evaluated at run time.
#pragma once

#include "Exp/Expressions/Expression.h"
#include "Exp/Expressions/OwnedLists.h"
#include "Exp/Values/Values.h"

#include <list>
#include <memory>
#include <utility>
#include <vector>

class NimList;

class TabDefinition : public NonConstantExpression {
public:
    // Takes ownership of the elements.
    TabDefinition(const std::vector<Expression*>& elements, const yy::location& loc)
        : NonConstantExpression(loc), elements_(elements) {}
    TabDefinition(const TabDefinition& other) = default; // clones every element
    TabDefinition& operator=(const TabDefinition&) = delete;
    CORVALA_EXPRESSION_KIND(TabDefinition)
    CORVALA_EXPRESSION_CHILDREN(elements_)

    using Expression::show;
    TabDefinition* clone() const override;
    Value eval() const override;
    std::pair<variability_t, Value> eval_in_score() const override;
    bool compil(std::ostream& os, TypEnv& env, Tabulation t, int precedence) const override;
    std::ostream& show(std::ostream& os, int precedence) const override;

    const std::vector<Expression*>& elements() const { return elements_; }

private:
    OwnedExpressions elements_;
};

class MapDefinition : public NonConstantExpression {
public:
    using entry_t = std::pair<Expression*, Expression*>; // key, value
    using entry_list_t = std::list<entry_t*>;

    // Takes ownership of the list, its pairs and their expressions; null is an empty map.
    MapDefinition(entry_list_t* entries, const yy::location& loc);
    MapDefinition(std::vector<entry_t> entries, const yy::location& loc)
        : NonConstantExpression(loc), entries_(std::move(entries)) {}
    MapDefinition(const MapDefinition& other) = default; // clones every key and value
    MapDefinition& operator=(const MapDefinition&) = delete;
    CORVALA_EXPRESSION_KIND(MapDefinition)
    CORVALA_EXPRESSION_CHILDREN(entries_)

    using Expression::show;
    MapDefinition* clone() const override;
    // Keys and values in source order; the first occurrence of a key wins.
    Value eval() const override;
    std::ostream& show(std::ostream& os, int precedence) const override;

    const std::vector<entry_t>& entries() const { return entries_; }

private:
    OwnedExpressionPairs entries_;
};

class NimDefinition : public NonConstantExpression {
public:
    // Takes ownership of the list (may be null: the empty map).
    NimDefinition(NimList* list, const yy::location& loc);
    NimDefinition(const NimDefinition& other); // clones the list
    NimDefinition& operator=(const NimDefinition&) = delete;
    ~NimDefinition() override;
    CORVALA_EXPRESSION_KIND(NimDefinition)
    CORVALA_EXPRESSION_CHILDREN_DECL

    using Expression::show;
    NimDefinition* clone() const override;
    Value eval() const override;
    std::ostream& show(std::ostream& os, int precedence) const override;
    long compare_with(const Expression* other) const override;

    // The located report "Bad argument in NIM construction" and an empty map.
    Value bad_nim() const;

    const NimList* list() const { return list_.get(); }

private:
    std::unique_ptr<NimList> list_;
};
