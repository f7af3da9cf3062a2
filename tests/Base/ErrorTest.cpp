/*
 * Checks how errors and warnings are worded, which host object they are sent to and which counter
 * they raise. Each test reports through the functions and macros under test, then reads the lines
 * that a Capture collected and the error count. A ReportContextGuard puts a FakeObject in scope:
 * from then on reports on that thread can name its scope and host object, and the counter read is
 * that object's own. Without a guard, the count is the one that the fixture resets before each
 * test.
 */
#include "Base/Error.h"
#include "Base/TextUtils.h"
#include "Platform/Max/ext_console.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

using host_console::Capture;
using host_console::LineKind;

namespace {

// Stands in for a reporting object with a chosen host and scope name. A null scope adds no scope
// line, so one error then counts exactly one. The name is only pointed to and must outlive the
// object.
struct FakeObject : ReportContext {
    t_object* object;
    const char* scope;
    FakeObject(t_object* o, const char* s) : object(o), scope(s) {}
    t_object* report_host_object() const override { return object; }
    const char* report_scope_name() override { return scope; }
};

// Makes distinct addresses, 16 for 1 and 32 for 2, that the tests only compare. Pass no 0: it
// would give null, which means no host object.
t_object* fake_host(int n) {
    return reinterpret_cast<t_object*>(static_cast<uintptr_t>(n * 16));
}

// Both ends share the one file name, held by pointer, so the string must outlive the location.
yy::location loc(int l1, int c1, int l2, int c2, const std::string* file) {
    return yy::location(yy::position(file, l1, c1), yy::position(file, l2, c2));
}

class ErrorTest : public ::testing::Test {
protected:
    // The count outlives a test, so without this reset the exact counts below would depend on
    // which tests ran before.
    void SetUp() override { reset_global_error_counter(); }
    Capture capture;
};

TEST_F(ErrorTest, LocatedFormsReadAsGiven) {
    const std::string* f = uniq("score.txt");
    struct Case {
        const char* message;
        yy::location where;
        const char* error_text;
        const char* warning_text;
    } cases[] = {
        {"bad application", loc(7, 3, 7, 9, f),
         "bad application at line 7, characters 3-9  file score.txt",
         "    bad application at line 7, characters 3-9  file score.txt"},
        {nullptr, loc(7, 3, 9, 2, f),
         "    from line 7, characters 3 to line 9, characters 2  file score.txt",
         "    from line 7, characters 3 to line 9, characters 2  file score.txt"},
        {"m", loc(2, 1, 2, 4, nullptr), "m at line 2, characters 1-4  file ",
         "    m at line 2, characters 1-4  file "},
    };
    for (const Case& c : cases) {
        capture.clear();
        error_location(c.message, c.where);
        post_location(c.message, c.where);
        auto errors = capture.texts(LineKind::error);
        auto posts = capture.texts(LineKind::post);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], c.error_text);
        ASSERT_EQ(posts.size(), 1u); // no host object: the warning is a plain post
        EXPECT_EQ(posts[0], std::string("WARNING: ") + c.warning_text);
    }
    EXPECT_EQ(get_global_error_counter(), 3); // warnings count nothing
}

TEST_F(ErrorTest, UnlocatedFormsDependOnTheScope) {
    error_location(nullptr, noloc); // nothing known, nothing happens
    EXPECT_TRUE(capture.texts().empty());
    EXPECT_EQ(get_global_error_counter(), 0);

    error_location("oops", noloc);
    EXPECT_EQ(capture.texts(LineKind::error).back(), "oops (at unknown location)");

    FakeObject obj(nullptr, "G1");
    // Declared after the object, so it is destroyed first. The object's counter starts at zero:
    // the earlier "oops" is not part of the 2 expected at the end.
    ReportContextGuard guard(&obj);
    capture.clear();
    error_location(nullptr, noloc);
    error_location("oops", noloc);
    post_location("careful", noloc);
    auto texts = capture.texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "    current scope: G1");
    EXPECT_EQ(texts[1], "oops in current scope: G1");
    EXPECT_EQ(texts[2], "WARNING:     careful in current scope: G1");
    EXPECT_EQ(get_global_error_counter(), 2);
}

