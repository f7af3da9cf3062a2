// What the grammar tests share: an instance, a driver serving it, and a capture of the
// console, with shortcuts that load a text and answer its listing or its reports.
#pragma once

#include "Base/Error.h"
#include "Exp/Functions/UserFunction.h"
#include "Parser/parsedriver.h"
#include "Platform/Max/ext_console.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "ScanFixture.h"
#include "Support/CoreFixture.h"
#include "Tree/Score.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

class GrammarTest : public ::testing::Test, public support::CoreFixture {
protected:
    void SetUp() override {
        reset_global_error_counter();
        driver.core = &core;
    }

    std::unique_ptr<Score> load(const std::string& text) { return driver.parse_string(text); }

    // The printed body of a function the text defines.
    std::string function_text(const std::string& name) const {
        const FunctionDefinition* f = core.global_environment()->get_function(name);
        if (!f) return "<no function " + name + ">";
        std::ostringstream os;
        f->show(os);
        return os.str();
    }

    // The first error line, or "" when there is none.
    std::string first_error() const { return reports::first(errors()); }

    corvala_core& core = *owned_core;
    TestDriver driver;
};

// A text of an expression table and how it prints back.
struct ExpressionCase {
    const char* text;
    const char* printed;
};

// The tables that read each text as the body of a function @g and compare its printed
// body.
class FunctionBodyGrammarTest : public GrammarTest,
                                public ::testing::WithParamInterface<ExpressionCase> {
protected:
    // `params` are @g's parameters: the free names of the table's texts.
    // `preamble` declares what the texts name beside the parameters.
    void expect_printed_body(const std::string& params, const std::string& preamble = "") {
        const ExpressionCase& c = GetParam();
        auto score = load(preamble + "@fun_def @g(" + params + ") { " + c.text + " }\n");
        ASSERT_NE(score, nullptr) << c.text << "\n" << first_error();
        EXPECT_EQ(body_of(function_text("@g")), c.printed) << c.text;
    }

    // A body is printed between the braces of its function, one level in. Hidden names
    // are numbered process-wide: their numbers are left out.
    static std::string body_of(const std::string& printed) {
        const std::string listing =
            std::regex_replace(printed, std::regex("__anonymous[0-9]+"), "__anonymous");
        std::size_t open = listing.find("{\n");
        std::size_t close = listing.rfind("\n}");
        if (open == std::string::npos || close == std::string::npos || close < open) return listing;
        std::string body = listing.substr(open + 2, close - open - 2);
        std::size_t first = body.find_first_not_of(' ');
        return first == std::string::npos ? body : body.substr(first);
    }
};
