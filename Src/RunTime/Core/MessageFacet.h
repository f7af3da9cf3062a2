// The message facet of the core: the batch of host messages that one burst of work under
// the environment lock produces, taking it out at the outermost release, and sending a
// batch once the lock is released, under the cap of one batch.
#pragma once

#include "RunTime/Core/CorvalaForward.h"
#include "RunTime/Execution/MessageShells.h"

#include <cstddef>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// The message mode of a fast-forward.
enum scrub_type { scrub_all = 0, scrub_mute = 1, scrub_skip_local = 2 };

class corvala_message : public virtual corvala_forward {
public:
    corvala_message();

    // Filled under the environment lock, emptied at the outermost release.
    MessageBatch out_batch;
    // While set, batches are emptied and never sent.
    bool drop_messages = false;
    // The most messages one batch sends; the rest is refused with a report.
    size_t max_messages_in_batch = 512;
    // The sending of one message when the host class does not override `deliver`.
    std::function<void(const message_t&)> send_one_message;
    // `scrub_all` outside fast-forwards; `scrub_mute` lets no message leave.
    int ff_message_mode = scrub_all;

    // Moves the batch out (into `out` when given, else into a new list the caller owns);
    // null when nothing is to be sent. The batch is left empty.
    MessageBatch* prepare_out_messages(MessageBatch* out);
    // Sends the first `max_messages_in_batch` messages, reports the rest.
    void send_messages(const MessageBatch& list);

    // Before an assertion failure is reported: the batch leaves now on the thread that
    // runs the instant, else it is handed to the scheduler's thread.
    static void purge_messages_when_assertion_fails(corvala_core* core);

    // True the first time a receiver is found unreachable since the last reset.
    bool bad_receiver(const std::string& name) const;
    void reset_bad_receiver();

    void info(short verbosity) const;

protected:
    // The host's sending of one message.
    virtual void deliver(const message_t& m);

private:
    // Per object: one instance's large batch must not silence another's warning.
    size_t warn_threshold_ = 0;
    mutable std::mutex bad_lock_;
    mutable std::set<std::string> bad_receivers_;
};

std::ostream& operator<<(std::ostream& os, const message_t& m);
