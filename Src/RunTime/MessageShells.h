// Messages whose storage is used again: a batch that has left gives its messages back,
// each keeping the room of its argument lists, and the next message action fills one of
// them, so steady sending reaches the allocator only while the list fills. Kept per
// thread, with no lock; a message given back on another thread joins that thread's list.
#pragma once

#include "RunTime/MessageFacet.h"

#include <string>
#include <vector>

// Appends an empty message to the receiver, made at `date` by the action written at
// `location`, to the batch, and answers it.
message_t& add_fresh_message(std::vector<message_t>& batch, const std::string& receiver,
                             double date, const yy::location& location);

// Takes every message of a batch that has left, which is left empty with its room.
void recycle_messages(std::vector<message_t>& batch);

// The batch storage the sending side of the environment lock uses, one per thread; the
// owner gives it back empty. Null while it is in use (a send that re-enters the object).
std::vector<message_t>* take_sending_batch();
void give_back_sending_batch(std::vector<message_t>* batch);
