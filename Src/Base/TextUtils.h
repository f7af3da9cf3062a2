// Small text services shared by the front end, the printers and the run-time core.
#pragma once

#include "Base/location.h"

#include <ostream>
#include <string>
#include <string_view>

// The string store: a stored text keeps its address for the life of the process.
// A text seen before is found without a lock on the calling thread's recent texts, else
// under a shared lock; only a new text takes the store's lock exclusively.
const std::string* uniq(const char* text);
const std::string* uniq(const std::string& text);
const std::string* uniq(std::string_view text);

bool case_insensitive_less(const char* a, const char* b);
bool string_insensitive_less(const std::string& a, const std::string& b);
bool comp_char(char a, char b);

struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const {
        return string_insensitive_less(a, b);
    }
};

// Decodes a string literal: optional surrounding quotes, backslash escapes.
std::string normalize_string(const char* s);
std::string normalize_string(const std::string& s);

// The label at the start of a text, up to a blank, tab, newline, semicolon or "//".
// The caller owns the result.
char* labelfrom(const char* s);

// Inclusion directives ("@insert", "#include", ...).
size_t end_prefix(const std::string& line);
std::string file_from_line(const std::string& line, const std::string& dir);
std::string var_from_line(const std::string& line);

// Names of the system variables.
extern const char* const RT_TEMPO_VAR;
extern const char* const TEMPO_COEF_VAR;
extern const char* const SCORE_TEMPO_VAR;
extern const char* const PITCH_VAR;
extern const char* const DUR_VAR;
extern const char* const BEAT_POS_VAR;
extern const char* const LAST_LABEL_VAR;
extern const char* const NOW_VAR;
extern const char* const RNOW_VAR;
extern const char* const RNOW_NS_VAR;
extern const char* const RCNOW_VAR;
extern const char* const APPROX_RATIO_VAR;
extern const char* const ENERGY_VAR;
extern const char* const JUMP_UPDATED;
extern const char* const FIRST_DETECTED_EVENT;
extern const char* const GLOBAL_TRANSPOSITION_VAR;
extern const char* const LOCAL_TRANSPOSITION_VAR;
extern const char* const THISOBJ_VAR;
extern const char* const MYSELF_VAR;

// Configuration enumerations of the core's facets, named by enum2string.
enum class AudioPolicy : int { host_callback = 0, own_thread = 1 };
enum class AudioInput : int { single_audio = 0, audio_feedback = 1 };
enum class AudioBuffer : int { fixed_host_buffer_size = 0, dynamic_host_buffer_size = 1 };
enum class TimerPolicy : int {
    host_provided_timer = 0,
    virtual_time_timer = 1,
    cpp_based_timer = 2,
    kevent_based_timer = 3
};
enum class MessagePolicy : int { immediate = 0, async_from_timer_thread = 1 };

const char* enum2string(AudioPolicy v);
const char* enum2string(AudioInput v);
const char* enum2string(AudioBuffer v);
const char* enum2string(TimerPolicy v);
const char* enum2string(MessagePolicy v);

// The current column of a string stream; -1 when the stream has no string buffer.
int char_since_endl(std::ostream& os);

// A double written with the stream's settings, except that every NaN is "nan": the C
// library writes "-nan" for a NaN whose sign bit is set (`1.0 % 0.0`, `inf % 1`), and
// a NaN has no sign the user can act on.
struct DoubleText {
    double value;
};
inline DoubleText double_text(double x) {
    return DoubleText{x};
}
std::ostream& operator<<(std::ostream& os, DoubleText d);
