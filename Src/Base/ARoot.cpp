#include "Base/ARoot.h"

#include "Base/Error.h"
#include "Base/Log.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <vector>

namespace {

// The parts a phase has deleted. Freeing a score deletes hundreds of thousands of parts
// in one phase: a tree set paid an allocation and a walk through cold nodes for each,
// more than the deletions themselves. Open addressing over a power-of-two table costs
// one probe into one array.
class DeletedSet {
public:
    // False when `p` was already there.
    bool insert(const ARoot* p) {
        if (!p) {
            if (has_null_) return false;
            has_null_ = true;
            ++count_;
            return true;
        }
        if (2 * (count_ + 1) > slots_.size()) grow();
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = slot_of(p, mask);; i = (i + 1) & mask) {
            if (slots_[i] == p) return false;
            if (!slots_[i]) {
                slots_[i] = p;
                ++count_;
                return true;
            }
        }
    }
    std::size_t size() const { return count_; }
    // A large table is given back: a thread that once freed a big score keeps no memory.
    void clear() {
        if (slots_.size() > kKeptSlots)
            std::vector<const ARoot*>().swap(slots_);
        else
            std::fill(slots_.begin(), slots_.end(), nullptr);
        count_ = 0;
        has_null_ = false;
    }

private:
    static constexpr std::size_t kKeptSlots = 4096;

    static std::size_t slot_of(const ARoot* p, std::size_t mask) {
        // Allocations are aligned: the low bits carry nothing; the multiply spreads the rest.
        const auto bits = reinterpret_cast<std::uintptr_t>(p) >> 4;
        return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> 20) & mask;
    }

    void grow() {
        std::vector<const ARoot*> old(std::max<std::size_t>(1024, 2 * slots_.size()), nullptr);
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const ARoot* p : old) {
            if (!p) continue;
            std::size_t i = slot_of(p, mask);
            while (slots_[i])
                i = (i + 1) & mask;
            slots_[i] = p;
        }
    }

    std::vector<const ARoot*> slots_;
    std::size_t count_ = 0;
    bool has_null_ = false;
};

struct FinalDeallocation {
    int depth = 0;
    DeletedSet deleted;
    uint64_t asked = 0;
    uint64_t actual = 0;
};

FinalDeallocation& state() {
    thread_local FinalDeallocation s;
    return s;
}

} // namespace

std::ostream& ARoot::show(std::ostream& os) const {
    return os << "<ARoot>";
}

std::string ARoot::show() const {
    std::ostringstream os;
    show(os);
    return os.str();
}

void ARoot::start_final_deallocation() {
    FinalDeallocation& s = state();
    if (s.depth < 0) {
        CORVALA_INTERNAL_ERROR();
        CORVALA_LOG(LogLevel::ERROR) << "incorrectly nested final deallocation ?";
        return;
    }
    if (s.depth == 0) {
        s.deleted.clear();
        s.asked = s.actual = 0;
    }
    ++s.depth;
}

unsigned long ARoot::stop_final_deallocation() {
    FinalDeallocation& s = state();
    if (s.depth <= 0) {
        CORVALA_INTERNAL_ERROR();
        CORVALA_LOG(LogLevel::ERROR) << "end final deallocation not started ?";
        return 0;
    }
    unsigned long n = s.deleted.size();
    if (--s.depth == 0) {
        s.deleted.clear();
        s.asked = s.actual = 0;
    }
    return n;
}

void ARoot::final_deallocate(const ARoot* p) {
    FinalDeallocation& s = state();
    ++s.asked;
    if (!s.deleted.insert(p)) return;
    ++s.actual;
    delete p;
}

uint64_t ARoot::final_asked() {
    return state().asked;
}
uint64_t ARoot::final_real() {
    return state().actual;
}
int ARoot::final_deallocation_depth() {
    return state().depth;
}

void ARoot::release(const ARoot* owner, const ARoot* q) {
    if (!q || q == owner) return;
    if (state().depth < 1)
        delete q;
    else
        final_deallocate(q);
}

std::ostream& operator<<(std::ostream& os, const ARoot& r) {
    return r.show(os);
}

std::ostream& operator<<(std::ostream& os, const ARoot* r) {
    if (!r) return os << "<Null ptr to some ARoot>";
    return r->show(os);
}
