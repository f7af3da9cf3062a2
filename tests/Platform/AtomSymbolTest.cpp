/*
 * Checks the host layer's symbols and atoms. Symbols are interned, so equal text must give the
 * same pointer from whichever thread asks; the atom getters convert between number types and
 * answer zero or the empty symbol when they cannot; box text is split into typed atoms and can be
 * printed back. The tests use no fixture, and the table-driven ones pair an input with the answer
 * expected for it.
 */
#include "HostFixture.h"

#include <cmath>
#include <set>
#include <thread>

namespace {

TEST(Symbols, OneSymbolPerTextFromEveryThread) {
    constexpr int THREADS = 4;
    std::vector<std::vector<t_symbol*>> seen(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            // The threads ask for the same 500 texts in the same order, so their pointer lists can
            // be compared whole. Thread t writes to seen[t] alone, and the outer vector has its
            // full size before the first thread starts, so no lock is needed.
            for (int i = 0; i < 500; ++i)
                seen[size_t(t)].push_back(gensym(("sym" + std::to_string(i)).c_str()));
        });
    for (auto& t : threads)
        t.join();
    for (int t = 1; t < THREADS; ++t)
        EXPECT_EQ(seen[size_t(t)], seen[0]);
    // Equal lists would also come from one symbol shared by all texts; 500 distinct pointers rule
    // that out.
    EXPECT_EQ(std::set<t_symbol*>(seen[0].begin(), seen[0].end()).size(), 500u);
    EXPECT_STREQ(seen[0][42]->s_name, "sym42");
    EXPECT_EQ(gensym(nullptr), gensym(""));
}

TEST(Atoms, GettersConvertBetweenNumbersAndAnswerZeroOtherwise) {
    struct Case {
        t_atom atom;
        t_atom_long as_long;
        double as_float;
        const char* as_sym;
    };
    // Conversion to long truncates toward zero, so -2.75 gives -2 and not -3. A float beyond the
    // long's range is clamped, 1e300 to INT64_MAX, and NaN becomes 0.
    const Case cases[] = {
        {host_atom::make_long(-7), -7, -7.0, ""},
        {host_atom::make_float(2.75), 2, 2.75, ""},
        {host_atom::make_float(-2.75), -2, -2.75, ""},
        {host_atom::make_float(1e300), INT64_MAX, 1e300, ""},
        {host_atom::make_float(std::nan("")), 0, std::nan(""), ""},
        {host_atom::make_sym("bang"), 0, 0.0, "bang"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(host_atom::to_text(c.atom));
        EXPECT_EQ(atom_getlong(&c.atom), c.as_long);
        // NaN never equals itself, so a comparison would fail even on the right answer.
        if (!std::isnan(c.as_float)) {
            EXPECT_EQ(atom_getfloat(&c.atom), c.as_float);
        }
        EXPECT_STREQ(atom_getsym(&c.atom)->s_name, c.as_sym);
    }
    EXPECT_EQ(atom_getlong(nullptr), 0);
    EXPECT_EQ(atom_gettype(nullptr), A_NOTHING);
}

TEST(Atoms, AllocationUsesTheCallersArrayWhenBigEnough) {
    t_atom mine[2];
    t_atom* av = mine;
    long ac = 2;
    // Starts at 1 so that the 0 expected below must have been written by the call.
    char alloc = 1;
    EXPECT_EQ(atom_alloc_array(2, &ac, &av, &alloc), MAX_ERR_NONE);
    EXPECT_EQ(av, mine);
    EXPECT_EQ(alloc, 0);
    // With no array to offer, the call allocates one and sets alloc to 1; the caller then has to
    // free it.
    ac = 0;
    av = nullptr;
    EXPECT_EQ(atom_alloc_array(2, &ac, &av, &alloc), MAX_ERR_NONE);
    EXPECT_EQ(ac, 2);
    EXPECT_EQ(alloc, 1);
    sysmem_freeptr(av);
    EXPECT_EQ(atom_alloc_array(0, &ac, &av, &alloc), MAX_ERR_GENERIC);
}

TEST(Atoms, BoxTextsSplitIntoIntegersFloatsAndSymbols) {
    std::vector<t_atom> a = host_atom::parse("corvala~ MIDI 12 1.5 -3 1e3 inf @OUTLET");
    ASSERT_EQ(a.size(), 8u);
    const short types[] = {A_SYM, A_SYM, A_LONG, A_FLOAT, A_LONG, A_FLOAT, A_SYM, A_SYM};
    for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(a[i].a_type, types[i]) << i;
    // The float 1e3 is printed back as 1000.0, so the text is not reproduced letter for letter,
    // while "inf" stays a symbol.
    EXPECT_EQ(host_atom::to_text(a), "corvala~ MIDI 12 1.5 -3 1000.0 inf @OUTLET");
}

TEST(Atoms, ADoubleQuotedTextIsOneSymbolWithoutItsQuotes) {
    struct Case {
        const char* box;
        std::vector<std::string> symbols; // each atom's text, "#" before a number
    };
    // Quotes may open inside a word: file="a b"c becomes the one symbol file=a bc. An unclosed
    // quote runs to the end of the text, and an empty pair still yields an atom.
    const Case cases[] = {
        {R"(read "my dir/score.txt")", {"read", "my dir/score.txt"}},
        {R"(playstring "out (( ")", {"playstring", "out (( "}},
        {R"(x "12" 12)", {"x", "12", "#12"}},
        {R"(x "")", {"x", ""}},
        {R"(x "a \"b\" \\c")", {"x", R"(a "b" \c)"}},
        {R"(x file="a b"c d)", {"x", "file=a bc", "d"}},
        {R"(x "unclosed tail)", {"x", "unclosed tail"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        // The "#" keeps the number 12 apart from the quoted symbol "12", whose texts are otherwise
        // the same.
        for (const t_atom& a : host_atom::parse(c.box))
            got.push_back(a.a_type == A_SYM ? std::string(a.a_w.w_sym->s_name)
                                            : "#" + host_atom::to_text(a));
        EXPECT_EQ(got, c.symbols) << c.box;
    }
}

} // namespace
