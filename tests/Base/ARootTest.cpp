#include "Base/ARoot.h"
#include "Base/SharedPtr.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

struct Node : ARoot {
    static int destroyed;
    ~Node() override { ++destroyed; }
};
int Node::destroyed = 0;

// A part of a megabyte: a few dozen of them lie in as many regions of the address space.
struct WideNode : Node {
    char room[1 << 20] = {};
};

// An owner that releases its children by the release rule.
struct Owner : ARoot {
    const ARoot* a;
    const ARoot* b;
    Owner(const ARoot* x, const ARoot* y) : a(x), b(y) {}
    ~Owner() override {
        release(this, a);
        release(this, b);
    }
};

TEST(ARootTest, PrintsThroughShow) {
    Node n;
    std::ostringstream os;
    os << n << ' ' << static_cast<const ARoot*>(nullptr);
    EXPECT_EQ(os.str(), "<ARoot> <Null ptr to some ARoot>");
    EXPECT_EQ(n.show(), "<ARoot>");
}

TEST(ARootTest, PhasesNestAndDeleteSharedObjectsOnce) {
    Node::destroyed = 0;
    ARoot::start_final_deallocation();
    ARoot::start_final_deallocation();
    EXPECT_EQ(ARoot::final_deallocation_depth(), 2);
    Node* shared = new Node;
    Owner* o1 = new Owner(shared, new Node);
    Owner* o2 = new Owner(shared, nullptr);
    ARoot::final_deallocate(o1);
    ARoot::final_deallocate(o2);
    ARoot::final_deallocate(nullptr);
    EXPECT_EQ(Node::destroyed, 2);
    EXPECT_EQ(ARoot::final_asked(), 6u); // o1, shared, node, o2, shared again, null
    EXPECT_EQ(ARoot::final_real(), 5u);
    EXPECT_EQ(ARoot::stop_final_deallocation(), 5u);
    EXPECT_EQ(ARoot::final_deallocation_depth(), 1);
    EXPECT_EQ(ARoot::stop_final_deallocation(), 5u);
    EXPECT_EQ(ARoot::final_deallocation_depth(), 0);
    EXPECT_EQ(ARoot::final_asked(), 0u);
}

// A score frees far more parts in one phase than the deleted-part table first holds: every
// part reached twice must still go exactly once after the table has grown several times,
// whether the parts lie side by side or megabytes apart.
TEST(ARootTest, ManySharedPartsGoOnceAcrossTableGrowth) {
    struct Case {
        int pairs;
        bool nested;
        bool wide = false;
    };
    for (const Case c : {Case{1, false}, Case{600, false}, Case{5000, false}, Case{5000, true},
                         Case{48, false, true}}) {
        Node::destroyed = 0;
        if (c.nested) ARoot::start_final_deallocation();
        ARoot::start_final_deallocation();
        // Built before the phase frees anything, as a score is: a freed address that a
        // new part took would read as already deleted.
        std::vector<Owner*> owners;
        for (int i = 0; i < c.pairs; ++i) {
            Node* shared = c.wide ? new WideNode : new Node;
            owners.push_back(new Owner(shared, new Node));
            owners.push_back(new Owner(shared, nullptr));
        }
        for (Owner* o : owners)
            ARoot::final_deallocate(o);
        EXPECT_EQ(Node::destroyed, 2 * c.pairs) << c.pairs;
        EXPECT_EQ(ARoot::final_asked(), 5u * static_cast<unsigned>(c.pairs)) << c.pairs;
        EXPECT_EQ(ARoot::final_real(), 4u * static_cast<unsigned>(c.pairs)) << c.pairs;
        EXPECT_EQ(ARoot::stop_final_deallocation(), 4u * static_cast<unsigned>(c.pairs));
        if (c.nested) ARoot::stop_final_deallocation();
        EXPECT_EQ(ARoot::final_deallocation_depth(), 0);
    }
}

TEST(ARootTest, UnbalancedStopIsReportedAndHarmless) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(ARoot::stop_final_deallocation(), 0u);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("end final deallocation not started ?"), std::string::npos);
    EXPECT_EQ(ARoot::final_deallocation_depth(), 0);
}

struct Counted : SharedObject<Counted> {
    static int alive;
    Counted() { ++alive; }
    ~Counted() { --alive; }
};
int Counted::alive = 0;

TEST(SharedPtrTest, CountsAndReleases) {
    {
        SharedPtr<Counted> a = Counted::make();
        SharedPtr<Counted> b = a, c = a;
        EXPECT_EQ(a.use_count(), 3);
        c.reset();
        EXPECT_EQ(a.use_count(), 2);
        b = nullptr;
        EXPECT_EQ(a.use_count(), 1);
        SharedPtr<Counted>& same = a;
        a = same; // self copy changes nothing
        EXPECT_EQ(a.use_count(), 1);
        EXPECT_EQ(Counted::alive, 1);
    }
    EXPECT_EQ(Counted::alive, 0);
}

TEST(SharedPtrTest, SelfMoveLogsAndEndsNull) {
    SharedPtr<Counted> a = Counted::make();
    testing::internal::CaptureStderr();
    SharedPtr<Counted>& alias = a;
    a = std::move(alias);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("internal error: invalid move (b)"), std::string::npos);
    EXPECT_FALSE(a);
    EXPECT_EQ(Counted::alive, 0);
}

} // namespace
