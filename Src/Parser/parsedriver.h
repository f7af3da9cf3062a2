// The parse driver: the state that the scanner and the grammar share while one text is
// read, the services they call, and the entry points that load a file or a string as a
// score, or read a JSON or XML text into a value.
//
// Entry: `ParseDriver`. May include: Base, Platform, Dsp and the model (Exp, Tree). Design:
// docs/design/front-end.md, docs/design/frontend-loads.md.
//
// Everything a parse changes is the driver's own (line-end stack, open object
// definition, flags, counts): two instances may parse at once on two threads, each with
// its own driver.
#pragma once

#include "Base/location.h"
#include "Parser/parser.h"
#include "Tree/MacrosLexer.h"

#include "Exp/Values/UniqueIdentifier.h"
#include "Exp/Values/Values.h"
#include "Parser/ParseValues.h"

#include "Tree/Curves/OdeCurveModel.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class Scanner;
struct Keyword;
class Score;
class ScoreOwner;
class FunctionDefinition;
class ScoreEnvironment;
class ProcDefinition;
class corvala_core;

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
    std::uint16_t errors = 0;        // located reports and error points of the parse

    // ---- what the grammar builds into ----
    corvala_core* core = nullptr; // the instance, or null for a bare parse
    Score* score = nullptr;       // the score being filled (owned by the load in progress)
    Value parsed_value;           // the result of a JSON or XML parse
    // Saved values of `ignore_eol` while a bracketed part of a line is read.
    std::vector<bool> ignore_eol_stack;
    // The object definition whose body is being read, null elsewhere.
    ProcDefinition* current_obj_def = nullptr;
    // Includes of a parse from a string must resolve inside this folder (canonical, no
    // trailing "/"); empty: no restriction.
    std::string include_root;
    // A rest written after a note prolongs that note in the scores of files (no loader of
    // the system sets it; a text read at run time never does).
    bool rest_prolongs_note = false;

    // ---- loads ----
    // A score file or text, finalised. Null after the reports when anything failed: a
    // syntax error, an error reported while building, a failed include or macro.
    std::unique_ptr<Score> parse_file(const std::string& path, ScoreOwner* owner = nullptr);
    std::unique_ptr<Score> parse_string(const std::string& text, ScoreOwner* owner = nullptr);
    // A JSON or XML text read into a value; Undef after the reports when it fails.
    Value parse_json(const std::string& text, bool is_file = false);
    Value parse_xml(const std::string& text, bool is_file = false);
    // Times the play modes of a finalised score (traced when the parse is traced); false
    // after "Abort parsing: Error in computing the timing of play modes" on an error.
    bool time_play_modes(Score& s);
    // True while a score file is read: its load and start clauses are placed when the
    // score is finalised, those of a text at once.
    bool reading_file() const { return reading_file_; }

    // ---- services of the grammar ----
    void take_parsed_value(parse::ExprP node);
    // Adds error points; true when the parse must be abandoned (past max_errors).
    bool charge(unsigned points);
    // The error budget of one load: past it the grammar abandons the parse and the
    // scanner reads no further.
    static constexpr unsigned max_errors = 20;
    long event_count() const;
    void start_program(const yy::location& location);
    void set_top_level_group(long index, const yy::location& location);
    // The actions that follow an event, attached to it (alone, or in a group of their own).
    void set_top_level_group(long index, parse::ActionSeq actions, const yy::location& location);
    // The static passes an action list goes through before it joins the pending list.
    void propagate(parse::ActionSeq& actions);
    void top_level_groups_are_tight(bool flag) { tight_groups_ = flag; }
    bool top_level_groups_tight() const { return tight_groups_; }
    void corvala_in_rehearsal_mode();
    // The score's notation-tool trace link, opened on the instance; a bare parse has none.
    void kestro_trace_init(const std::string& host, long port);
    void set_static_bpm(parse::ExprP bpm, const yy::location& location, bool modulate);
    void set_tempo(bool implicit);
    void define_function(const std::string& name, parse::ParamSpec params, parse::ExprP body,
                         const yy::location& location);
    void define_method(const std::string& owner, const std::string& name, parse::ParamSpec params,
                       parse::ExprP body, const yy::location& location);
    // The score being read owns the new process, so a failed load takes it back out.
    void define_process(const std::string& name, parse::ParamSpec params,
                        parse::AttrList attributes, parse::ActionSeq body,
                        const yy::location& location);
    // "@assert e": "@assertion" applied to e and to e's printed text.
    parse::ExprP assertion(parse::ExprP condition, const yy::location& location);
    // The line of an event: line ends end it, plain keywords are labels.
    void open_event();
    void close_event();
    void unset_eol_here();
    void push_eol(bool ignore);
    void set_eol_here(const yy::location& location, bool trace = true);
    // The bracket of a line-sensitive part inside an insensitive one ("#if" conditions).
    void push_eol_sensitive();
    void pop_eol(const yy::location& location);
    void ignore_eol_stack_pop(const yy::location& location);
    void save_message_mode();
    void restore_message_mode();
    parse::ExprP symbol(const std::string& name) const;
    // The same for a word the scanner read: its text is the process's interned one.
    parse::ExprP word_symbol(const std::string* word) const;
    // A message's receiver named by a word or a string the scanner read.
    parse::ExprP receiver_text(const std::string* word) const;
    parse::ExprP power(parse::ExprP base, parse::ExprP exponent, const yy::location& location);
    parse::ExprP call(parse::ExprP callee, parse::ArgList args, const yy::location& location);
    parse::ExprP assignment(parse::ExprP target, parse::ExprP value, int op,
                            const yy::location& location);
    // The CPU domain in which the functions read from here run, until the matching close.
    UniqueIdentifier open_cpu_domain(const std::string& name);
    void close_cpu_domain(const yy::location& location);
    // ---- clauses run at load and at start ----
    // The actions of the "@eval_when_load" blocks of the file read last, in order; the
    // score facet runs them once the file has loaded. A file load starts them afresh, and
    // a failed load takes back what it added.
    parse::ActionSeq load_actions;
    struct StartClause {
        double date; // beats before the first event
        parse::ActionSeq actions;
    };
    std::vector<StartClause> start_clauses;
    // Records the actions to run `|date|` beats before the first event when the
    // performance starts.
    void insert_start_clauses(double date, parse::ActionSeq actions);
    // Borrowed views of the load actions, in order.
    std::vector<Action*> load_action_view() const;

    // Labels of arguments live as long as the driver.
    const std::string* intern(const std::string& text);
    ScoreEnvironment* get_env() const;

    // ---- rules, externals, scripts (ScriptSupport.cpp) ----
    // Rewriting rules of symbols and callbacks of messages; a bad name or a missing
    // expression or function is a located, counted report and adds nothing.
    void add_symbol_rule_literal(const std::string& symbol, parse::ExprP e,
                                 const yy::location& location);
    void add_symbol_rule_match(const std::string& pattern, const FunctionDefinition* f,
                               const yy::location& location);
    void add_message_rule(const std::string& name, parse::ExprP e, const yy::location& location);
    // The function of that name in the instance's default table, or null without a report.
    const FunctionDefinition* get_function(const std::string& name) const;
    void define_external_function(const std::string& name, parse::ExprList argument_types,
                                  parse::ExprP result_type, const std::string& code,
                                  const yy::location& location);
    // The library file is the user's: an absolute path, or one relative to the score's
    // folder; nothing else is searched.
    void define_external_library(const std::string& name, const std::string& file,
                                 const yy::location& location);
    // The actions wait until the load succeeds, then join the instance's script.
    void add_script(parse::ActionSeq actions);
    void commit_scripts();
    void drop_scripts();
    // Symbol rules, message callbacks and DSP entries take effect while the parse runs;
    // a failed load puts them back as they were when it started.
    void mark_definitions();
    void take_back_definitions();
    // What a score file finds defined by the loads before it: set aside when it starts,
    // put back when it fails.
    struct FileDefinitions {
        struct Rule {
            bool literal;
            std::string pattern;
            const Expression* expression;
            const FunctionDefinition* function;
        };
        std::vector<Rule> rules;
        std::map<std::string, Value> callbacks;
        std::size_t dsp_mark = 0;
    };
    FileDefinitions set_aside_definitions();
    void put_back_definitions(const FileDefinitions& earlier);

    // The grammar's road to the scanner: the next token code, with its value and span.
    int tokenify(yy::Parser::semantic_type* value, yy::location* location);

    // The located error report of the front end, followed by the include and macro trace.
    void error(const yy::location& location, const std::string& message);

    // A message (not an error) on the console of the instance being served.
    void post_message(const std::string& text) const;
    // One line on standard error: the road of the traces, and of the copies of reports
    // that the console does not carry.
    void trace_line(const std::string& text) const;

    bool ok() const;
    void set_ok(bool flag);
    bool ignore_include_file_error() const;
    void set_ifdef_cond(bool flag);
    // "#IF condition": a constant condition decides whether the scanner keeps the lines up
    // to the matching "#else" or "#endif"; any other is reported.
    void notify_scanner_ifdef_condition(parse::ExprP condition, const yy::location& location);
    void start_xml_syntax();
    void stop_xml_syntax();

    // The token of a plain word under the current modes, and of a word beginning with "@".
    int ident_to_token(const char* text) const;
    int ident_to_token(std::string_view text) const;
    // The token of a plain keyword under the current modes (the scanner looks the word up
    // itself when it does not trace).
    int keyword_to_token(const Keyword& keyword) const;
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

    // ---- one driver and one instance for many unrelated loads ----
    // Back to a driver and an instance that have loaded nothing: the instance's
    // definitions (user functions, processes, tracks, DSP entries, symbol and message
    // rules, globals, script) and the macros go, and so do the clauses, labels and
    // counters the driver keeps from load to load. Only between loads, with no score of
    // the instance alive. False when the instance keeps a CPU domain of the loads (and
    // the functions defined in it): only a new instance is then as fresh. Functions taken
    // out stay alive, unlisted, with the instance, as for any cleared score.
    bool forget_loads();

    // The ODE curves of the load being read, compiled together when it is finalised.
    OdeCurveList& waiting_ode_curves() { return *waiting_ode_curves_; }

