// The message facet of the core: the batch of host messages that one burst of work under
// the environment lock produces, and the sending of a batch once the lock is released.
// STAND-IN: the batch, its hand-over and the sending hook; the core object subsystem
// completes the facet.
#pragma once

#include "Base/location.h"
#include "Exp/Values/Values.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct message_t {
    std::string receiver;
    std::vector<double> args;
    // What a message action sends: its arguments as values (numbers, texts, ...), the
    // date ($NOW) of the instant that made it and where the action is written.
    std::vector<Value> values{};
    double date = 0.0;
    yy::location location{};
};

class corvala_message {
public:
    // Filled under the environment lock, emptied at the outermost release.
    std::vector<message_t> out_batch;
    // While set (and while the core is destroyed), batches are emptied and never sent.
    bool drop_messages = false;
    size_t max_messages_in_batch = 512;
    // The host's sending of one message; none sends nothing.
    std::function<void(const message_t&)> send_one_message;

    // Moves the batch out (into `out` when given, else into a new list the caller owns);
    // null when nothing is to be sent. The batch is left empty.
    std::vector<message_t>* prepare_out_messages(std::vector<message_t>* out);
    void send_messages(const std::vector<message_t>& list);

private:
    size_t warn_threshold_ = 0;
};
