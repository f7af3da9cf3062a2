/*
 * Translates lines of text words into raw bytes on an output stream. writeToBinary feeds numbered
 * lines to processLine, which cuts out words with getWord and picks a converter by the word's
 * first character, punctuation and length. A converter writes its bytes and returns 1, or reports
 * through word_error or letter_error and returns 0, which ends that line; bytes from earlier words
 * stay in the output. Nothing carries over from one word or line to the next, since the object
 * holds just the stream for error messages.
 */
#include "Exp/Midi/Binasc.h"

#include "Base/CLocaleText.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>

namespace {

void put(std::ostream& out, unsigned value) {
    out.put(static_cast<char>(value & 0xFF));
}

// Writes the low `count` bytes of `value`, most significant first unless `little`.
void put_bytes(std::ostream& out, uint64_t value, int count, bool little) {
    // With 0x01E0 and a count of 2 the shifts are 8 then 0, giving 01 E0; with `little` they are 0
    // then 8, giving E0 01. The count must not exceed 8, since shifting a 64-bit value by 64 or
    // more is undefined.
    for (int i = 0; i < count; ++i) {
        const int shift = little ? 8 * i : 8 * (count - 1 - i);
        put(out, static_cast<unsigned>(value >> shift));
    }
}

bool is_hex_digit(char c) {
    return c_isdigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned hex_digit(char c) {
    if (c_isdigit(c)) return static_cast<unsigned>(c - '0');
    return static_cast<unsigned>(c_tolower(c) - 'a' + 10);
}

// The longest prefix of `text` that reads as a decimal floating-point number (a sign,
// digits, a fraction, an exponent): only those forms, never the words for infinity or
// NaN nor hexadecimal ones. False when no digit is found.
bool decimal_prefix(const std::string& text, double& value) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." or a
    // lone sign fails.
    std::size_t digits = 0;
    while (i < text.size() && c_isdigit(text[i]))
        ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && c_isdigit(text[i]))
            ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        // `j` looks ahead while `i` stays at the end of the mantissa, so the exponent is taken
        // only when it has a digit: "2e+" reads as 2, "2e+3" as 2000.
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        if (j < text.size() && c_isdigit(text[j])) {
            while (j < text.size() && c_isdigit(text[j]))
                ++j;
            i = j;
        }
    }
    const std::string number = text.substr(0, i);
    TextCursor cursor(number);
    return read_c_double(cursor, value);
}

// A 32-bit integer read from decimal digits with an optional leading minus; longer
// numbers keep their low 32 bits, as a 32-bit reader would.
int32_t low_32_bits(const std::string& text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && text[i] == '-') negative = true, ++i;
    // Unsigned arithmetic wraps where signed overflow would be undefined: 4294967297 gives 1.
    // Negating by subtraction from 0u has the same reason, so -2147483648 comes out exactly.
    uint32_t v = 0;
    for (; i < text.size() && c_isdigit(text[i]); ++i)
        v = v * 10u + static_cast<uint32_t>(text[i] - '0');
    if (negative) v = 0u - v;
    return static_cast<int32_t>(v);
}

} // namespace

// The stream is kept as a plain pointer and not owned, so it must outlive this object.
Binasc::Binasc(std::ostream* diagnostics) : diagnostics_(diagnostics) {}

std::ostream& Binasc::diag() const {
    return diagnostics_ ? *diagnostics_ : std::cerr;
}

// Returns 0 so that a converter can report and fail in a single return statement.
int Binasc::word_error(const std::string& word, int line_number, const std::string& message) {
    diag() << "Error on line " << line_number << " at token: " << word << '\n'
           << message << std::endl;
    return 0;
}

int Binasc::letter_error(int line_number, char letter, const char* expectation) {
    diag() << "Error on line: " << line_number << ": '" << letter << "' needs to be followed "
           << "immediately by " << expectation << std::endl;
    return 0;
}

int Binasc::writeToBinary(std::ostream& out, std::istream& in) {
    std::string line;
    int line_number = 0;
    while (std::getline(in, line)) {
        // A line the input ends inside, without its newline, is not converted.
        if (in.eof()) break;
        processLine(out, line, ++line_number);
    }
    return 1;
}