protected:
    // Compiles the functions of the load's ODE curves with the run-time compiler of the
    // instance and lets each curve fetch its native entries; false aborts the load.
    virtual bool finalize_ode_curves();

    // Called on each scanner a load makes, before it reads: a tool may narrow its budgets.
    virtual void prepare_scanner(Scanner&) {}

    // The text of the declared default value of a score variable when it is a string or
    // a symbol; false otherwise. Answered by the core's execution context.
    virtual bool include_variable_text(const std::string& variable, std::string& text);

private:
    std::unique_ptr<OdeCurveList> waiting_ode_curves_ = std::make_unique<OdeCurveList>();
    // Runs the grammar over the scanner's input; true when the parse went through with no
    // error of any kind.
    bool run_parser();
    void reset_parse_state();
    bool finalize(Score& s);
    // Fails on any error counted since `counted_before`.
    bool time_play_modes(Score& s, int counted_before);
    // At verbosity 1 or more, or when tracing: the whole score, then the line of times.
    void print_finalized(const Score& s, double finalize_ended_ms) const;
    Value parse_value(const std::string& text, bool is_file, int syntax);

    std::string loaded_root_; // folder of the last score file loaded
    // Clock readings (ms) at the start and at the end of the last run of the grammar.
    double parse_started_ms_ = 0.0, parse_ended_ms_ = 0.0;
    // Functions this load registered, with the definitions they replaced: a failed load
    // puts the table back as it was.
    struct Registered {
        const FunctionDefinition* added;
        const FunctionDefinition* replaced;
    };
    std::vector<Registered> registered_;
    void record_registration(const FunctionDefinition* added, const FunctionDefinition* replaced);
    void roll_back_registrations();
    // Script actions of the load in progress, owned until it succeeds.
    parse::ActionSeq pending_script_;
    // What the load in progress found, for `take_back_definitions`: the number of symbol
    // rules, the DSP names, and each callback it set with the one it replaced (if any).
    struct ReplacedCallback {
        std::string name;
        bool existed;
        Value previous;
    };
    std::size_t rules_before_ = 0;
    std::vector<std::string> dsps_before_;
    std::vector<ReplacedCallback> replaced_callbacks_;
    // Domains opened by the parse in progress, innermost last.
    std::vector<UniqueIdentifier> cpu_domains_;
    // Load clauses of earlier files: instances they started may still read them, so they
    // stay until the driver goes.
    parse::ActionSeq retired_load_actions_;
    UniqueIdentifier domain_before_parse_;
    bool tight_groups_ = false;
    bool reading_file_ = false;
    bool rehearsal_warned_ = false;
    // Room for the actions of one event while they are packed, kept between events.
    ActionVector packing_;
    // The identifiers of the symbols read lately, in slots chosen by a short hash of their
    // text: messages name the same few words over and over, and the process-wide table
    // takes a lock and a full hash of the text for each. A slot answers only when its text
    // is the one asked for. (Slots chosen by the address of the scanner's text missed more
    // as scores grew: the same word does not always come at the same address.)
    struct SymbolSlot {
        std::string_view interned;
        UniqueIdentifier id;
    };
    mutable std::array<SymbolSlot, 64> symbol_slots_{};
    UniqueIdentifier symbol_id(const std::string& name) const;
    // In front of them for the scanner's words, whose texts are interned for the process
    // (`uniq`): one text, one address, so a slot chosen by the address answers when it
    // holds that address, without reading the text.
    struct WordSlot {
        const std::string* word = nullptr;
        UniqueIdentifier id;
    };
    mutable std::array<WordSlot, 64> word_slots_{};
    // The texts of the receivers read lately, by the address of their word: a message
    // shares its receiver's text with the receivers of that name (`Message`), which cost
    // a text made, hashed, looked up and dropped for each. Held weakly, so that the texts
    // go with the scores that use them.
    struct ReceiverSlot {
        const std::string* word = nullptr;
        std::weak_ptr<std::string> text;
    };
    mutable std::array<ReceiverSlot, 64> receiver_slots_{};
    std::vector<std::unique_ptr<std::string>> interned_;
    MacroTable own_macros_; // the table in use until the global environment provides one
    std::string label_;
    std::uint64_t unique_counter_ = 1;
};
