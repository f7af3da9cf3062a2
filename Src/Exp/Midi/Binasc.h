// The text form of MIDI bytes: lines of words, each standing for one or more bytes, with
// comments. A plain translation: it checks no MIDI structure, reports a bad word on the
// diagnostics stream, skips the rest of that line and goes on.
#pragma once

#include <iosfwd>
#include <string>

class Binasc {
public:
    // Where bad words are reported (standard error unless a caller redirects it).
    explicit Binasc(std::ostream* diagnostics = nullptr);

    // Converts the whole input; a last line without its newline is not converted.
    int writeToBinary(std::ostream& out, std::istream& in);
    int processLine(std::ostream& out, const std::string& line, int line_number);
    // The word starting at `index`; returns where the scan goes on. A terminator set
    // holding a double quote reads a quoted string.
    static std::size_t getWord(std::string& word, const std::string& line,
                               const std::string& terminators, std::size_t index);

    int processAsciiWord(std::ostream& out, const std::string& word, int line_number);
    int processVlvWord(std::ostream& out, const std::string& word, int line_number);
    int processMidiPitchBendWord(std::ostream& out, const std::string& word, int line_number);
    int processMidiTempoWord(std::ostream& out, const std::string& word, int line_number);
    int processDecimalWord(std::ostream& out, const std::string& word, int line_number);
    int processBinaryWord(std::ostream& out, const std::string& word, int line_number);
    int processHexWord(std::ostream& out, const std::string& word, int line_number);

    static void writeBigEndianDouble(std::ostream& out, double value);
    static void writeLittleEndianDouble(std::ostream& out, double value);
    static std::string keyToPitchName(long key);

private:
    std::ostream& diag() const;
    int word_error(const std::string& word, int line_number, const std::string& message);
    int letter_error(int line_number, char letter, const char* expectation);

    std::ostream* diagnostics_;
};
