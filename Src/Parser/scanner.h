// The scanner of the score language: one object per parse, reading a stack of inputs
// (the text it was made on, included files and macro expansions) and handing the
// grammar one token at a time. Everything it keeps belongs to the object, so scanners
// of different instances may run on different threads.
#pragma once

#ifndef __FLEX_LEXER_H
#define yyFlexLexer CorvalaFlexLexer
#include <FlexLexer.h>
#undef yyFlexLexer
#endif

#include "Base/location.h"
#include "Parser/parser.h"
#include "Tree/MacrosLexer.h"

#include <cstdint>
#include <list>
#include <memory>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class ParseDriver;
struct Keyword;

// What a scanner reads: score text, or a JSON or XML value after a virtual first token.
enum Syntax : int { SCORE_SYNTAX = 0, JSON_SYNTAX = 1, XML_SYNTAX = 2 };

class Scanner : public CorvalaFlexLexer {
public:
    // One entry of the input stack.
    class Input {
    public:
        Input(Scanner* scanner, bool is_file, std::string name, const yy::location& entry);
        ~Input();
        Input(const Input&) = delete;
        Input& operator=(const Input&) = delete;

        // Posts "\t in file|from macro 'name' : location" on the console.
        void show() const;
        // At most max_size bytes of this input for the lexer; 0 at its end.
        int read(char* buf, int max_size);

        Scanner* scanner;
        bool is_file;                // false for a string and for a macro expansion
        bool is_macro = false;       // a macro expansion
        std::string name;            // path, macro name or "<parse from string>"
        yy::location entry_location; // where the scanner stood when this input was entered
        int fd = -1;                 // an opened regular file
        yy_buffer_state* buffer = nullptr;
        std::string text;   // the expansion of a macro, the name of a string input
        std::string source; // read after the buffer's first filling (empty unless set)
        std::size_t source_pos = 0;
        // Text given back to the lexer, read before anything else: the last segment
        // first, each from its offset. Giving back stacks new segments instead of
        // rewriting what waits, so that many give-backs cost no more than their text.
        struct Segment {
            std::string text;
            std::size_t pos = 0;
        };
        std::vector<Segment> pending;
        // After a give-back, reads hand at most `cap` bytes, doubling at each read: the
        // unread part of the buffer that the next give-back copies stays in proportion
        // to what was read since, and a long token still costs a few refills only.
        static constexpr std::size_t first_cap = 16384;
        std::size_t cap = 0; // 0: no cap
    };

    // A file scanner: its first input is the file at path.
    Scanner(ParseDriver* driver, const std::string& path, bool ignore_include_errors,
            Syntax syntax);
    // A string scanner: its first input is a copy of text.
    Scanner(const std::string& text, ParseDriver* driver, Syntax syntax);
    ~Scanner() override;

    // The next token code; value and location are the grammar's slots for it.
    int tokenify(yy::Parser::semantic_type* value, yy::location* location);
    int yylex() override;

    // Enters a file; false when it cannot be read (reported). Past the nesting limit the
    // parse ends: the load has failed and nothing after it would be read.
    bool begin_include_file(const std::string& name);
    // Leaves the innermost input; true when it was the outermost one.
    bool end_of_input();

    // The input trace: "line: %d", then one line per input from the innermost outward.
    void localisation();
    void localisation(std::ostream& os);

    // Macros: reading a definition and a call.
    void add_param(const std::string& name);
    void define_macro(const std::string& name, const std::string& body);
    int begin_macro_call(std::string word);
    void expand_macro();
    void comma();
    bool close_par();

    // The driver's switches, taken at the lexer's next call: the lines up to the matching
    // "#else" or "#endif" are skipped after a false condition; XML markup is read from the
    // next token on, or left for what was read before it.
    void set_ifdef_cond(bool flag) {
        ifdef_cond_ = flag;
        update_switches();
    }
    void switch_xml(bool enter) {
        xml_enter_ = enter;
        xml_leave_ = !enter;
        update_switches();
    }

