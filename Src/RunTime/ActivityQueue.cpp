/*
 * Words the queue's two reports outside the template; push calls the overflow one with the queue's
 * lock held, so it must not call back into that queue.
 */
#include "RunTime/ActivityQueue.h"

#include "Base/Error.h"

namespace activity_queue_detail {

void warn_overflow(std::size_t capacity, std::uint64_t overflow) {
    CORVALA_WARNING("ActivityQueue overflow (size=%i, #overflow=%lu): result in loss of operations",
                    static_cast<int>(capacity), static_cast<unsigned long>(overflow));
}

void report_second_thread(const char* side) {
    CORVALA_ERROR("ActivityQueue: a second %s thread uses a one-producer, one-consumer queue",
                  side);
}

} // namespace activity_queue_detail
