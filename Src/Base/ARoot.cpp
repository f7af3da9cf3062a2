#include "Base/ARoot.h"

#include "Base/Error.h"
#include "Base/Log.h"

#include <set>
#include <sstream>

namespace {

struct FinalDeallocation {
    int depth = 0;
    std::set<const ARoot*> deleted;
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
    if (!s.deleted.insert(p).second) return;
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
