// The yardstick of bench_scanner: a flex scanner of the score's token set whose actions
// only answer a token code (baseline_scanner.ll).
#pragma once

#include <cstddef>
#include <string>

// Scans the text to its end; answers the number of tokens.
std::size_t scan_baseline(const std::string& text);
