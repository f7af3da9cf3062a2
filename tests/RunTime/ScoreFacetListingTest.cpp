// The full listing of an instance's score writes the definitions its environment keeps by
// itself, each in a section of its own before the cue list.
#include "RunTime/Core/CorvalaCore.h"
#include "Support/TextsInOrder.h"
#include "Tree/Score.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

TEST(ScoreFacetListing, TheFullListingWritesTheRulesDspAndScriptOfTheInstance) {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/corvala-listing-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/main.score";
    // The stream is a temporary: it is closed at the end of the statement, so the text is on disk
    // before the score is parsed.
    std::ofstream(path) << "@fun_def @up($s) { $s }\n"
                           "@symbol_def { pi -> 3.14 }\n"
                           "@message_def out := @up\n"
                           "@dsp_inlet $$in\n"
                           "@script_def { print hi\n}\n"
                           "NOTE 60 1\n";
    corvala_core core;
    ASSERT_TRUE(core.ScoreParsingFull(path, true));
    ASSERT_NE(core.get_score(), nullptr);
    std::ostringstream os;
    core.get_score()->show(os);
    const std::string text = os.str();
    std::filesystem::remove_all(folder);
    // Other text may stand between two pieces, but a piece must match as a whole: the symbol and
    // message definitions have to follow each other directly. The listing puts the message name in
    // quotes, which the source does not.
    const char* const in_order[] = {
        "// --- Preamble: Rules",
        "@symbol_def { pi -> 3.14 }\n@message_def \"out\" := @up\n",
        "// --- Preamble: DSP",
        "@dsp_inlet $$in\n",
        "// --- Preamble: Scripts",
        "@script_def {\n",
        "print hi",
        "// === Cue list",
    };
    EXPECT_TRUE(texts_in_order(text, in_order));
}

} // namespace