int Binasc::processLine(std::ostream& out, const std::string& line, int line_number) {
    std::size_t i = 0;
    std::string word;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            ++i;
            continue;
        }
        // Comment marks count only where a word would start: "+#" writes the byte of '#', because
        // getWord has already taken that character as part of the word.
        if (c == '#' || c == '/' || c == ';') return 1;
        int ok = 1;
        if (c == '"') {
            i = getWord(word, line, "\"", i);
            out.write(word.data(), static_cast<std::streamsize>(word.size()));
        } else {
            i = getWord(word, line, " \n\t", i);
            // The prefix characters are tested before the word's shape; none of them is a
            // hexadecimal digit, so no byte such as "c0" is caught here. Further down, length
            // decides: "10" is hexadecimal and writes 16, while "010" is binary and writes 2. The
            // quote test must precede the length test, or "'5" would be taken for hexadecimal.
            if (c == '+')
                ok = processAsciiWord(out, word, line_number);
            else if (c == 'p')
                ok = processMidiPitchBendWord(out, word, line_number);
            else if (c == 'v')
                ok = processVlvWord(out, word, line_number);
            else if (c == 't')
                ok = processMidiTempoWord(out, word, line_number);
            else if (word.find('\'') != std::string::npos)
                ok = processDecimalWord(out, word, line_number);
            else if (word.find(',') == std::string::npos && word.size() <= 2)
                ok = processHexWord(out, word, line_number);
            else
                ok = processBinaryWord(out, word, line_number);
        }
        if (!ok) return 0;
    }
    return 1;
}

std::size_t Binasc::getWord(std::string& word, const std::string& line,
                            const std::string& terminators, std::size_t index) {
    word.clear();
    if (terminators.find('"') != std::string::npos) {
        // A quoted string: \" stands for a quote, any other character for itself; an
        // unclosed string runs to the end of the line.
        std::size_t i = index + 1;
        while (i < line.size()) {
            if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '"') {
                word += '"';
                i += 2;
            } else if (line[i] == '"') {
                return i + 1;
            } else {
                word += line[i++];
            }
        }
        return i;
    }
    std::size_t i = index;
    while (i < line.size() && terminators.find(line[i]) == std::string::npos)
        word += line[i++];
    // Steps over the terminator too, but not past line.size(), so the result can serve directly as
    // the next start index.
    return i < line.size() ? i + 1 : i;
}

int Binasc::processAsciiWord(std::ostream& out, const std::string& word, int line_number) {
    // In "+ " the space ends the word, leaving a lone '+', which therefore stands for the space
    // character.
    if (word.size() == 1) {
        put(out, ' ');
        return 1;
    }
    if (word.size() > 2)
        return word_error(word, line_number,
                          "character byte word is too long -- specify only one character");
    put(out, static_cast<unsigned char>(word[1]));
    return 1;
}

int Binasc::processHexWord(std::ostream& out, const std::string& word, int line_number) {
    unsigned value = 0;
    for (char c : word) {
        if (!is_hex_digit(c))
            return word_error(word, line_number, "Invalid character in hexadecimal number.");
        // Two digits, the most processLine sends here, fill one byte: "b4" gives 11 * 16 + 4 =
        // 180.
        value = value * 16 + hex_digit(c);
    }
    put(out, value);
    return 1;
}

int Binasc::processBinaryWord(std::ostream& out, const std::string& word, int line_number) {
    std::size_t comma = std::string::npos;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        if (c == ',') {
            if (comma != std::string::npos)
                return word_error(word, line_number, "extra comma in binary number");
            comma = i;
        } else if (c != '0' && c != '1') {
            return word_error(word, line_number,
                              std::string("Invalid character in binary number (character is ") + c +
                                  ")");
        }
    }
    auto digits = [](const std::string& s) {
        unsigned v = 0;
        for (char c : s)
            v = v * 2 + static_cast<unsigned>(c - '0');
        return v;
    };
    if (comma == std::string::npos) {
        if (word.size() > 8)
            return word_error(word, line_number, "too many digits in binary number");
        put(out, digits(word));
        return 1;
    }
    if (comma == 0) return word_error(word, line_number, "cannot start binary number with a comma");
    if (comma == word.size() - 1)
        return word_error(word, line_number, "cannot end binary number with a comma");
    const std::string left = word.substr(0, comma), right = word.substr(comma + 1);
    if (left.size() > 4) return word_error(word, line_number, "too many digits to left of comma");
    if (right.size() > 4) return word_error(word, line_number, "too many digits to right of comma");
    // Each side is a number of its own, so short sides are filled with zeros on the left: "1,10"
    // gives 1 and 2, hence the byte 0x12.
    put(out, (digits(left) << 4) | digits(right));
    return 1;
}

