// The parse driver: the state that the scanner and the grammar share while one text is
// read, and the services they call. This is the part the scanner needs; the entry
// points for files, strings, JSON and XML and the finalisation join it with the core.
#pragma once

#include "Base/location.h"
#include "Parser/MacrosLexer.h"
#include "Parser/parser.h"

#include <cstdint>
#include <string>
#include <string_view>

class Scanner;

class ParseDriver {
public:
    ParseDriver();
    virtual ~ParseDriver();
    ParseDriver(const ParseDriver&) = delete;
    ParseDriver& operator=(const ParseDriver&) = delete;

    bool trace_scanning = false;     // keyword classification and matches on standard error
    bool trace_parsing = false;      // parser trace
    bool ignore_eol = true;          // line ends are not tokens
    bool message_mode = false;       // plain keywords read as identifiers
    bool saved_message_mode = false; // parked while a parenthesised expression is read
    bool argument_mode = false;      // only the keywords allowed in argument lists
    std::string file_name;           // the file read, or "<parse from string>"
    std::string file_dir;            // its directory with the trailing "/", empty for a string
    MacroTable* macros;              // the instance's macros, handed to every scanner
    Scanner* scanner = nullptr;      // the scanner of the running parse
    std::uint16_t errors = 0;        // located reports of the running parse

    // The grammar's road to the scanner: the next token code, with its value and span.
    int tokenify(yy::Parser::semantic_type* value, yy::location* location);

    // The located error report of the front end, followed by the include and macro trace.
    void error(const yy::location& location, const std::string& message);

    // A message (not an error) on the console of the instance being served.
    void post_message(const std::string& text) const;
    // One line of the scanning trace, on standard error (the trace's own road).
    void trace_line(const std::string& text) const;

    bool ok() const;
    void set_ok(bool flag);
    bool ignore_include_file_error() const;
    void set_ifdef_cond(bool flag);
    void start_xml_syntax();
    void stop_xml_syntax();

    // The token of a plain word under the current modes, and of a word beginning with "@".
    int ident_to_token(const char* text) const;
    int ident_to_token(std::string_view text) const;
    int atvar_to_token(const char* text) const;
    int atvar_to_token(std::string_view text) const;

    // The label of an identifier ending in ".align"; valid until the next call.
    const char* extract_label(const char* text);

    // A location as file:line.column-...; the scanner's input trace uses it.
    std::string loc2string(const yy::location& location) const;

    // The file named by a computed include ("#insert $var"), or "" after posting why not.
    std::string computed_include(const std::string& line);

    // The counter behind "@uid" and "@lid": it starts at 1 and runs for the life of the
    // driver, so names made by one load never meet names made by a later one.
    std::uint64_t raise_unique_counter() { return ++unique_counter_; }
    std::uint64_t unique_counter() const { return unique_counter_; }

    // Services of the instance. Without a core there is no host file search and nothing
    // records included files; the core's score facet provides both.
    virtual std::string GetFullFilePath(const std::string& name);
    virtual void add_included(const std::string& path);

protected:
    // The text of the declared default value of a score variable when it is a string or
    // a symbol; false otherwise. Answered by the core's execution context.
    virtual bool include_variable_text(const std::string& variable, std::string& text);

private:
    MacroTable own_macros_; // the table in use until the global environment provides one
    std::string label_;
    std::uint64_t unique_counter_ = 1;
};
