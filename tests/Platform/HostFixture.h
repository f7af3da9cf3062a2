// A run of the host layer in simulated time for each test, with the console kept off
// standard error and its lines collected.
#pragma once

#include "Platform/Max/host_runtime.h"
#include "Support/Reports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        host_console::set_echo(false);
        host_runtime::start(host_runtime::TimeMode::simulated);
        console_.clear();
    }
    void TearDown() override {
        host_runtime::stop();
        host_console::set_echo(true);
    }

    std::vector<std::string> errors() const { return reports::errors(console_); }

    host_console::Capture console_;
};

inline std::vector<t_atom> atoms(const std::string& text) {
    return host_atom::parse(text);
}