    bool usable() const { return usable_; }
    // Failure sticks: once an include, an expansion or a directive has failed, nothing
    // later in the parse makes the scanner usable again.
    void set_ok(bool flag) { usable_ = usable_ && flag; }

    std::list<std::unique_ptr<Input>> inputs; // innermost first
    int nesting = 0;                          // two per input on the stack
    MacroTable* macros;
    std::string pending_macro; // the macro whose call is being read
    std::string current_arg;   // the argument of that call being read
    int arg_depth = 0;         // open parentheses inside the arguments
    int body_depth = 0;        // open braces inside a macro body
    std::string body_text;     // the macro body being read
    std::vector<std::string> args;
    std::vector<std::string> params;
    std::string def_macro_name; // the macro being defined
    bool ignore_include_errors;
    int comment_return_state = -1;
    bool new_line_pending = true;
    int xml_saved_state = 0;
    std::string faust_text;
    int faust_depth = 0;
    int skip_depth = 0;
    ParseDriver* driver;
    yy::Parser::semantic_type* value = nullptr;
    yy::location* location = nullptr;

    static constexpr int max_inputs = 16;
    // The work budget of one parse. Nesting bounds depth only: ten macros that each call
    // the previous one ten times stay shallow and still ask for 10^10 tokens. Beyond any
    // of these bounds the parse stops with a report naming the macro.
    // Bytes of all macro expansions together.
    std::size_t max_total_expansion = std::size_t(64) << 20;
    // Inputs entered (macro expansions and included files).
    std::size_t max_entered_inputs = 100000;
    // Matches of the lexer while a macro expansion is on the input stack.
    std::size_t max_macro_matches = 2000000;
    // Located reports of this scanner (the driver's error count since it started); past
    // them the parse ends. The load's own budget unless a tool narrows it.
    unsigned max_errors = 0;
    static constexpr int file_buffer_size = 16384;

protected:
    int LexerInput(char* buf, int max_size) override;
    void LexerError(const char* msg) override;

private:
    struct Failure : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    // Ends the parse from inside the lexer once the reason has been reported.
    struct Stop {};

    bool nesting_check();
    // A string or an expansion input reads its text from the buffer, filled here.
    void push_input(std::unique_ptr<Input> input, std::string_view text = {});
    void fill_buffer(yy_buffer_state* buffer, std::string_view text);
    void enter_string(const std::string& name, const std::string& source, const std::string& text,
                      bool is_macro);
    [[noreturn]] void macro_budget_exceeded(const char* what);
    // The macro being expanded innermost, empty when none.
    std::string innermost_macro() const;
    // One more input entered (or macro call failed) in this load; past the budget the
    // load ends with a report naming it.
    void count_entered_input(const char* kind, const std::string& name);
    // The load's expansion budget is spent: the load ends with a report naming the macro.
    [[noreturn]] void report_expansion_budget(const std::string& name);

