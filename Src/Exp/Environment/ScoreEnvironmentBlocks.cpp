// The block table of an environment: its names, and the entering and leaving of blocks.
#include "Exp/Environment/NamedGroups.h"

#include "Exp/Environment/ScoreEnvironment.h"
#include "Tree/Bloc.h"

#include <algorithm>
#include <functional>
#include <string_view>

namespace {

// The one hash used by both lookup and insertion; the result is kept in each slot, so growing and
// erasing never compute it again.
std::size_t name_hash(std::string_view name) {
    return std::hash<std::string_view>{}(name);
}

} // namespace

// Linear probing from the name's home slot up to the first empty one. The mask needs a
// power-of-two size (64, then doubled), and the walk ends because `add` keeps at least half the
// slots empty. The caller holds `lock_`, and the pointer is good only until the next insertion or
// removal.
const NamedGroups::Slot* NamedGroups::find(std::string_view name) const {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1, h = name_hash(name);
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
        const Slot& s = slots_[i];
        if (!s.first) return nullptr;
        // The stored hash is compared first, so that the text is built only for a likely match.
        if (s.hash != h) continue;
        char text[ActionName::text_room];
        if (s.first->name.text_in(text) == name) return &s;
    }
}

// The names in the old table are all different, so each slot just takes the first free place from
// its new home, with no text comparison.
void NamedGroups::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_ = std::vector<Slot>(old.empty() ? 64 : 2 * old.size());
    const std::size_t mask = slots_.size() - 1;
    for (Slot& s : old) {
        if (!s.first) continue;
        std::size_t i = s.hash & mask;
        while (slots_[i].first)
            i = (i + 1) & mask;
        slots_[i] = std::move(s);
    }
}

void NamedGroups::erase_at(std::size_t i) {
    const std::size_t mask = slots_.size() - 1;
    // A later slot of the same run moves into the hole unless its home lies cyclically
    // after the hole, up to itself.
    for (std::size_t j = (i + 1) & mask; slots_[j].first; j = (j + 1) & mask) {
        const std::size_t home = slots_[j].hash & mask;
        // With i = 5 and j = 7, a home of 6 stays, since a search from 6 never crosses the hole,
        // while a home of 5 must move or it would be cut off. The second form is for a run that
        // wraps: in 64 slots, with i = 62 and j = 1, homes 63, 0 and 1 stay.
        const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (stays) continue;
        slots_[i] = std::move(slots_[j]);
        i = j;
    }
    slots_[i] = Slot();
    --names_;
}

// Answers false, changing nothing, when the slot does not hold this block. `count_` counts blocks
// and `names_` counts names, so only the departure of a name's last block lowers both.
bool NamedGroups::take_out(std::size_t i, const Bloc* bloc) {
    Slot& s = slots_[i];
    if (s.first == bloc) {
        if (!s.more || s.more->empty()) {
            erase_at(i);
        } else {
            // The block entered earliest among the rest takes the lead, so the others keep their
            // order.
            s.first = s.more->front();
            s.more->erase(s.more->begin());
        }
    } else {
        if (!s.more) return false;
        auto m = std::find(s.more->begin(), s.more->end(), bloc);
        if (m == s.more->end()) return false;
        s.more->erase(m);
    }
    --count_;
    return true;
}

void NamedGroups::add(const Bloc& bloc) {
    std::lock_guard<LightLock> hold(lock_);
    // Tested before the search, so a name already present may also trigger it. With 64 slots, the
    // 33rd name gives 66 > 64 and the table doubles; an empty table gets its first 64 slots here.
    if (2 * (names_ + 1) > slots_.size()) grow();
    char text[ActionName::text_room];
    const std::string_view name = bloc.name.text_in(text);
    const std::size_t mask = slots_.size() - 1, h = name_hash(name);
    std::size_t i = h & mask;
    for (; slots_[i].first; i = (i + 1) & mask) {
        Slot& s = slots_[i];
        char other[ActionName::text_room];
        if (s.hash != h || s.first->name.text_in(other) != name) continue;
        if (!s.more) s.more = std::make_unique<std::vector<const Bloc*>>();
        s.more->push_back(&bloc);
        ++count_;
        return;
    }
    slots_[i].hash = h;
    slots_[i].first = &bloc;
    ++names_;
    ++count_;
}

void NamedGroups::remove(const Bloc* bloc) {
    std::lock_guard<LightLock> hold(lock_);
    char text[ActionName::text_room];
    // A block renamed to a name that others use finds their slot, but `take_out` answers false
    // there and the full scan below takes over.
    if (const Slot* s = find(bloc->name.text_in(text));
        s && take_out(static_cast<std::size_t>(s - slots_.data()), bloc))
        return;
    // A block whose name changed after it was entered is still found, so that no entry
    // ever outlives its block.
    for (std::size_t i = 0; i < slots_.size(); ++i)
        if (slots_[i].first && take_out(i, bloc)) return;
}

bool NamedGroups::contains(const std::string& name) const {
    std::lock_guard<LightLock> hold(lock_);
    return find(name) != nullptr;
}

std::size_t NamedGroups::size() const {
    std::lock_guard<LightLock> hold(lock_);
    return count_;
}

void ScoreEnvironment::register_bloc_label(const Bloc& bloc) {
    named_groups_->add(bloc);
}

void ScoreEnvironment::unregister_bloc_label(const std::weak_ptr<NamedGroups>& table,
                                             const Bloc& bloc) {
    if (auto t = table.lock()) t->remove(&bloc);
}
