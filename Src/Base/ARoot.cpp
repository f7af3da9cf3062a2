#include "Base/ARoot.h"

#include "Base/Error.h"
#include "Base/Log.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <sstream>
#include <vector>

namespace {

// The parts a phase has deleted. Freeing a score deletes hundreds of thousands of parts
// in one phase, in about the order the load made them, so nearby addresses come one
// after the other: one bit per word of the address space, in a bitmap per 1 MB region
// made when the region is first met, keeps each test on a line the last ones touched.
// A hashed table of the pointers scattered them over a table as large as the score's
// parts and grew dearer per part as the score grew (cache and TLB misses).
class DeletedSet {
public:
    DeletedSet() = default;
    DeletedSet(const DeletedSet&) = delete;
    DeletedSet& operator=(const DeletedSet&) = delete;
    ~DeletedSet() { clear(); }

    // False when `p` was already there.
    bool insert(const ARoot* p) {
        if (!p) {
            if (has_null_) return false;
            has_null_ = true;
            ++count_;
            return true;
        }
        const auto address = reinterpret_cast<std::uintptr_t>(p);
        const std::uintptr_t region = address >> kRegionBits;
        std::uint64_t* bits = region == last_region_ ? last_bits_ : bits_of(region);
        // A part holds a table pointer at least: two parts are a word apart at least.
        const std::size_t bit = (address & kRegionMask) >> 3;
        std::uint64_t& word = bits[bit >> 6];
        const std::uint64_t mask = std::uint64_t(1) << (bit & 63);
        if (word & mask) return false;
        word |= mask;
        ++count_;
        return true;
    }
    std::size_t size() const { return count_; }
    // The bitmaps go back: a thread that once freed a big score keeps no memory.
    void clear() {
        for (Region& r : regions_)
            std::free(r.bits);
        regions_.clear();
        used_ = 0;
        last_region_ = kNoRegion;
        last_bits_ = nullptr;
        count_ = 0;
        has_null_ = false;
    }

private:
    static constexpr unsigned kRegionBits = 20;
    static constexpr std::uintptr_t kRegionMask = (std::uintptr_t(1) << kRegionBits) - 1;
    static constexpr std::size_t kWordsPerRegion = (std::size_t(1) << kRegionBits) / 8 / 64;
    static constexpr std::uintptr_t kNoRegion = ~std::uintptr_t(0);

    struct Region {
        std::uintptr_t number = kNoRegion;
        std::uint64_t* bits = nullptr;
    };

    static std::size_t slot_of(std::uintptr_t region, std::size_t mask) {
        return static_cast<std::size_t>((region * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    }

    std::uint64_t* bits_of(std::uintptr_t region) {
        if (2 * (used_ + 1) > regions_.size()) grow();
        const std::size_t mask = regions_.size() - 1;
        std::size_t i = slot_of(region, mask);
        while (regions_[i].bits && regions_[i].number != region)
            i = (i + 1) & mask;
        Region& r = regions_[i];
        if (!r.bits) {
            r.bits =
                static_cast<std::uint64_t*>(std::calloc(kWordsPerRegion, sizeof(std::uint64_t)));
            if (!r.bits) throw std::bad_alloc();
            r.number = region;
            ++used_;
        }
        last_region_ = region;
        last_bits_ = r.bits;
        return r.bits;
    }

    void grow() {
        std::vector<Region> old(std::max<std::size_t>(64, 2 * regions_.size()));
        old.swap(regions_);
        const std::size_t mask = regions_.size() - 1;
        for (const Region& r : old) {
            if (!r.bits) continue;
            std::size_t i = slot_of(r.number, mask);
            while (regions_[i].bits)
                i = (i + 1) & mask;
            regions_[i] = r;
        }
    }

    std::vector<Region> regions_;
    std::size_t used_ = 0;
    std::uintptr_t last_region_ = kNoRegion;
    std::uint64_t* last_bits_ = nullptr;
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
