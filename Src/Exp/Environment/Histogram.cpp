/*
 * Gathers counts of messages, wake-ups and logical instants, with histograms of eleven bins, and
 * posts them as a listing. The update methods add to the counters until Reset puts them back;
 * post_statistic only reads them. One header of lower bounds serves the three histograms, whose
 * units differ and stand in the row titles. The listing also shows the memory the process uses,
 * read from the system at that moment.
 */
#include "Exp/Environment/Histogram.h"

#include "Base/Error.h"

#include <cstdio>
#include <string>

namespace {

constexpr double bounds[] = {1, 2, 5, 10, 20, 30, 50, 100, 500, 1000};

// Answers the field's number in kibibytes, or -1 when the file cannot be opened or has no such
// line.
long memory_kb(const char* field) {
    std::FILE* f = std::fopen("/proc/self/status", "re");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    // The colon makes the match whole: a field whose name only begins the same way is passed over.
    const std::string key = std::string(field) + ":";
    while (std::fgets(line, sizeof line, f))
        if (std::string(line).rfind(key, 0) == 0) {
            std::sscanf(line + key.size(), "%ld", &kb);
            break;
        }
    std::fclose(f);
    return kb;
}

// `format` holds the eleven columns and the row's title.
std::string row(const char* format, const std::uint64_t (&v)[Histogram::bins]) {
    char buf[257];
    // The casts match the %lu columns, whatever type std::uint64_t is on the platform.
    std::snprintf(buf, sizeof buf, format, (unsigned long)v[0], (unsigned long)v[1],
                  (unsigned long)v[2], (unsigned long)v[3], (unsigned long)v[4],
                  (unsigned long)v[5], (unsigned long)v[6], (unsigned long)v[7],
                  (unsigned long)v[8], (unsigned long)v[9], (unsigned long)v[10]);
    return buf;
}

} // namespace

// Bin 0 takes values under 1, bin 10 those from 1000 up, and a bin b between them those from
// bounds[b - 1] up to but not including bounds[b]. Searching from the top, 7 fails 10 and passes
// 5, so it lands in bin 3.
int Histogram::bin_of(double q) {
    for (int b = bins - 1; b >= 1; --b)
        if (q >= bounds[b - 1]) return b;
    return 0;
}

void Histogram::Reset() {
    for (int i = 0; i < bins; ++i)
        inter_bins[i] = duration_bins[i] = message_bins[i] = 0;
    total_messages = total_logical_instants = total_wakeups = short_intervals = 0;
    longest_computation = 0.0;
    // Starts high so that a real interval comes below it; left as it is, the listing shows
    // 10000000.00 ms.
    shortest_interval = 10000.0;
}

void Histogram::update_duration(double length) {
    // Seconds become hundredths of a millisecond: 0.00025 s gives 25, which falls in bin 5. A
    // negative length enters no bin but still counts as a wake-up.
    if (length >= 0) ++duration_bins[bin_of(100000.0 * length)];
    if (length > longest_computation) longest_computation = length;
    ++total_wakeups;
}

void Histogram::update_messages(long n) {
    ++message_bins[n < 0 ? 0 : bin_of_count(static_cast<std::uint64_t>(n))];
    total_messages += static_cast<std::uint64_t>(n);
}

void Histogram::post_statistic(const char* prefix) const {
    const char* p = prefix ? prefix : "";
    auto ms = [](double seconds) {
        char buf[257];
        std::snprintf(buf, sizeof buf, "%.2f", seconds * 1000.0);
        return std::string(buf);
    };
    // A negative answer is listed as -1, without the conversion.
    const long resident = memory_kb("VmRSS");
    const long virt = memory_kb("VmSize");
    post_on_reporting_objectf(
        "%s--- Statistics ---------------------------------------------------", p);
    // The system gives kibibytes; the listing counts in thousands of bytes.
    post_on_reporting_objectf("%sResident memory used (kB): %ld", p,
                              resident < 0 ? -1 : resident * 1024 / 1000);
    post_on_reporting_objectf("%sVirtual memory used (kB): %ld", p,
                              virt < 0 ? -1 : virt * 1024 / 1000);
    post_on_reporting_objectf("%sTotal messages: %lu", p, (unsigned long)total_messages);
    post_on_reporting_objectf("%sTotal scheduler wake-up: %lu", p, (unsigned long)total_wakeups);
    post_on_reporting_objectf("%sTotal logical instants: %lu", p,
                              (unsigned long)total_logical_instants);
    post_on_reporting_objectf("%sTotal inter duration less than epsilon: %lu", p,
                              (unsigned long)short_intervals);
    post_on_reporting_objectf("%sMax length of scheduler triggered computation: %s ms", p,
                              ms(longest_computation).c_str());
    post_on_reporting_objectf(
        "%sMin duration between consecutive logical instant (> epsilon): %s ms", p,
        ms(shortest_interval).c_str());
    post_on_reporting_object(" ");
    // The lower bound of each bin, printed through row like the counts so that the columns line
    // up. It repeats bounds with a 0 in front and must change with it.
    const std::uint64_t header[bins] = {0, 1, 2, 5, 10, 20, 30, 50, 100, 500, 1000};
    post_on_reporting_objectf(
        "%s%s", p,
        row("%-8lu%-8lu%-8lu%-8lu%-8lu%-8lu%-8lu%-8lu%-8lu%-8lu%-8lu Histo Bin", header).c_str());
    post_on_reporting_object(std::string(87, '-').c_str());
    post_on_reporting_objectf(
        "%s%s", p,
        row("%-8lu%-8lu%-8lu%-8lu%-8lu%-8lu%-8lu%-8lu%-8lu%-8lu%-8lu Histo Messages", message_bins)
            .c_str());
    post_on_reporting_objectf("%s%s", p,
                              row("%-8lu%-8lu%-8lu%-8lu%-8lu%-8lu%-8lu%-8lu%-8lu%-8lu%-8lu Histo "
                                  "Inter logical instant (2ms)",
                                  inter_bins)
                                  .c_str());
    post_on_reporting_objectf("%s%s", p,
                              row("%-8lu%-8lu%-8lu%-8lu%-8lu%-8lu%-8lu%-8lu%-8lu%-8lu%-8lu Histo "
                                  "duration logical instant (0.01ms)",
                                  duration_bins)
                                  .c_str());
    post_on_reporting_object(" ");
    post_on_reporting_object("\n");
}
