#include "RunTime/Core/MessageFacet.h"

#include "Base/Error.h"
#include "Base/TextUtils.h"

#include <cmath>
#include <cstdio>
#include <ostream>
#include <sstream>

corvala_message::corvala_message() {
    out_batch.reserve(64);
}

MessageBatch* corvala_message::prepare_out_messages(MessageBatch* out) {
    // A dying core raises `drop_messages`.
    if (drop_messages || ff_message_mode == scrub_mute) {
        out_batch.clear();
        return nullptr;
    }
    if (out_batch.empty()) return nullptr;
    if (warn_threshold_ == 0) warn_threshold_ = max_messages_in_batch / 8;
    if (out_batch.size() >= warn_threshold_) {
        CORVALA_WARNING("Sending %zu messages simultaneously", out_batch.size());
        std::fprintf(stderr, "Warning: sending %zu messages simultaneously\n", out_batch.size());
        warn_threshold_ = out_batch.size() + 10;
    }
    MessageBatch* list = out ? out : new MessageBatch;
    if (!out) list->reserve(out_batch.size());
    list->swap(out_batch);
    // What comes back is the caller's emptied storage: clearing it again would only walk it.
    if (!out_batch.empty()) out_batch.clear();
    return list;
}

void corvala_message::send_messages(const MessageBatch& list) {
    size_t number = 0;
    for (const message_t& m : list) {
        ++number;
        if (number > max_messages_in_batch) {
            CORVALA_ERROR("Cowardly refuse to send %zu messages: keep the first %lu", list.size(),
                          static_cast<unsigned long>(max_messages_in_batch));
            if (verbose() >= 1) {
                for (size_t i = number - 1; i < list.size(); ++i) {
                    std::ostringstream text;
                    text << list[i];
                    // One console line: the printed form's own line end stays out.
                    std::string line = text.str();
                    if (!line.empty() && line.back() == '\n') line.pop_back();
                    CORVALA_WARNING("unsent message: %s", line.c_str());
                }
            }
            return;
        }
        // Texts and symbols travel in `values` only: a message is empty only without both.
        if (m.args.empty() && m.values.empty()) {
            CORVALA_WARNING("Empty message %s !", m.receiver.c_str());
            continue;
        }
        deliver(m);
    }
}

void corvala_message::deliver(const message_t& m) {
    if (send_one_message) send_one_message(m);
}

bool corvala_message::bad_receiver(const std::string& name) const {
    std::lock_guard<std::mutex> hold(bad_lock_);
    return bad_receivers_.insert(name).second;
}

void corvala_message::reset_bad_receiver() {
    std::lock_guard<std::mutex> hold(bad_lock_);
    bad_receivers_.clear();
}

void corvala_message::info(short verbosity) const {
    if (verbosity > 1)
        post_on_reporting_objectf(
            "%sMessage Policy implementation: %s (max messages in one batch %lu)", "          ",
            "async from timer thread", static_cast<unsigned long>(max_messages_in_batch));
}

// "[date] msg:", the receiver and the arguments as a score writes them, one line. A
// message made without values (a host command's numbers) prints its numbers.
std::ostream& operator<<(std::ostream& os, const message_t& m) {
    os << '[' << double_text(std::round(m.date * 10000.0) * 0.0001) << "] msg:\t" << m.receiver;
    if (m.values.empty())
        for (double a : m.args)
            os << ' ' << double_text(a);
    for (const Value& v : m.values)
        os << ' ' << v.forget();
    return os << std::endl;
}
