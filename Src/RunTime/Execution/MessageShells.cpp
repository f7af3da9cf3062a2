#include "RunTime/Execution/MessageShells.h"

#include <utility>

namespace {

// Beyond these a burst's storage is not worth keeping: the shells and longer argument
// lists go back to the allocator.
constexpr std::size_t kept_messages = 1024;
constexpr std::size_t kept_arguments = 64;

struct SendingBatch {
    MessageBatch batch;
    bool in_use = false;
    ~SendingBatch();
};
// Trivial, so it stays readable after the batch is gone at thread exit.
thread_local bool sending_gone = false;
thread_local SendingBatch sending;

SendingBatch::~SendingBatch() {
    sending_gone = true;
}

} // namespace

MessageBatch::MessageBatch(std::initializer_list<message_t> messages)
    : messages_(messages), live_(messages.size()) {}

// Out of line: a batch meets it only while it fills for the first time.
message_t& MessageBatch::add_new(const std::string& receiver, double date,
                                 const yy::location& location) {
    message_t& m = messages_.emplace_back(message_t{receiver, {}, {}, date, location});
    ++live_;
    return m;
}

void MessageBatch::push_back(message_t m) {
    if (live_ < messages_.size())
        messages_[live_] = std::move(m);
    else
        messages_.push_back(std::move(m));
    ++live_;
}

void MessageBatch::clear() {
    for (std::size_t i = 0; i < live_; ++i) {
        message_t& m = messages_[i];
        if (m.args.capacity() > kept_arguments)
            std::vector<double>().swap(m.args);
        else
            m.args.clear();
        if (m.values.capacity() > kept_arguments)
            std::vector<Value>().swap(m.values);
        else
            m.values.clear();
    }
    if (messages_.size() > kept_messages)
        messages_.erase(messages_.begin() + kept_messages, messages_.end());
    live_ = 0;
}

MessageBatch* take_sending_batch() {
    if (sending_gone || sending.in_use) return nullptr;
    sending.in_use = true;
    return &sending.batch;
}

void give_back_sending_batch(MessageBatch* batch) {
    if (!batch || sending_gone || batch != &sending.batch) return;
    batch->clear();
    sending.in_use = false;
}
