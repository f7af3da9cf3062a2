// Binding of argument packs.
#include "Exp/Functions/CallArguments.h"

#include "Exp/Expressions/Expression.h"

namespace {

void copy_cell(Value& target, const Value& source) {
    if (&target != &source) target = source;
}

// Evaluates a default into its cell; the temporary is moved in and left undefined.
void store_default(Value& cell, const Expression* e) {
    Value v = e ? e->eval() : Value();
    cell = std::move(v);
}

} // namespace

bool init(_param_t& target, arg_mask_t& mask, const _param_t& source,
          const std::vector<Expression*>* defaults) {
    const size_t n = target.size();
    const size_t m = source.size();
    for (size_t i = 0; i < m; ++i) {
        copy_cell(target[i], source[i]);
        mask.set(i);
    }
    if (!defaults) return m == n;
    const size_t d = defaults->size() < n ? defaults->size() : n;
    // First position that has a default: 5 positions with 2 defaults give p = 3.
    const size_t p = n - d;
    // Positions m to p - 1 have neither an argument nor a default. With n = 5, p = 3 and m = 2,
    // position 2 stays free while 3 and 4 take their defaults.
    if (p > m) {
        for (size_t i = p; i < n; ++i) {
            store_default(target[i], (*defaults)[i - p]);
            mask.set(i);
        }
        return false;
    }
    // With m = 4 instead, position 3 keeps its argument and only position 4 takes a default,
    // number 1.
    for (size_t i = m; i < n; ++i) {
        store_default(target[i], (*defaults)[i - p]);
        mask.set(i);
    }
    return true;
}

bool init(_param_t& target, arg_mask_t& mask, const std::function<Expression*(int)>& default_of) {
    const size_t n = target.size();
    for (size_t i = 0; i < n; ++i) {
        if (mask.test(i)) continue;
        const Expression* e = default_of(static_cast<int>(i));
        // Positions filled before this one keep their values and mask bits.
        if (!e) return false;
        store_default(target[i], e);
        mask.set(i);
    }
    return is_complete(target, mask);
}

bool complete(_param_t& target, arg_mask_t& mask, const _param_t& further) {
    const size_t n = target.size();
    size_t pos = 0;
    for (size_t j = 0; j < further.size(); ++j) {
        while (pos < n && mask.test(pos))
            ++pos;
        if (pos >= n) break; // more arguments than free positions: the caller's check
        copy_cell(target[pos], further[j]);
        mask.set(pos);
        ++pos;
    }
    return is_complete(target, mask);
}

bool complete(_param_t& target, arg_mask_t& mask, const _param_t& further,
              const arg_mask_t& present) {
    // Ranks refer to the mask as it was on entry. With 1, 3 and 4 free, arguments 0 and 1 go to 1
    // and 3; counting in the updated mask would send argument 1 to 4.
    const arg_mask_t entry = mask;
    const int n = static_cast<int>(target.size());
    // bitset::test throws past bit 63, hence the bound on j.
    for (size_t j = 0; j < further.size() && j < 64; ++j) {
        if (!present.test(j)) continue;
        int pos = get_free_index(n, entry, static_cast<int>(j));
        if (pos < 0) continue;
        copy_cell(target[pos], further[j]);
        mask.set(pos);
    }
    return is_complete(target, mask);
}

int check_contiguity(const arg_mask_t& mask) {
    size_t f = 0;
    while (f < mask.size() && mask.test(f))
        ++f;
    // A filled position after the first gap breaks the prefix: positions 0 to 2 give 3, positions
    // 0 and 2 give -1, an empty mask gives 0.
    for (size_t i = f; i < mask.size(); ++i)
        if (mask.test(i)) return -1;
    return static_cast<int>(f);
}

int get_free_index(int count, const arg_mask_t& mask, int k) {
    if (count <= 0 || k < 0) return -1;
    const int limit = count < 64 ? count : 64;
    int rank = 0;
    // With positions 0 and 2 filled and count 5, the free ones are 1, 3 and 4, so k = 1 gives 3.
    for (int i = 0; i < limit; ++i) {
        if (mask.test(i)) continue;
        if (rank == k) return i;
        ++rank;
    }
    return -1;
}
