// Reports made on real-time threads. Such a thread may not block, allocate or write to
// a terminal, so a report there is formatted into a fixed-size record, counted at once
// against its object, and pushed into a bounded lock-free queue; a drainer thread posts
// the records on the console and the log. When the queue is full a record is dropped
// and the drainer says how many were.
#pragma once

#include "Base/ConsoleSink.h"

#include <cstddef>
#include <cstdint>

constexpr std::size_t report_record_text_size = 512;
constexpr std::size_t report_queue_capacity = 256; // a power of two

struct ReportRecord {
    ConsoleLineKind kind = ConsoleLineKind::post;
    // The reporting context's number, 0 for the global console.
    std::uint64_t context = 0;
    char text[report_record_text_size] = {};
};

// Lock-free and wait-free for the producer; false when the queue is full.
bool queue_report(ConsoleLineKind kind, std::uint64_t context, const char* text);

// Posts every queued record on the calling thread; the number posted. Must not be
// called on a real-time thread.
std::size_t drain_queued_reports();

// Starts the drainer thread (once; later calls do nothing). Call it before a real-time
// thread first reports, from a thread that may block.
void start_report_drainer();

// Records dropped because the queue was full, since the start.
std::uint64_t dropped_report_count();
