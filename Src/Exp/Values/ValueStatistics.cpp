// Diagnostics of the value model: the size report of the internal types, printed when
// the kind registration finds a duplicate tag (a broken build) or on demand, and the
// creation and deletion counts of value objects.
#include "Exp/Environment/TemporalScope.h"
#include "Exp/Maps/ScalarInterpolatedMap.h"
#include "Exp/Maps/SimpleScalarNim.h"
#include "Exp/Values/Kind.h"
#include "Exp/Values/Values.h"
#include "Tree/Attributes.h"
#include "Tree/duration.h"

#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

std::atomic<long> TaggedValue::nb_value_creation[Kind::nb_kinds + 1] = {};
std::atomic<long> TaggedValue::nb_value_deletion[Kind::nb_kinds + 1] = {};

namespace {

// What carrying the tag in the object would cost beside the class word: the two layouts
// the tag could have had.
struct TestValueWithoutTag {
    virtual ~TestValueWithoutTag() = default;
    long val = 0;
};
struct TestValueWithTag {
    virtual ~TestValueWithTag() = default;
    Kind::tag_t tag = 0;
    long val = 0;
};

// Sizes in machine words: a bool is an eighth of a word, not zero.
double in_words(std::size_t bytes) {
    return static_cast<double>(bytes) / static_cast<double>(sizeof(void*));
}

} // namespace

void TaggedValue::info_size(std::ostream& os) {
    auto line = [&os](const char* name, std::size_t bytes) {
        os << "sizeof " << name << ": " << in_words(bytes) << '\n';
    };
    auto octets = [&os](const char* name, std::size_t bytes) {
        os << "sizeof " << name << ": " << bytes << '\n';
    };

    os << '\n';
    os << "max value size in pointer size: " << Value::nb_words << '\n';
    os << "Size in ptr (one ptr = " << sizeof(void*) << " bytes)" << '\n';
    os << std::string(42, '=') << '\n';
    line("expression", sizeof(Expression));
    line("TaggedValue", sizeof(TaggedValue));
    os << "sizeof Kind::tag_t: " << in_words(sizeof(Kind::tag_t)) << "  that is "
       << sizeof(Kind::tag_t) << " byte" << '\n';
    line("void*", sizeof(void*));
    line("bool", sizeof(bool));
    octets("short", sizeof(short));
    octets("int", sizeof(int));
    line("long", sizeof(long));
    line("double", sizeof(double));
    line("long long", sizeof(long long));
    line("map<int, int>", sizeof(std::map<int, int>));
    line("vector<int>", sizeof(std::vector<int>));
    line("set<int>", sizeof(std::set<int>));
    line("string", sizeof(std::string));
    line("TemporalScope", sizeof(TemporalScope));
    // A group's synchronisation strategy is held by its attribute.
    line("SynchroStrategy", sizeof(SyncAttribute));
    line("SimpleScalarNim", sizeof(SimpleScalarNim));
    line("ScalarInterpolatedMap", sizeof(ScalarInterpolatedMap));
    line("map_t", sizeof(map_t));
    line("shared_ptr< map<const Value, Value> >",
         sizeof(std::shared_ptr<std::map<const Value, Value>>));
    line("nim_t", sizeof(nim_t));
    line("tab_t", sizeof(tab_t));
    line("raw_buffer", Value::nb_words * sizeof(void*));
    line("Value", sizeof(Value));
    line("UndefValue", sizeof(UndefValue));
    line("IntValue", sizeof(IntValue));
    line("FloatValue", sizeof(FloatValue));
    line("FctValue", sizeof(FctValue));
    line("ProcValue", sizeof(ProcValue));
    line("ExeValue", sizeof(ExeValue));
    line("SymbValue", sizeof(SymbValue));
    line("StringValue", sizeof(StringValue));
    line("TabValue", sizeof(TabValue));
    line("MapValue", sizeof(MapValue));
    line("NimValue", sizeof(NimValue));
    line("PafValue", sizeof(PafValue));
    line("TestValueWithoutTag", sizeof(TestValueWithoutTag));
    line("TestValueWithTag", sizeof(TestValueWithTag));
    line("CorvDuration", sizeof(CorvDuration));
    Kind::listing(os);
}

void TaggedValue::statistic_value_creation_deletion(std::ostream& os) {
    long creations = 0, deletions = 0;
    for (Kind::tag_t t = 1; t <= Kind::nb_kinds; ++t) {
        creations += nb_value_creation[t].load(std::memory_order_relaxed);
        deletions += nb_value_deletion[t].load(std::memory_order_relaxed);
    }
    os << "Values: " << creations << " creations  and  " << deletions << " destructions\n";
    for (const auto& [t, k] : Kind::dico())
        if (t >= 1 && t <= Kind::nb_kinds)
            os << '\t' << k->name << ": " << nb_value_creation[t].load(std::memory_order_relaxed)
               << " creations  and  " << nb_value_deletion[t].load(std::memory_order_relaxed)
               << " destructions\n";
}
