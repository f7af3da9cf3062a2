/*
 * Keeps two lists for each thread: spare messages whose storage is used again, and one batch lent
 * to the sending side. A message moves from the spare list into a batch and comes back through
 * recycle_messages(), which give_back_sending_batch() also calls.
 */
#include "RunTime/MessageShells.h"

#include <utility>

namespace {

constexpr std::size_t kept_messages = 1024;
// Longer argument lists are rare: their room is not worth keeping.
constexpr std::size_t kept_arguments = 64;

struct Shells {
    std::vector<message_t> free;
    std::vector<message_t> sending;
    bool sending_in_use = false;
    ~Shells();
};
// Trivial, so it stays readable after the lists are gone at thread exit.
thread_local bool shells_gone = false;
thread_local Shells shells;

Shells::~Shells() {
    shells_gone = true;
}

} // namespace

message_t& add_fresh_message(std::vector<message_t>& batch, const std::string& receiver,
                             double date, const yy::location& location) {
    if (shells_gone || shells.free.empty())
        return batch.emplace_back(message_t{receiver, {}, {}, date, location});
    // Moved straight from the list into the batch: one move, not two.
    message_t& m = batch.emplace_back(std::move(shells.free.back()));
    shells.free.pop_back();
    m.receiver.assign(receiver);
    m.date = date;
    m.location = location;
    return m;
}

void recycle_messages(std::vector<message_t>& batch) {
    if (shells_gone) {
        batch.clear();
        return;
    }
    std::vector<message_t>& free = shells.free;
    // Reserved once; the capacity then serves as the limit in the loop, so the list never
    // reallocates.
    if (free.capacity() == 0) {
        try {
            free.reserve(kept_messages);
        } catch (...) {
            batch.clear();
            return;
        }
    }
    for (message_t& m : batch) {
        if (free.size() == free.capacity()) break;
        // A message skipped here is destroyed by the final clear, along with those beyond the
        // limit.
        if (m.args.capacity() > kept_arguments || m.values.capacity() > kept_arguments) continue;
        m.args.clear();
        m.values.clear();
        free.push_back(std::move(m));
    }
    batch.clear();
}

std::vector<message_t>* take_sending_batch() {
    if (shells_gone || shells.sending_in_use) return nullptr;
    shells.sending_in_use = true;
    return &shells.sending;
}

void give_back_sending_batch(std::vector<message_t>* batch) {
    // A batch that is not this thread's own list is ignored and stays the caller's to dispose of.
    if (!batch || shells_gone || batch != &shells.sending) return;
    recycle_messages(*batch);
    shells.sending_in_use = false;
}
