// Event-trace text files: one line per event with its number and, as configured, a date,
// a value, a quoted label and a word, and option lines "#!word". A reader and writer over
// streams the caller gives; `create_file` makes the file a trace is written to.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>

struct EventLine {
    int number = -1;
    double date1 = -1.0; // the first date field
    double date2 = -1.0; // the second date field
    float value = -1.0f;
    std::string label;
    std::string word;
};

struct EventTraceFormat {
    int width = 4;          // columns of the event number, less one
    bool dates = false;     // a date is carried
    bool first_date = true; // which of the two date fields it is
    bool values = false;
    bool labels = false;
    bool words = false;
};

class EventTrace {
public:
    // The input is the caller's; the output becomes the trace's own.
    EventTrace(std::istream* in, std::unique_ptr<std::ostream> out, const EventTraceFormat& format);
    // Flushes the output.
    ~EventTrace();
    EventTrace(const EventTrace&) = delete;
    EventTrace& operator=(const EventTrace&) = delete;

    // Opens a new trace file for writing: `name` inside `folder`, or inside a private
    // folder made for it when `folder` is empty. The name is a plain file name (a name
    // from a score never leaves the folder it is meant for), and the file is created
    // exclusively, never through an existing name or link. Null after a report; `path`
    // receives the file's path.
    static std::unique_ptr<std::ostream> create_file(const std::string& folder,
                                                     const std::string& name, std::string& path);

    // 1 when the output is failed or bad after the write, else 0.
    int write_line(const EventLine* line);
    // -1 at the end of input, 0 for a line read, 2 on a stream error, 4 date missing,
    // 5 value missing, 6 label missing.
    int read_line(EventLine* line) const;
    // -1 at the end of input, 2 on a stream error, 1 when the line is not an option
    // line, 0 with the word after "#!".
    int read_option(std::string* word);
    int flush();
    bool eof() const;

    static double relative_to_s(double beats, double bpm) { return beats / (bpm / 60); }
    static double s_to_relative(double seconds, double bpm) { return seconds * (bpm / 60); }

    const EventTraceFormat& format() const { return format_; }

private:
    std::istream* in_;
    std::unique_ptr<std::ostream> out_;
    EventTraceFormat format_;
};
