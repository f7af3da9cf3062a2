// What the map tests share: a fixture that collects the console and counts the errors.
#pragma once

#include "Base/Error.h"
#include "Platform/Max/ext_console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class NimTest : public ::testing::Test {
protected:
    void SetUp() override {
        host_console::set_echo(false);
        reset_global_error_counter();
    }
    void TearDown() override { host_console::set_echo(true); }

    std::vector<std::string> errors() const { return capture.texts(host_console::LineKind::error); }
    std::vector<std::string> posts() const { return capture.texts(host_console::LineKind::post); }
    int error_count() const { return get_global_error_counter(); }
    void forget() {
        capture.clear();
        reset_global_error_counter();
    }

    host_console::Capture capture;
};
