// How an action's delays follow the musician, as far as the action tree needs it: the
// synchronisation kind written on it. The schedulers' strategies are built from the same
// attributes when the action runs.
#pragma once

#include "Tree/Attributes.h"

#include <memory>
#include <ostream>

class ActionSync {
public:
    enum kind_t { tight = 0, loose = 1, corv = 2, post = 3 };
    // None when the list holds no synchronisation attribute.
    static std::shared_ptr<const ActionSync> make(const AttributeList* attributes);
    explicit ActionSync(kind_t k) : kind(k) {}
    bool is_tight() const { return kind == tight; }
    std::ostream& show(std::ostream& os) const;
    kind_t kind;
};

// Synchronisation kind or locality: the attributes a tight action's wrapper takes over.
bool moves_to_tight_wrapper(const Attribute* a);