    // Lexer helpers (defined beside the rules).
    // The switches the driver flipped since the last token: a token to answer first, or 0.
    int take_switches();
    // What the start of every token does (the pending line end, the driver's switches):
    // a token to answer first, or 0.
    int start_token();
    // The token's start and the quick road, taken without entering the lexer once the
    // lexer has set up its buffer; 0 leaves the token to the lexer, which then does not
    // start it again.
    [[gnu::always_inline]] int quick_start();
    void on_match();
    // What every match does to the location and the work budget.
    void count_match(int length);
    // The next token when its rule is known from its first bytes and the byte after it,
    // without running the matcher; 0 leaves it to the lexer. Compiled into the grammar's
    // call of the scanner: most tokens are read here.
    [[gnu::always_inline]] int quick_token();
    // The token that starts at `start`, past the blanks before it, as `quick_token` reads
    // it; 0 leaves it to the lexer with nothing taken, -1 reads on.
    [[gnu::always_inline]] int quick_match(char* start);
    // The blanks from the lexer's position up to `end` as the blank rule matches them: the
    // location and the work budget alone, for a token taken after them.
    void step_over_blanks(char* end);
    // The same, with the lexer's state, for a token left to the lexer.
    void take_blanks(char* end);
    // Takes the text from start up to end as the lexer takes a match.
    void take_token(char* start, char* end);
    // The same after the blanks from the lexer's position up to start.
    void take_quick(char* start, char* end);

public:
    // At each NUL byte inside a token the lexer walks the token again to recover its
    // state; within one token the walk resumes from where the previous one stopped, which
    // keeps a long token full of NULs linear. Only the lexer's walk calls these.
    void resume_nul_walk(const char* text, const void* buffer, int start, char*& cp,
                         const char* end, int& state, char*& accepting_cp,
                         int& accepting_state) const;
    void save_nul_walk(const char* text, const void* buffer, int start, const char* cp, int state,
                       const char* accepting_cp, int accepting_state);

private:
    int fail(const char* message);
    void unterminated(const char* message);
    int end_of_score_input();
    int eol_before_current_text();
    int label(int token_code);
    int xml_open_tag();
    void give_back(const std::string& text);
    void invalid_character(const char* format, char c);
    // Past this scanner's share of the error budget the parse ends.
    void check_error_budget();
    // The value of a run of decimal digits, the largest value past it.
    std::int64_t read_integer(std::string_view digits, bool report_range);
    static double read_double(const char* text);
    void set_text(std::string_view text);
    void set_owned(std::string text);
    // The value of a string in double quotes, given with its quotes.
    void set_quoted(std::string_view quoted);
    int keyword_token(int token, std::string_view text);
    // A word or a variable read lately: its stored text and its keyword (null for none).
    struct RecentWord {
        const std::string* text = nullptr;
        const Keyword* keyword = nullptr;
    };
    // The token of a plain word and its value; remembered in `remember` when given.
    int word_token(std::string_view text, RecentWord* remember = nullptr);
    // The token of a word read lately, under the driver's present modes, and its value.
    int recent_word_token(const RecentWord& word);
    void reset_macro_definition();
    void reset_macro_call();

    struct NulWalk {
        const char* text = nullptr;
        const void* buffer = nullptr;
        int start = -1;
        std::ptrdiff_t offset = -1;
        int state = 0;
        std::ptrdiff_t accepting_offset = -1;
        int accepting_state = 0;
    };
    void update_switches() {
        switches_ = syntax_ != SCORE_SYNTAX || !ifdef_cond_ || xml_enter_ || xml_leave_;
    }

    Syntax syntax_;
    bool ifdef_cond_ = true;
    bool xml_enter_ = false;
    bool xml_leave_ = false;
    // One of the four above asks for the lexer's attention: the only test of them a token.
    bool switches_ = false;
    // The token being read was started by quick_start.
    bool token_started_ = false;
    NulWalk nul_walk_;
    // The words and variables the quick road met lately, by a short hash of their text: a
    // word met again is neither looked up in the keyword table nor stored again.
    static constexpr std::size_t recent_word_slots = 256;
    RecentWord recent_words_[recent_word_slots] = {};
    std::size_t expanded_bytes_ = 0;
    std::size_t entered_inputs_ = 0;
    // Macros whose failed expansion was already traced in this load.
    std::set<std::string> failed_macros_;
    // Pairs of names already reported as a bad macro call in this load.
    std::set<std::string> bad_calls_reported_;
    // The driver's error count when this scanner started: its own reports are counted
    // from there, since a driver may serve several scanners.
    unsigned errors_at_start_ = 0;
    std::size_t macro_matches_ = 0;
    int macro_depth_ = 0;       // macro expansions on the input stack
    bool in_expansion_ = false; // macro_depth_ > 0, read on every match
    bool usable_ = true;
    bool finished_ = false; // the outermost input has ended or a fatal error stopped us
};
