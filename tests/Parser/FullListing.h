// What the round trips of whole scores share: a score file loaded by an instance and
// listed whole, and the parts of a listing that change from one load to the next.
#pragma once

#include "RunTime/Core/CorvalaCore.h"
#include "Support/EventFields.h"
#include "Tree/Action.h"
#include "Tree/AttributeLookups.h"
#include "Tree/Score.h"

#include <regex>
#include <sstream>
#include <string>

// The full listing of the instance's score, or "" when the load failed; `fields`, when
// given, receives what the events hold and whether their action groups are tight.
inline std::string load_and_list(const std::string& path, std::string* fields = nullptr) {
    corvala_core core;
    core.open_viewers = false;
    if (!core.ScoreParsingFull(path, true) || !core.get_score()) return "";
    const Score& score = *core.get_score();
    if (fields) {
        *fields = event_fields(score);
        for (const Event* e : score.events())
            *fields += e->action() ? std::to_string(get_tight(e->action()->attributes)) : "-";
    }
    std::ostringstream os;
    score.show(os);
    return os.str();
}

// The file's name and the places in it (lines and columns) change from one listing to the
// next; nothing else may.
inline std::string without_places(const std::string& listing) {
    std::string text = std::regex_replace(listing, std::regex("// SCORE: [^\n]*"), "// SCORE:");
    text = std::regex_replace(text, std::regex("line [0-9]+"), "line");
    return std::regex_replace(
        text, std::regex("l\\.[0-9]+:[0-9]+(-[0-9]+)?( - l\\.[0-9]+:[0-9]+)?"), "l.");
}

// Nor do the blanks at line ends (an attribute list the reading makes empty where the
// score had none) and the places of actions the score did not write (those the one-line
// curves make).
inline std::string without_line_end_blanks(const std::string& listing) {
    const std::string text =
        std::regex_replace(without_places(listing), std::regex(" l\\.\n"), "\n");
    return std::regex_replace(text, std::regex("[ \t]+\n"), "\n");
}
