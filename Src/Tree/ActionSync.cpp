#include "Tree/ActionSync.h"

std::shared_ptr<const ActionSync> ActionSync::make(const AttributeList* attributes) {
    if (!attributes) return nullptr;
    for (const Attribute* a : *attributes)
        if (a && a->sync() >= tight && a->sync() <= post)
            return std::make_shared<const ActionSync>(static_cast<kind_t>(a->sync()));
    return nullptr;
}

std::ostream& ActionSync::show(std::ostream& os) const {
    static const char* const names[] = {"@tight", "@loose", "@corv", "@post"};
    return os << names[kind];
}

bool moves_to_tight_wrapper(const Attribute* a) {
    return a && (a->get_locality() || (a->sync() >= 0 && a->sync() <= 3));
}
