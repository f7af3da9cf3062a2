// Host messages and the batches that carry them. A batch keeps the messages it sent as
// shells, each with the room of its argument lists, and the next message action fills one
// in place, so steady sending reaches the allocator only while a batch fills for the first
// time. Batches trade places (the object's and the sending thread's, or a timer-level
// batch) and the shells travel with them: no message is moved to be used again.
#pragma once

#include "Base/location.h"
#include "Exp/Values/Values.h"

#include <cstddef>
#include <initializer_list>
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

class MessageBatch {
public:
    MessageBatch() = default;
    MessageBatch(std::initializer_list<message_t> messages);

    std::size_t size() const { return live_; }
    bool empty() const { return live_ == 0; }
    message_t* begin() { return messages_.data(); }
    message_t* end() { return messages_.data() + live_; }
    const message_t* begin() const { return messages_.data(); }
    const message_t* end() const { return messages_.data() + live_; }
    message_t& operator[](std::size_t i) { return messages_[i]; }
    const message_t& operator[](std::size_t i) const { return messages_[i]; }
    message_t& front() { return messages_[0]; }
    message_t& back() { return messages_[live_ - 1]; }

    // Appends an empty message to the receiver, made at `date` by the action written at
    // `location`, and answers it: a shell filled in place when there is one. The answer
    // stays valid only until the batch grows again.
    message_t& add(const std::string& receiver, double date, const yy::location& location) {
        if (live_ == messages_.size()) return add_new(receiver, date, location);
        message_t& m = messages_[live_++];
        m.receiver.assign(receiver);
        m.date = date;
        m.location = location;
        return m;
    }
    void push_back(message_t m);
    // Empties the batch; its messages stay as shells, their values released now.
    void clear();
    void reserve(std::size_t n) { messages_.reserve(n); }
    std::size_t capacity() const { return messages_.capacity(); }
    void swap(MessageBatch& other) noexcept {
        messages_.swap(other.messages_);
        std::swap(live_, other.live_);
    }

private:
    message_t& add_new(const std::string& receiver, double date, const yy::location& location);

    // The batch is the first `live_`; the rest are shells.
    std::vector<message_t> messages_;
    std::size_t live_ = 0;
};

// The batch the sending side of the environment lock uses, one per thread; the owner gives
// it back and it is emptied. Null while it is in use (a send that re-enters the object).
MessageBatch* take_sending_batch();
void give_back_sending_batch(MessageBatch* batch);
