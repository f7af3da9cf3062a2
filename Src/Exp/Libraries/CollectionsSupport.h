// Helpers shared by the map and tab libraries: the two report roads, reading payloads
// that may be missing, snapshots taken under the environment lock, and the equality of
// the value order.
#pragma once

#include "Exp/Environment/ScoreEnvironment.h"

#include "Exp/Libraries/RegexBudget.h"
#include "Exp/Values/Values.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>

class ScoreEnvironment;

// The report of a refused call: counted, and the application marked in error so that
// the call reports where it stands.
void coll_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The report of a failure raised away from a call site: counted, with the scope line,
// but the application is not marked (the call still answers).
void coll_error_unlocated(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A payload may be missing (a default-constructed value): it reads as empty.
const data_tab_t& elements_of(const tab_t& t);
const map_t& entries_of(const map_ptr_t& m);

inline bool is_text(const TaggedValue& v) {
    return v.is<StringValue>() || v.is<SymbValue>();
}

// The argument check "a String or a Symb" (`bad_arg_type<StringOrSymb>`).
struct StringOrSymb {
    static bool test(const TaggedValue& v) { return is_text(v); }
};

// Fct, Paf, Map, Nim or Tab: the kinds that apply to arguments.
bool is_applicable_value(const TaggedValue& v);

inline bool same_value(const TaggedValue& a, const TaggedValue& b) {
    return value_compare(a, b) == 0;
}

// A copy of the elements, taken under the environment lock: other threads change tabs
// only under that lock, and a function applied to the elements afterwards may change
// the tab itself without disturbing the walk.
data_tab_t snapshot(const ScoreEnvironment* env, const tab_t& t);

// The same copy in a buffer of the calling thread, reused from call to call: for a large
// tab the first touch of fresh memory costs far more than the copy itself. Nested walks
// (a function applied by "@map" that calls "@map") take buffers of their own.
class Snapshot {
public:
    Snapshot(const ScoreEnvironment* env, const tab_t& t);
    ~Snapshot();
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
    const data_tab_t& elements() const { return *buffer_; }

private:
    std::unique_ptr<data_tab_t> buffer_;
};

inline Value new_tab(data_tab_t&& elements) {
    return TabValue(std::make_shared<data_tab_t>(std::move(elements)));
}
inline Value new_map(map_t&& entries) {
    return MapValue(std::make_shared<map_t>(std::move(entries)));
}

// Bytes of text compare as signed characters, whatever the platform's char.
inline bool signed_less(char a, char b) {
    return static_cast<signed char>(a) < static_cast<signed char>(b);
}

// f applied to one argument, or to two through a pack.
Value apply1(const TaggedValue& f, const TaggedValue& x);
Value apply2(const TaggedValue& f, const TaggedValue& x, const TaggedValue& y);

// A change made in place holds the environment lock, so that a snapshot taken on another
// thread never sees half of it.
using EnvHold = ProtectEnv;

// A stable merge sort of a vector or a string that stays inside the sequence and ends
// whatever `less` answers: comparison functions of scores need not be strict weak
// orders, and may answer differently for the same pair. When `less` throws, `v` may
// have lost elements: sort a snapshot.
template <class C, class Less>
void safe_sort(C& v, Less less) {
    using std::swap;
    const std::size_t n = v.size();
    if (n < 2) return;
    constexpr std::size_t run = 16;
    for (std::size_t lo = 0; lo < n; lo += run) {
        const std::size_t hi = std::min(n, lo + run);
        for (std::size_t i = lo + 1; i < hi; ++i)
            for (std::size_t j = i; j > lo && less(v[j], v[j - 1]); --j)
                swap(v[j], v[j - 1]);
    }
    if (n <= run) return;
    C buffer(n, typename C::value_type{});
    for (std::size_t width = run; width < n; width *= 2) {
        for (std::size_t lo = 0; lo < n; lo += 2 * width) {
            const std::size_t mid = std::min(n, lo + width);
            const std::size_t hi = std::min(n, lo + 2 * width);
            std::size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi)
                buffer[k++] = std::move(less(v[j], v[i]) ? v[j++] : v[i++]);
            while (i < mid)
                buffer[k++] = std::move(v[i++]);
            while (j < hi)
                buffer[k++] = std::move(v[j++]);
        }
        v.swap(buffer);
    }
}
