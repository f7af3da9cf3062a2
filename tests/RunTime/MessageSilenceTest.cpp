/*
 * Fires one message with a follower under each kind of silence and checks which of the two lines
 * land in the outgoing batch. Each table row gets a fresh Driven object, applies its silence, then
 * fires the message inside a logical instant and copies the batch before that instant ends. A
 * second test checks the index that each track name maps to, and that muting an unknown name
 * reports an error and mutes nothing.
 */
#include "ExecTestSupport.h"
#include "RoadTestSupport.h"
#include "Support/Reports.h"
#include "Tree/Track.h"

#include <string>
#include <vector>

using namespace ex;

namespace {

enum class Silence { none, mute_attribute, track_muted, track_unmuted, scrub_mute, skip_local };

struct SilenceCase {
    const char* what;
    Silence silence;
    Locality locality;
    std::vector<std::string> expected; // messages that reach the batch
};

class MessageSilence : public ::testing::TestWithParam<SilenceCase> {};

} // namespace

// "violin 1" followed by "after 0": the silence step holds the message back, never its
// continuation. The batch is read before it leaves, since a muted fast-forward drops it.
TEST_P(MessageSilence, HoldsTheMessageBackButFiresTheContinuation) {
    const SilenceCase& c = GetParam();
    Driven d;
    ActionPtr m(d.message("violin", {1}));
    m->add_followed_by(d.message("after", {0}), here());
    m->locality = c.locality;
    matchl_t names{{"violin", true}};
    // The track has to exist before set_track runs, so that the message can be matched with
    // "strings", the name that the mute commands use below.
    ASSERT_TRUE(TrackDefinition::make(d.core.get(), "strings", &names, here()));
    TrackDefinition::set_track(m.get());
    switch (c.silence) {
    case Silence::none:
        break;
    case Silence::mute_attribute:
        m->mute = true;
        break;
    case Silence::track_muted:
        ASSERT_TRUE(d.core->run_command("mute", {road::text("strings")}));
        break;
    case Silence::track_unmuted:
        // Muting first and then unmuting shows that the mute can be undone: this row expects the
        // same two lines as the row with no silence.
        ASSERT_TRUE(d.core->run_command("mute", {road::text("strings")}));
        ASSERT_TRUE(d.core->run_command("unmute", {road::text("strings")}));
        break;
    case Silence::scrub_mute:
        // This is the one row whose expected batch is empty: the follower is missing from it as
        // well as the message.
        d.core->ff_message_mode = scrub_mute;
        break;
    case Silence::skip_local:
        d.core->ff_message_mode = scrub_skip_local;
        break;
    }
    std::vector<std::string> batch;
    {
        // The instant is opened and closed by hand, under the lock, because the batch has to be
        // read between Fire and end_logical_instant.
        ProtectEnv lock(d.genv());
        d.genv()->start_logical_instant(nullptr, -1.0);
        m->Fire(0.0, 0.0, RELATIVE);
        for (const message_t& sent : d.core->out_batch)
            batch.push_back(journal_line(sent));
        d.genv()->end_logical_instant();
    }
    // The mode goes back to scrub_all before finish, so that the object is not wound up in the
    // mode of the row.
    d.core->ff_message_mode = scrub_all;
    EXPECT_EQ(batch, c.expected) << c.what;
    d.finish();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, MessageSilence,
    ::testing::Values(
        SilenceCase{"nothing silences it", Silence::none, GLOBAL, {"violin@0 1", "after@0 0"}},
        SilenceCase{"@mute", Silence::mute_attribute, GLOBAL, {"after@0 0"}},
        SilenceCase{"its track is muted", Silence::track_muted, GLOBAL, {"after@0 0"}},
        SilenceCase{"its track is muted, then unmuted",
                    Silence::track_unmuted,
                    GLOBAL,
                    {"violin@0 1", "after@0 0"}},
        SilenceCase{"a muted fast-forward", Silence::scrub_mute, GLOBAL, {}},
        SilenceCase{"a scrub skips a local message", Silence::skip_local, LOCAL, {"after@0 0"}},
        SilenceCase{"a scrub keeps a global message",
                    Silence::skip_local,
                    GLOBAL,
                    {"violin@0 1", "after@0 0"}}));

TEST(TrackLookup, NamesTheBitsOfTheObjectsTracks) {
    Driven d;
    matchl_t a{{"x", true}}, b{{"y", true}};
    ASSERT_TRUE(TrackDefinition::make(d.core.get(), "first", &a, here()));
    ASSERT_TRUE(TrackDefinition::make(d.core.get(), "second", &b, here()));
    const struct {
        const char* name;
        size_t index;
    } cases[] = {{"first", 0}, {"second", 1}};
    for (const auto& c : cases)
        EXPECT_EQ(d.core->track_index(c.name), c.index) << c.name;
    // An unknown name gives an index of 32 or more, which cannot be confused with 0 or 1, the
    // indices of the two real tracks.
    EXPECT_GE(d.core->track_index("none"), 32u);
    d.core->run_command("mute", {road::text("none")});
    const auto errors = reports::errors(d.capture);
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.front().find("corvala::mute: Unknown track 'none'"), std::string::npos);
    // The refused mute must not leave a bit set for some other track.
    EXPECT_TRUE(d.core->mute_mask().none());
    d.finish();
}
