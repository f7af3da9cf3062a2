/*
 * Carries report lines from producer threads to a drainer through a fixed ring of cells, with no
 * lock on the producing side. `queue_report` claims a position, fills the cell, publishes it
 * through the cell's sequence number and posts a semaphore. The drainer thread then wakes, and
 * `drain_queued_reports` pops the records in position order and sends each to the console, and to
 * the log when its level is admitted. Positions keep growing; only the cell index is masked.
 */
#include "Base/ReportQueue.h"

#include "Base/ExecutionState.h"
#include "Base/Log.h"
#include "Base/ReportContext.h"
#include "Base/ThreadStart.h"

#include <semaphore.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// A bounded multi-producer queue of fixed cells, each with a sequence number that says
// whether it is free for the producer of a given position or full for the consumer.
struct Cell {
    // For position p, the value p means free, p + 1 means full, and p + 256 means free again for
    // the next lap. Cell 3 thus goes through 3, 4, 259, 260.
    std::atomic<std::size_t> sequence{0};
    ReportRecord record;
};

struct Queue {
    std::array<Cell, report_queue_capacity> cells;
    alignas(64) std::atomic<std::size_t> enqueue_pos{0};
    alignas(64) std::atomic<std::size_t> dequeue_pos{0};
    std::atomic<std::uint64_t> dropped{0};
    std::uint64_t dropped_told = 0; // drainer only
    std::mutex consumer;            // drainers take turns
    sem_t wake;
    Queue() {
        for (std::size_t i = 0; i < cells.size(); ++i)
            cells[i].sequence.store(i, std::memory_order_relaxed);
        sem_init(&wake, 0, 0);
    }
};

Queue& queue() {
    static Queue* q = new Queue; // reports may come during static destruction
    return *q;
}

constexpr std::size_t mask = report_queue_capacity - 1;
static_assert((report_queue_capacity & mask) == 0);

bool pop(ReportRecord& out) {
    Queue& q = queue();
    std::size_t pos = q.dequeue_pos.load(std::memory_order_relaxed);
    for (;;) {
        Cell& c = q.cells[pos & mask];
        const std::size_t seq = c.sequence.load(std::memory_order_acquire);
        // Negative when the cell at this position is not published yet: the queue is empty, or a
        // producer has claimed the cell and is still writing. Records behind it wait, which keeps
        // the order.
        const auto diff = static_cast<std::ptrdiff_t>(seq) - static_cast<std::ptrdiff_t>(pos + 1);
        if (diff == 0) {
            if (q.dequeue_pos.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                out = c.record;
                // Stored only after the record is copied out, since a producer one lap ahead may
                // overwrite the cell as soon as it sees this value.
                c.sequence.store(pos + mask + 1, std::memory_order_release);
                return true;
            }
        } else if (diff < 0) {
            return false;
        } else {
            pos = q.dequeue_pos.load(std::memory_order_relaxed);
        }
    }
}

void post_record(const ReportRecord& r) {
    const LogLevel level = r.kind == ConsoleLineKind::error     ? LogLevel::ERROR
                           : r.kind == ConsoleLineKind::warning ? LogLevel::WARNING
                                                                : LogLevel::INFO;
    if (log_admits(level)) FILELog().StartLine(level) << r.text;
    if (!r.context) {
        console_report_line(r.kind, nullptr, r.text);
        return;
    }
    with_report_context(r.context, [&](ReportContext* ctx) {
        console_report_line(r.kind, ctx ? ctx->report_host_object() : nullptr, r.text);
    });
}

// Kept per thread, so a nested drain returns 0 instead of locking `consumer` a second time, while
// a drain on another thread waits its turn.
thread_local bool draining = false;

void drainer_loop() {
    Queue& q = queue();
    for (;;) {
        while (sem_wait(&q.wake) != 0 && errno == EINTR) {
        }
        // One call takes all that is ready, so later wake-ups may find nothing to post.
        drain_queued_reports();
    }
}

} // namespace

bool queue_report(ConsoleLineKind kind, std::uint64_t context, const char* text) {
    Queue& q = queue();
    std::size_t pos = q.enqueue_pos.load(std::memory_order_relaxed);
    for (;;) {
        Cell& c = q.cells[pos & mask];
        const std::size_t seq = c.sequence.load(std::memory_order_acquire);
        // Negative when the cell still holds the record of the lap before: at position 256 with
        // cell 0 unread, 1 - 256 = -255, so the queue is full and the report is counted as
        // dropped.
        const auto diff = static_cast<std::ptrdiff_t>(seq) - static_cast<std::ptrdiff_t>(pos);
        if (diff == 0) {
            if (q.enqueue_pos.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                c.record.kind = kind;
                c.record.context = context;
                std::snprintf(c.record.text, sizeof c.record.text, "%s", text ? text : "");
                // The release store makes the fields written above visible to the acquire load in
                // `pop`, so it must come after them.
                c.sequence.store(pos + 1, std::memory_order_release);
                sem_post(&q.wake);
                return true;
            }
        } else if (diff < 0) {
            q.dropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        } else {
            pos = q.enqueue_pos.load(std::memory_order_relaxed);
        }
    }
}

std::size_t drain_queued_reports() {
    if (draining) return 0; // a listener reporting while the records are posted
    draining = true;
    Queue& q = queue();
    std::size_t n = 0;
    {
        std::lock_guard<std::mutex> turn(q.consumer);
        ReportRecord r;
        while (pop(r)) {
            post_record(r);
            ++n;
        }
        const std::uint64_t dropped = q.dropped.load(std::memory_order_relaxed);
        // `dropped` only grows, so the difference is what was lost since the last warning: 12
        // dropped with 5 told reports 7.
        if (dropped != q.dropped_told) {
            char text[96];
            std::snprintf(text, sizeof text, "%llu reports of real-time threads were lost",
                          static_cast<unsigned long long>(dropped - q.dropped_told));
            q.dropped_told = dropped;
            console_line(ConsoleLineKind::warning, nullptr, text);
        }
    }
    draining = false;
    return n;
}

void start_report_drainer() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!start_detached_thread("report drainer", 0, [] { drainer_loop(); }))
            console_line(ConsoleLineKind::error, nullptr,
                         "Cannot start the thread that posts reports of real-time threads");
    });
}

std::uint64_t dropped_report_count() {
    return queue().dropped.load(std::memory_order_relaxed);
}
