// Listings are checked for the texts that matter, in the order they must come, without
// pinning the layout around them.
#pragma once

#include <gtest/gtest.h>

#include <string>

// Success when `text` holds each of `parts` after the one before it; a failure names the
// first part not found there and shows the whole text.
template <class Parts>
::testing::AssertionResult texts_in_order(const std::string& text, const Parts& parts) {
    std::string::size_type at = 0;
    for (const auto& part : parts) {
        const std::string wanted(part);
        const std::string::size_type found = text.find(wanted, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure()
                   << "missing after offset " << at << ": " << wanted << "\n"
                   << text;
        at = found + wanted.size();
    }
    return ::testing::AssertionSuccess();
}
