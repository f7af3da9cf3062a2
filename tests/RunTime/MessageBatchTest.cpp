#include "RunTime/Execution/MessageShells.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> receivers(const MessageBatch& batch) {
    std::vector<std::string> names;
    for (const message_t& m : batch)
        names.push_back(m.receiver);
    return names;
}

} // namespace

// A sent message's storage is filled again in place: nothing of the last message (its
// arguments, values, date, place or a longer receiver) is left in the new one.
TEST(MessageBatch, AShellFilledAgainCarriesNothingOfItsLastMessage) {
    MessageBatch batch;
    yy::location first_place, second_place;
    first_place.begin.line = 3;
    second_place.begin.line = 7;
    message_t& first = batch.add("a_rather_long_receiver_name_beyond_small_text", 1.0, first_place);
    first.args = {1.0, 2.0, 3.0};
    first.values = {IntValue(1), IntValue(2), IntValue(3)};
    const double* room = first.args.data();
    batch.clear();
    EXPECT_TRUE(batch.empty());

    message_t& second = batch.add("b", 2.0, second_place);
    EXPECT_EQ(batch.size(), 1u);
    EXPECT_EQ(second.receiver, "b");
    EXPECT_TRUE(second.args.empty());
    EXPECT_TRUE(second.values.empty());
    EXPECT_EQ(second.date, 2.0);
    EXPECT_EQ(second.location.begin.line, 7u);
    second.args.push_back(4.0);
    EXPECT_EQ(second.args.data(), room) << "the argument room is kept";
}

// The object's batch and the sending one trade places: the messages leave in the order
// they were made, and the sent ones come back as room for the next instant.
TEST(MessageBatch, TradedBatchesKeepTheOrderAndTheirShells) {
    MessageBatch out, sending;
    const yy::location here;
    out.add("one", 0.0, here);
    out.push_back({"two", {2.0}});
    out.add("three", 0.0, here);
    sending.swap(out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(receivers(sending), (std::vector<std::string>{"one", "two", "three"}));

    sending.clear();
    out.swap(sending);
    out.push_back({"four", {4.0}});
    out.add("five", 0.0, here);
    EXPECT_EQ(receivers(out), (std::vector<std::string>{"four", "five"}));
    EXPECT_EQ(out[0].args, (std::vector<double>{4.0}));
    EXPECT_TRUE(out[1].args.empty());
}