TEST_F(ErrorTest, StandardReportCountsTheScopeLine) {
    minimal_corvala_error_message("first");
    EXPECT_EQ(get_global_error_counter(), 1);

    FakeObject obj(fake_host(1), "loop L");
    ReportContextGuard guard(&obj);
    capture.clear();
    minimal_corvala_error_message("second");
    // Two for the text and its scope line, both on the object's counter; "first" was counted
    // outside it.
    EXPECT_EQ(get_global_error_counter(), 2);
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "second");
    EXPECT_EQ(lines[0].object, fake_host(1));
    EXPECT_EQ(lines[1].text, "    current scope: loop L");
}

TEST_F(ErrorTest, WarningGoesToTheObjectAndCountsNothing) {
    FakeObject obj(fake_host(2), nullptr);
    ReportContextGuard guard(&obj);
    minimal_corvala_warning_message("mind the gap");
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].kind, LineKind::warning);
    EXPECT_EQ(lines[0].object, fake_host(2));
    EXPECT_EQ(lines[0].text, "mind the gap");
    EXPECT_EQ(get_global_error_counter(), 0);
}

TEST_F(ErrorTest, LongTextsAreCut) {
    std::string big(5000, 'x');
    minimal_corvala_error_message(big);
    ASSERT_EQ(capture.texts().size(), 1u);
    EXPECT_EQ(capture.texts()[0].size(), 1023u);
    // The formatting macro cuts at the same length as the plain function: 5000 characters become
    // 1023.
    CORVALA_ERROR("%s", big.c_str());
    EXPECT_EQ(capture.texts()[1].size(), 1023u);
}

TEST_F(ErrorTest, InternalErrorIsGlobalAndUncounted) {
    FakeObject obj(fake_host(3), "G");
    ReportContextGuard guard(&obj);
    CORVALA_INTERNAL_ERROR();
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    // Null although an object with a host is in scope: an internal error is not attributed to it.
    EXPECT_EQ(lines[0].object, nullptr);
    EXPECT_EQ(lines[0].text.rfind("Internal Error (please report): ", 0), 0u);
    // The text carries the name of this source file, so renaming the file breaks this check.
    EXPECT_NE(lines[0].text.find("ErrorTest.cpp"), std::string::npos);
    EXPECT_EQ(get_global_error_counter(), 0);
}

TEST_F(ErrorTest, OneObjectsErrorsNeverCountAgainstAnother) {
    FakeObject a(fake_host(4), nullptr), b(fake_host(5), nullptr);
    std::thread ta([&] {
        ReportContextGuard g(&a);
        for (int i = 0; i < 50; ++i)
            minimal_corvala_error_message("a fails");
    });
    std::thread tb([&] {
        ReportContextGuard g(&b);
        // Resets with b in scope, while the other thread may be counting on a: a's 50 must survive
        // in either order.
        reset_global_error_counter();
        EXPECT_EQ(get_global_error_counter(), 0);
    });
    ta.join();
    tb.join();
    EXPECT_EQ(a.error_counter.load(), 50);
    EXPECT_EQ(b.error_counter.load(), 0);
    // This thread has no guard, so it reads the count outside both objects.
    EXPECT_EQ(get_global_error_counter(), 0);
    for (auto& l : capture.lines())
        EXPECT_EQ(l.object, fake_host(4));
}

TEST_F(ErrorTest, ShortLocationForms) {
    const std::string* f = uniq("x");
    EXPECT_EQ(print_location(loc(12, 3, 12, 9, f)), "l.12:3-9");
    EXPECT_EQ(print_location(loc(12, 3, 14, 1, f)), "l.12:3 - l.14:1");
    EXPECT_EQ(print_location(noloc), "");
}

// The stream form names an anonymous scope: the end's file is written by its name, also
// when the begin has none.
TEST_F(ErrorTest, StreamFormWritesTheFileNames) {
    const std::string* f = uniq("piece.score");
    const struct {
        yy::location where;
        const char* text;
    } cases[] = {
        {yy::location(yy::position(nullptr, 1, 1), yy::position(f, 5, 7)), "1.1-piece.score:5.6"},
        {loc(2, 3, 2, 9, f), "piece.score:2.3-8"},
        {loc(2, 3, 4, 1, f), "piece.score:2.3-4.0"},
    };
    // The stream form prints the column before the end: 7 reads as 6, 9 as 8 and 1 as 0. The other
    // forms print the end column as given.
    for (const auto& c : cases) {
        std::ostringstream os;
        os << c.where;
        EXPECT_EQ(os.str(), c.text);
    }
}

} // namespace