// The first loop checks the spelling and collects width, byte order and number type before any
// output, so a rejected word writes nothing. The accepted shape is an optional width digit and 'u'
// in either order, a quote mark, an optional minus, then digits with at most one point: "2u'480"
// writes E0 01.
int Binasc::processDecimalWord(std::ostream& out, const std::string& word, int line_number) {
    int count = 0;
    bool little = false, quote = false, minus = false, period = false;
    std::size_t quote_at = 0;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        const bool allowed =
            c == '\'' || c == '-' || c == '.' || c_isdigit(c) || c == 'u' || c == 'U';
        if (!allowed)
            return word_error(word, line_number,
                              "Invalid character in decimal number (character number " +
                                  std::to_string(i) + ")");
        if (c == '\'') {
            if (quote) return word_error(word, line_number, "extra quote in decimal number");
            quote = true;
            quote_at = i;
        } else if (c == '-') {
            if (minus)
                return word_error(word, line_number,
                                  "cannot have more than two minus signs in number");
            if (!quote || i != quote_at + 1)
                return word_error(word, line_number,
                                  "minus sign must immediately follow quote mark");
            minus = true;
        } else if (c == '.') {
            if (!quote)
                return word_error(word, line_number, "cannot have decimal marker before quote");
            if (period) return word_error(word, line_number, "extra period in decimal number");
            period = true;
        } else if (c == 'u' || c == 'U') {
            if (quote)
                return word_error(word, line_number, "cannot have endian specified after quote");
            if (little) return word_error(word, line_number, "extra \"u\" in decimal number");
            little = true;
        } else if (!quote) {
            if (c != '1' && c != '2' && c != '3' && c != '4' && c != '8')
                return word_error(word, line_number,
                                  "cannot have numbers before quote in decimal number");
            if (count)
                return word_error(word, line_number,
                                  "invalid byte specificaton before quote in decimal number");
            // A `count` of 0 means that no width was given, which works because '0' is not an
            // accepted width.
            count = c - '0';
        }
    }
    if (quote_at == word.size() - 1)
        return word_error(word, line_number, "there must be a decimal number after the quote");
    if (count == 8 && !period)
        return word_error(word, line_number, "only floating-point numbers can use 8 bytes");
    const std::string number = word.substr(quote_at + 1);
    // A point selects floating point, in 4 bytes unless the width is 8: "'1.5" writes 3F C0 00 00.
    if (period) {
        if (count != 0 && count != 4 && count != 8)
            return word_error(word, line_number, "floating-point numbers can be only 4 or 8 bytes");
        double value = 0.0;
        decimal_prefix(number, value);
        if (count == 8) {
            little ? writeLittleEndianDouble(out, value) : writeBigEndianDouble(out, value);
        } else {
            const float single = static_cast<float>(value);
            uint32_t bits = 0;
            std::memcpy(&bits, &single, sizeof bits);
            put_bytes(out, bits, 4, little);
        }
        return 1;
    }
    const int32_t value = low_32_bits(number);
    // A stated width cuts the number to its low bytes without a range test, so "1'300" (0x12C)
    // writes 2C. Without a width the default branch refuses 300.
    switch (count) {
    case 1:
    case 2:
    case 4:
        put_bytes(out, static_cast<uint32_t>(value), count, little);
        return 1;
    case 3:
        if (minus)
            return word_error(word, line_number,
                              "negative decimal numbers cannot be stored in 3 bytes");
        put_bytes(out, static_cast<uint32_t>(value), 3, little);
        return 1;
    default:
        if (minus) {
            if (value < -128 || value > 127)
                return word_error(word, line_number,
                                  "Decimal number out of range from -128 to 127");
        } else if (value < 0 || value > 255) {
            return word_error(word, line_number, "Decimal number out of range from 0 to 255");
        }
        put(out, static_cast<unsigned>(value));
        return 1;
    }
}

