// What the grammar tests share: an instance, a driver serving it, and a capture of the
// console, with shortcuts that load a text and answer its listing or its reports.
#pragma once

#include "Base/Error.h"
#include "Exp/Environment/GlobalEnvironment.h"
#include "Exp/Functions/UserFunction.h"
#include "Parser/parsedriver.h"
#include "Platform/Max/ext_console.h"
#include "RunTime/CorvalaCore.h"
#include "ScanFixture.h"
#include "Tree/Score.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

class GrammarTest : public ::testing::Test {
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

    std::vector<std::string> errors() const { return capture.texts(host_console::LineKind::error); }
    // The first error line, or "" when there is none.
    std::string first_error() const {
        auto e = errors();
        return e.empty() ? std::string() : e.front();
    }

    corvala_core core;
    TestDriver driver;
    host_console::Capture capture;
};
