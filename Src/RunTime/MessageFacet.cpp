/*
 * Hands the accumulated batch to a sender and sends a batch message by message, warning about
 * large batches and capping how many messages go out.
 */
#include "RunTime/MessageFacet.h"

#include "Base/Error.h"

#include <cstdio>

std::vector<message_t>* corvala_message::prepare_out_messages(std::vector<message_t>* out) {
    if (drop_messages) {
        out_batch.clear();
        return nullptr;
    }
    if (out_batch.empty()) return nullptr;
    // With the default maximum of 512, the first warning comes at 64 messages; a batch of 70 then
    // moves the threshold to 80.
    if (warn_threshold_ == 0) warn_threshold_ = max_messages_in_batch / 8;
    if (out_batch.size() >= warn_threshold_) {
        CORVALA_WARNING("Sending %zu messages simultaneously", out_batch.size());
        std::fprintf(stderr, "Warning: sending %zu messages simultaneously\n", out_batch.size());
        warn_threshold_ = out_batch.size() + 10;
    }
    std::vector<message_t>* list = out ? out : new std::vector<message_t>;
    // The swap copies no message, and the clear drops whatever `out` held before.
    list->swap(out_batch);
    out_batch.clear();
    return list;
}

void corvala_message::send_messages(const std::vector<message_t>& list) {
    size_t sent = 0;
    for (const message_t& m : list) {
        if (sent == max_messages_in_batch) {
            CORVALA_ERROR("Cowardly refuse to send %zu messages: keep the first %lu", list.size(),
                          static_cast<unsigned long>(max_messages_in_batch));
            break;
        }
        // Empty messages count towards the maximum too.
        ++sent;
        if (m.args.empty()) {
            CORVALA_WARNING("Empty message %s !", m.receiver.c_str());
            continue;
        }
        if (send_one_message) send_one_message(m);
    }
}