int Binasc::processVlvWord(std::ostream& out, const std::string& word, int line_number) {
    if (word.size() < 2 || !c_isdigit(word[1]))
        return letter_error(line_number, 'v', "a decimal digit");
    const uint32_t value = static_cast<uint32_t>(low_32_bits(word.substr(1)));
    unsigned char groups[5];
    int n = 0;
    uint32_t rest = value;
    // Splits from the low end into at most five groups, enough for 32 bits. Testing after the
    // first pass gives 0 a group of its own, so "v0" writes 00.
    do {
        groups[n++] = static_cast<unsigned char>(rest & 0x7F);
        rest >>= 7;
    } while (rest != 0);
    // The highest group goes out first, and the top bit marks that more follow: 128 was split into
    // 0 and 1, and is written as 81 00.
    for (int i = n - 1; i >= 0; --i)
        put(out, groups[i] | (i > 0 ? 0x80u : 0u));
    return 1;
}

// Looks at one character only; decimal_prefix must still find a digit, so "t-" passes here and is
// refused there.
static bool number_start(char c) {
    return c_isdigit(c) || c == '-' || c == '.' || c == '+';
}

// Turns beats per minute into microseconds per beat, rounded to nearest: "t120" gives 60000000 /
// 120 = 500000, written as 07 A1 20. The sign of the tempo is ignored.
int Binasc::processMidiTempoWord(std::ostream& out, const std::string& word, int line_number) {
    double tempo = 0.0;
    if (word.size() < 2 || !number_start(word[1]) || !decimal_prefix(word.substr(1), tempo))
        return letter_error(line_number, 't', "a floating-point number");
    // A tempo of 0 (or one so small that the period has no 24-bit form) holds at the
    // slowest tempo the three bytes can carry, rather than converting infinity.
    const double period = 60000000.0 / std::fabs(tempo) + 0.5;
    const uint64_t us =
        std::isfinite(period) && period < 16777215.0 ? static_cast<uint64_t>(period) : 0xFFFFFFu;
    put_bytes(out, us & 0xFFFFFF, 3, false);
    return 1;
}

int Binasc::processMidiPitchBendWord(std::ostream& out, const std::string& word, int line_number) {
    double bend = 0.0;
    if (word.size() < 2 || !number_start(word[1]) || !decimal_prefix(word.substr(1), bend))
        return letter_error(line_number, 'p', "a floating-point number");
    // Without these limits the scaled value could leave the 14-bit range, and casting a negative
    // one to unsigned would be undefined.
    if (bend > 1.0) bend = 1.0;
    if (bend < -1.0) bend = -1.0;
    // Maps -1 to 0, 0 to 8192 and 1 to 16383. The low 7 bits are written first, so "p0" gives 00
    // 40.
    const unsigned value = static_cast<unsigned>((bend + 1.0) * 8191.5 + 0.5);
    put(out, value & 0x7F);
    put(out, (value >> 7) & 0x7F);
    return 1;
}

// Going through an integer makes the output independent of the host's byte order: 1.0 writes 3F F0
// and then six zero bytes.
void Binasc::writeBigEndianDouble(std::ostream& out, double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    put_bytes(out, bits, 8, false);
}

void Binasc::writeLittleEndianDouble(std::ostream& out, double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    put_bytes(out, bits, 8, true);
}

std::string Binasc::keyToPitchName(long key) {
    static const char* const names[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                          "F#", "G",  "G#", "A",  "A#", "B"};
    const long pitch_class = key % 12;
    // The remainder is negative for a negative key that is not a multiple of 12, and must not
    // index the array. Key 60 has remainder 0 and octave 60 / 12 - 1 = 4, giving "C4".
    std::string text = pitch_class >= 0 ? names[pitch_class] : "";
    return text + std::to_string(key / 12 - 1);
}
