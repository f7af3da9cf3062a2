/*
 * Checks attributes: named values of an object that are read and written either at an offset in
 * its record or through accessor functions. One class, built on first use and shared by the tests,
 * declares the attributes; the fixture allocates a fresh record for each test and frees it before
 * the host goes down. Its get and set helpers turn atoms to text and back, so the tests compare
 * strings and look into the record where the storage itself matters.
 */
#include "HostFixture.h"

#include <cstddef>

namespace {

// The object header comes first because the pointer from object_alloc is used as a Rec. The
// attributes reach the other fields through offsetof, so a field's C type has to agree with the
// type name given in rec_class, such as char for onoff and float64 for tune.
struct Rec {
    t_object ob;
    char onoff;
    t_atom_long pair[2];
    double tune;
    t_atom conf[2];
    t_atom_long width;
    t_atom_long height;
};

// Global because the accessors are plain functions that know nothing of the fixture; SetUp empties
// it.
std::vector<std::string> accessor_calls;

t_max_err width_get(Rec* x, void*, long* ac, t_atom** av) {
    char alloc;
    // Called with a count of 0 and a null array, as the fixture's get does, this allocates the
    // atom that get later frees.
    if (atom_alloc(ac, av, &alloc)) return MAX_ERR_GENERIC;
    atom_setlong(*av, x->width);
    accessor_calls.push_back("get");
    return MAX_ERR_NONE;
}

t_max_err width_set(Rec* x, void*, long ac, t_atom* av) {
    // Logged before the value is looked at, so a refused value leaves its trace too. The number is
    // the count of atoms, not the value.
    accessor_calls.push_back("set " + std::to_string(ac));
    // Zero, a negative number or no argument leaves the width as it was, and the caller still gets
    // MAX_ERR_NONE.
    if (ac && av && atom_getlong(av) > 0) x->width = atom_getlong(av);
    return MAX_ERR_NONE;
}

// The fixture makes its records with object_alloc and class_new merely needs a constructor, so
// there is nothing to build here.
void* rec_new(t_symbol*, long, t_atom*) {
    return nullptr;
}

t_class* rec_class() {
    // Built once for the whole run. Whatever a test adds to this class stays for the tests after
    // it, and the order of the class_addattr calls is the order in which the names are listed.
    static t_class* c = [] {
        t_class* k = class_new("attrs", rec_new, nullptr, long(sizeof(Rec)), nullptr, A_GIMME, 0);
        class_addattr(k, attr_offset_new("suivi", gensym("char"), 0, nullptr, nullptr,
                                         long(offsetof(Rec, onoff))));
        // The 2 is the number of elements. The 0 before the last offset means that no count is
        // stored in the record, so a read always gives both elements.
        class_addattr(k, attr_offset_array_new("analysis", gensym("long"), 2, 0, nullptr, nullptr,
                                               0, long(offsetof(Rec, pair))));
        class_addattr(k, attr_offset_new("tune", gensym("float64"), 0, nullptr, nullptr,
                                         long(offsetof(Rec, tune))));
        class_addattr(k, attr_offset_array_new("vistrelconf", gensym("atom"), 2, 0, nullptr,
                                               nullptr, 0, long(offsetof(Rec, conf))));
        class_addattr(k, attr_offset_new("vistrel_width", gensym("long"), 0, nullptr, nullptr,
                                         long(offsetof(Rec, width))));
        // The attribute must already have been added to the class, since it is looked up by name
        // here and its accessors are replaced in place.
        t_object* attr = class_attr_get(k, gensym("vistrel_width"));
        object_method(attr, gensym("setmethod"), gensym("get"), width_get);
        object_method(attr, gensym("setmethod"), gensym("set"), width_set);
        class_attr_addattr_parse(k, "suivi", "style", gensym("symbol"), 0, "onoff");
        class_attr_addattr_format(k, "suivi", "label", gensym("symbol"), 0, "s",
                                  gensym_tr("Use Score Follower"));
        class_attr_addattr_format(k, "suivi", "category", gensym("symbol"), 0, "s",
                                  str_tr("Corvala"));
        class_attr_addattr_parse(k, "suivi", "save", gensym("long"), 0, "1");
        return k;
    }();
    return c;
}

class Attributes : public HostTest {
protected:
    void SetUp() override {
        // The host has to be up before an object can be allocated; TearDown goes the opposite way.
        HostTest::SetUp();
        accessor_calls.clear();
        x = static_cast<Rec*>(object_alloc(rec_class()));
    }
    void TearDown() override {
        object_free(x);
        HostTest::TearDown();
    }
    std::string get(const char* name) {
        long ac = 0;
        t_atom* av = nullptr;
        // The null array makes the attribute allocate the atoms, which then belong to this helper
        // and are freed once turned to text.
        if (object_attr_getvalueof(x, gensym(name), &ac, &av) != MAX_ERR_NONE) return "<error>";
        std::string text = host_atom::to_text(ac, av);
        sysmem_freeptr(av);
        return text;
    }
    t_max_err set(const char* name, const std::string& values) {
        std::vector<t_atom> a = atoms(values);
        return object_attr_setvalueof(x, gensym(name), long(a.size()), a.data());
    }
    Rec* x = nullptr;
};

TEST_F(Attributes, OffsetStorageIsReadAndWrittenByType) {
    struct Case {
        const char* name;
        const char* set;
        const char* got;
    };
    // The rows share one record and depend on their order: "2048" reads back as "2048 512" because
    // the row before it stored 512. Writing 2.7 to a char attribute truncates it to 2.
    const Case cases[] = {
        {"suivi", "1", "1"},
        {"suivi", "0", "0"},
        {"suivi", "2.7", "2"},
        {"tune", "442", "442.0"},
        {"tune", "442.5", "442.5"},
        {"analysis", "4096 512", "4096 512"},
        {"analysis", "2048", "2048 512"}, // an array keeps the elements not given
        {"vistrelconf", "localhost 6789", "localhost 6789"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.set);
        EXPECT_EQ(set(c.name, c.set), MAX_ERR_NONE);
        EXPECT_EQ(get(c.name), c.got);
    }
    // Reading the fields directly shows that the values landed at the declared offsets, which a
    // matching get alone would not prove.
    EXPECT_EQ(x->pair[0], 2048);
    EXPECT_EQ(x->pair[1], 512);
    EXPECT_EQ(x->tune, 442.5);
}

TEST_F(Attributes, ZeroedStorageReadsAsZero) {
    EXPECT_EQ(get("vistrelconf"), "0 0");
    EXPECT_EQ(get("analysis"), "0 0");
}

TEST_F(Attributes, CustomAccessorsInstalledBySetmethodAreUsed) {
    EXPECT_EQ(set("vistrel_width", "1024"), MAX_ERR_NONE);
    EXPECT_EQ(get("vistrel_width"), "1024");
    EXPECT_EQ(set("vistrel_width", "-5"), MAX_ERR_NONE); // the setter refuses it
    EXPECT_EQ(get("vistrel_width"), "1024");
    // The refused -5 appears as the second "set 1": the setter did run and kept the old width by
    // itself.
    EXPECT_EQ(accessor_calls, (std::vector<std::string>{"set 1", "get", "set 1", "get"}));
}

TEST_F(Attributes, AnAttributesNameIsAMessageThatSetsIt) {
    t_atom one = host_atom::make_long(1);
    // The class has no method called "suivi", so the message has to find the attribute and store
    // its argument there.
    EXPECT_EQ(object_method_typed(x, gensym("suivi"), 1, &one, nullptr), MAX_ERR_NONE);
    EXPECT_EQ(x->onoff, 1);
    EXPECT_EQ(object_attr_getlong(x, gensym("suivi")), 1);
    EXPECT_EQ(object_attr_setfloat(x, gensym("tune"), 415.0), MAX_ERR_NONE);
    EXPECT_EQ(object_attr_getfloat(x, gensym("tune")), 415.0);
    EXPECT_EQ(set("nothere", "1"), MAX_ERR_GENERIC);
}

TEST_F(Attributes, DisplayPropertiesAreKeptPerAttribute) {
    auto text = [](const std::vector<t_atom>& a) { return host_atom::to_text(a); };
    EXPECT_EQ(text(host_attr::property(rec_class(), "suivi", "style")), "onoff");
    EXPECT_EQ(text(host_attr::property(rec_class(), "suivi", "label")), "Use Score Follower");
    EXPECT_EQ(text(host_attr::property(rec_class(), "suivi", "category")), "Corvala");
    auto save = host_attr::property(rec_class(), "suivi", "save");
    ASSERT_EQ(save.size(), 1u);
    // The property was given as the text "1" with the type long, so it must come back as a number
    // and not as a symbol.
    EXPECT_EQ(save[0].a_type, A_LONG);
    EXPECT_TRUE(host_attr::property(rec_class(), "tune", "save").empty());
    // The class is shared, so this list also relies on the refused attributes of the next test
    // leaving nothing behind, whatever order the tests run in.
    EXPECT_EQ(
        host_attr::names(rec_class()),
        (std::vector<std::string>{"suivi", "analysis", "tune", "vistrelconf", "vistrel_width"}));
}

TEST_F(Attributes, AttributesOutsideTheRecordOrTwiceAreRefused) {
    t_class* c = rec_class();
    // An offset equal to the record's size starts just past its end, so a long stored there would
    // lie outside the object.
    EXPECT_EQ(class_addattr(c, attr_offset_new("far", gensym("long"), 0, nullptr, nullptr,
                                               long(sizeof(Rec)))),
              MAX_ERR_GENERIC);
    EXPECT_EQ(class_addattr(c, attr_offset_new("tune", gensym("float64"), 0, nullptr, nullptr, 8L)),
              MAX_ERR_DUPLICATE);
    // An unknown type is refused on creation, while the two attributes above are refused when
    // added to the class. The three refusals make the three errors counted below.
    EXPECT_EQ(attr_offset_new("odd", gensym("complex"), 0, nullptr, nullptr, 8L), nullptr);
    EXPECT_EQ(errors().size(), 3u);
}

} // namespace
