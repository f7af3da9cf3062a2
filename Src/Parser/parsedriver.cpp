#include "Parser/parsedriver.h"

#include "Base/Error.h"
#include "Base/Log.h"
#include "Base/ReportContext.h"
#include "Base/TextUtils.h"
#include "Base/Trace.h"
#include "Base/WallClock.h"
#include "Exp/CoreAccess.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Expressions/Anchor.h"
#include "Exp/Expressions/CallExpression.h"
#include "Exp/Functions/UserFunction.h"
#include "Parser/ActionSupport.h"
#include "Parser/GrammarSupport.h"
#include "Parser/ParserStack.h"
#include "Parser/keywords.h"
#include "Parser/scanner.h"
#include "Tree/Actions/AtomicSequence.h"
#include "Tree/Actions/Group.h"
#include "Tree/Actions/Messages.h"
#include "Tree/Actions/OdeCurve.h"
#include "Tree/Proc.h"
#include "Tree/Score.h"
#include "Tree/SyntacticPosition.h"
#include "Tree/Track.h"

#include <algorithm>
#include <bitset>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <limits>
#include <sstream>

using token = yy::Parser::token;

ParseDriver::ParseDriver() : macros(&own_macros_) {}

ParseDriver::~ParseDriver() = default;

int ParseDriver::tokenify(yy::Parser::semantic_type* value, yy::location* location) {
    return scanner ? scanner->tokenify(value, location) : 0;
}

void ParseDriver::post_message(const std::string& text) const {
    post_on_reporting_object(text.c_str());
}

void ParseDriver::trace_line(const std::string& text) const {
    Trace::Protect lock;
    std::cerr << text << std::endl;
}

namespace {

// The group an event's actions make reads them from a list and keeps none of its nodes:
// the nodes are kept from one event to the next, so that a list costs no block an action
// (two or three an event). Only a few stay, whatever the largest event was.
constexpr std::size_t kept_list_nodes = 64;
thread_local ActionList t_spare_list_nodes;

void fill_from_spare_nodes(ActionList& list, const ActionVector& actions) {
    for (Action* a : actions) {
        if (t_spare_list_nodes.empty()) {
            list.push_back(a);
        } else {
            list.splice(list.end(), t_spare_list_nodes, t_spare_list_nodes.begin());
            list.back() = a;
        }
    }
}

void keep_list_nodes(ActionList& list) {
    t_spare_list_nodes.splice(t_spare_list_nodes.end(), list);
    while (t_spare_list_nodes.size() > kept_list_nodes)
        t_spare_list_nodes.pop_back();
}

std::string file_of(const yy::location& location) {
    return location.begin.filename ? *location.begin.filename : std::string();
}

// "line L, characters B-E" or "line L, characters B -> line L2, characters E".
std::string span_text(const yy::location& location) {
    char text[REPORT_BUFFER_SIZE];
    if (location.begin.line == location.end.line)
        std::snprintf(text, sizeof text, "line %d, characters %d-%d", location.begin.line,
                      location.begin.column, location.end.column);
    else
        std::snprintf(text, sizeof text, "line %d, characters %d -> line %d, characters %d",
                      location.begin.line, location.begin.column, location.end.line,
                      location.end.column);
    return text;
}

std::string macro_span_text(const yy::location& location) {
    return "in macro '" + file_of(location) + "' " + span_text(location);
}

} // namespace

void ParseDriver::error(const yy::location& location, const std::string& message) {
    // Saturating: a wrapped count would make a failed parse look clean.
    if (errors < std::numeric_limits<std::uint16_t>::max()) ++errors;
    minimal_corvala_error_message(message);
    if (!scanner || scanner->inputs.empty()) return;

    auto expanded_as = [this](const std::string& text) {
        post_message("expanded as\n'" + text + "'");
        if (trace_parsing) trace_line(" expanded as \n" + text);
    };

    // A parsed string reads as a macro whose expansion is its own name: users match these
    // lines, so a string's errors keep the form of a macro's.
    const Scanner::Input& innermost = *scanner->inputs.front();
    if (innermost.is_file) {
        minimal_corvala_error_message(span_text(location) + " in file '" + file_of(location) + "'");
    } else {
        minimal_corvala_error_message(macro_span_text(location));
        expanded_as(innermost.text);
    }

    for (auto it = scanner->inputs.begin(); std::next(it) != scanner->inputs.end(); ++it) {
        const Scanner::Input& input = **it;
        const Scanner::Input& enclosing = **std::next(it);
        if (enclosing.is_file) {
            post_message(span_text(input.entry_location));
            post_message("in file '" + file_of(input.entry_location) + "'");
        } else {
            post_message(macro_span_text(input.entry_location));
            expanded_as(enclosing.text);
        }
    }
}

bool ParseDriver::ok() const {
    return scanner && scanner->usable() && errors == 0;
}

void ParseDriver::set_ok(bool flag) {
    if (scanner) scanner->set_ok(flag);
}

bool ParseDriver::ignore_include_file_error() const {
    return scanner && scanner->ignore_include_errors;
}

void ParseDriver::notify_scanner_ifdef_condition(parse::ExprP condition,
                                                 const yy::location& location) {
    // What the score fixes counts, not only a literal: a condition over declared
    // constants and functions decides as well.
    std::pair<variability_t, Value> known{VARIABILITY_DYNAMIC, Value()};
    if (condition) known = condition->eval_in_score();
    if (known.first == VARIABILITY_DYNAMIC) {
        error(location, "#if condition is not a constant");
        return;
    }
    const TaggedValue& v = known.second.forget();
    // A function not defined (yet) is a forward reference: its section is for scores that
    // define it.
    if (v.auto_tag() == FctName::tag) {
        const FunctionDefinition* f = v.get_fct();
        set_ifdef_cond(f && !f->is_forward());
        return;
    }
    set_ifdef_cond(v.get_bool());
}

void ParseDriver::set_ifdef_cond(bool flag) {
    if (scanner) scanner->set_ifdef_cond(flag);
}

void ParseDriver::start_xml_syntax() {
    if (scanner) scanner->switch_xml(true);
}

void ParseDriver::stop_xml_syntax() {
    if (scanner) scanner->switch_xml(false);
}

int ParseDriver::ident_to_token(const char* text) const {
    return ident_to_token(std::string_view(text ? text : ""));
}

int ParseDriver::ident_to_token(std::string_view text) const {
    const Keyword* found = keyword_table.find(text);
    if (!found) {
        if (trace_scanning)
            trace_line("------ ident_to_token found identifier: " + std::string(text));
        return token::TOK_ID;
    }
    if (trace_scanning)
        trace_line(std::string("------ ident_to_token found keyword: ") + found->name);
    return keyword_to_token(*found);
}

int ParseDriver::keyword_to_token(const Keyword& keyword) const {
    int word = keyword.token;
    if (word == token::TOK_KW_FALSE || word == token::TOK_KW_TRUE || word == token::TOK_KW_EXPR)
        return word;
    if (message_mode) return token::TOK_ID;
    if (!argument_mode) return word;
    switch (word) {
    case token::TOK_KW_AND:
    case token::TOK_KW_IN:
    case token::TOK_KW_LET:
    case token::TOK_KW_MAP:
    case token::TOK_KW_NIM:
    case token::TOK_KW_TAB:
    case token::TOK_KW_WITH:
        return word;
    default:
        return token::TOK_ID;
    }
}

int ParseDriver::atvar_to_token(const char* text) const {
    return atvar_to_token(std::string_view(text ? text : ""));
}

int ParseDriver::atvar_to_token(std::string_view text) const {
    const Keyword* found = at_keyword_table.find(text);
    if (!found) {
        if (trace_scanning) trace_line("------ atvar_to_token found @var: " + std::string(text));
        return token::TOK_AT_IDENT;
    }
    if (trace_scanning)
        trace_line(std::string("------ident_to_token found keyword: ") + found->name);
    return found->token;
}

const char* ParseDriver::extract_label(const char* text) {
    // One buffer per driver: two instances reading scores on two threads each have
    // their own.
    constexpr std::size_t max_label = 511;
    label_.clear();
    const char* p = text;
    while (*p && *p != '\t' && *p != '\n' && *p != ' ' && *p != '.') {
        if (p[0] == '/' && p[1] == '/') {
            while (*p && *p != '\n')
                ++p;
            break;
        }
        if (p[0] == '/' && p[1] == '*') {
            const char* close = std::strstr(p + 2, "*/");
            if (!close) break;
            p = close + 2;
            continue;
        }
        if (label_.size() == max_label) {
            CORVALA_ERROR("Label too large: '%s'", text);
            break;
        }
        label_ += *p++;
    }
    return label_.c_str();
}

std::string ParseDriver::loc2string(const yy::location& location) const {
    const yy::position& b = location.begin;
    const yy::position& e = location.end;
    int last = std::max(1, e.column - 1);
    std::string text;
    if (b.filename) text += *b.filename + ":";
    text += std::to_string(b.line) + "." + std::to_string(b.column);
    if (e.filename && e.filename != b.filename)
        text += "-" + *e.filename + ":" + std::to_string(e.line) + "." + std::to_string(last);
    else if (e.line != b.line)
        text += "-" + std::to_string(e.line) + "." + std::to_string(last);
    else if (last != b.column)
        text += "-" + std::to_string(last);
    return text;
}

std::string ParseDriver::computed_include(const std::string& line) {
    // Only the name itself: the directive text may carry blanks and comments after it.
    std::string variable = var_from_line(line);
    std::size_t end = 1;
    while (end < variable.size() &&
           (std::isalnum(static_cast<unsigned char>(variable[end])) || variable[end] == '_'))
        ++end;
    variable.resize(std::min(end, variable.size()));

    std::string text;
    if (variable.size() > 1 && include_variable_text(variable, text))
        return file_from_line(text, file_dir);

    std::string shown = line.substr(0, line.find_last_not_of(" \t\r\n") + 1);
    if (ignore_include_file_error()) {
        post_message("ignore bad include directive '" + shown + "'");
    } else {
        post_message("bad include directive '" + shown + "'");
        set_ok(false);
    }
    return std::string();
}

std::string ParseDriver::GetFullFilePath(const std::string&) {
    return std::string();
}

void ParseDriver::add_included(const std::string&) {}

bool ParseDriver::include_variable_text(const std::string&, std::string&) {
    return false;
}

// ---------------------------------------------------------------------------------------
// Services of the grammar
// ---------------------------------------------------------------------------------------

void ParseDriver::take_parsed_value(parse::ExprP node) {
    if (const TaggedValue* v = node ? node->is_value() : nullptr) parsed_value = *v;
}

bool ParseDriver::charge(unsigned points) {
    unsigned total = errors + points;
    errors = static_cast<std::uint16_t>(std::min<unsigned>(total, 0xffff));
    return errors > max_errors;
}

long ParseDriver::event_count() const {
    return score ? static_cast<long>(score->events().size()) : 0;
}

void ParseDriver::start_program(const yy::location& location) {
    // A parse that failed earlier may have left brackets open or an object definition.
    current_obj_def = nullptr;
    while (!ignore_eol_stack.empty())
        ignore_eol_stack_pop(location);
}

void ParseDriver::set_top_level_group(long index, const yy::location& location) {
    parse::ActionSeq none;
    set_top_level_group(index, std::move(none), location);
}

void ParseDriver::set_top_level_group(long index, parse::ActionSeq actions,
                                      const yy::location& location) {
    // An index below 0 is a count gone wrong, never silently ignored.
    if (score && index < 0) {
        charge(1);
        return;
    }
    if (!score || actions.empty()) return;
    Event* e = score->event(index);
    if (!e) {
        charge(1);
        return;
    }
    // Packed where they stand, in room the driver keeps from one event to the next (taken
    // out while in use, should a nested load come through here); only a group needs a list.
    ActionVector packed = std::move(packing_);
    packed.clear();
    for (parse::ActionP& a : actions)
        if (a) packed.push_back(a.release());
    parse::SpareSeqs<parse::ActionSeq>::give(actions);
    AtomicSequence::restructure(packed);
    Action* attached = nullptr;
    if (packed.size() == 1 && packed.front()->has_statically_zero_delay()) {
        attached = packed.front();
    } else {
        ActionList list;
        fill_from_spare_nodes(list, packed);
        // The group's base is written once, in place: no copy of the cue on the way.
        const std::string& written_cue = e->cuename();
        std::string base = "event_";
        if (written_cue.empty() || is_an_anonymous_name(written_cue))
            base += parse::default_stream_text(e->beatcum());
        else
            base += written_cue;
        yy::location where = location;
        if (where.begin.line == 0 && !list.empty()) {
            where.begin = list.front()->location.begin;
            where.end = list.back()->location.end;
        }
        bool global = false;
        for (const Action* a : list)
            global = global || a->locality == GLOBAL;
        AttributeList* attributes = nullptr;
        if (tight_groups_) attributes = new AttributeList{new TightAttribute()};
        // Numbered now, its text made if it is ever read: nothing reads it while the score
        // loads.
        ActionName name = ActionName::generated(std::move(base));
        // No delay given is the zero delay an action starts with, without a block for it.
        auto* g =
            new Gfwd(core, std::move(name), nullptr, attributes, &list, nullptr, nullptr, where);
        keep_list_nodes(list);
        g->top_level = true;
        if (global) g->specify_undef_locality(GLOBAL);
        attached = g;
    }
    packing_ = std::move(packed);
    attached->finalize_env();
    // An event holds one top-level action: a second list for it replaces the first.
    ARoot::release(nullptr, e->take_action());
    e->attach_action(attached);
    score->set_index_action(index, attached);
    Origin origin;
    origin.kind = Origin::event;
    origin.score = score;
    origin.event_from = e;
    attached->compute_origin(origin);
}

void ParseDriver::propagate(parse::ActionSeq& actions) {
    if (!score) return;
    for (const parse::ActionP& a : actions)
        if (a) a->compute_and_propage(std::bitset<32>(), score);
}

void ParseDriver::corvala_in_rehearsal_mode() {
    if (rehearsal_warned_) return;
    rehearsal_warned_ = true;
    CORVALA_WARNING("Corvala is in rehearsal mode");
}

void ParseDriver::kestro_trace_init(const std::string& host, long port) {
    core_kestro_trace_init(core, host, port);
}

void ParseDriver::set_static_bpm(parse::ExprP bpm, const yy::location& location, bool modulate) {
    const TaggedValue* v = bpm ? bpm->is_value() : nullptr;
    std::string text;
    if (bpm) {
        std::ostringstream os;
        bpm->show(os);
        text = os.str();
    }
    if (!v || !v->is_numeric()) {
        CORVALA_ERROR("BPM syntax: only numeric constant expression are allowed. Got '%s'",
                      text.c_str());
        error_location("bpm specification", location);
        return;
    }
    const double x = v->get_double();
    // A tempo of 0 or an infinite one is reported and still handed to the score, which
    // refuses it in its own words; the load then fails on the count.
    if (x == 0 || !std::isfinite(x)) {
        CORVALA_ERROR("Parser: Incorrect BPM specification '%s'", text.c_str());
        error_location("bpm specification", location);
    }
    if (score) score->parsing_bpm(modulate ? -std::fabs(x) : x);
}

void ParseDriver::set_tempo(bool implicit) {
    if (score) score->parsing_implicit_tempo(implicit);
}

void ParseDriver::define_function(const std::string& name, parse::ParamSpec spec, parse::ExprP body,
                                  const yy::location& location) {
    ScoreEnvironment* env = get_env();
    if (!env) {
        error(location, "function definition needs an instance: '" + name + "' ignored");
        return;
    }
    std::list<Var*> params = parse::release_vars(spec.params);
    std::list<Expression*> defaults = parse::release_to_list(spec.defaults);
    const FunctionDefinition* replaced = env->get_function(name);
    // The function table owns the definition from here on.
    auto* f = new UserFunction(env, name, &params, &defaults, body.release(), location, true,
                               nullptr, core);
    record_registration(f, replaced);
    f->compute_and_propage(score);
}

void ParseDriver::define_method(const std::string& owner, const std::string& name,
                                parse::ParamSpec spec, parse::ExprP body,
                                const yy::location& location) {
    ScoreEnvironment* env = get_env();
    if (!env) {
        error(location, "method definition needs an instance: '" + name + "' ignored");
        return;
    }
    std::list<Var*> params = parse::release_vars(spec.params);
    std::list<Expression*> defaults = parse::release_to_list(spec.defaults);
    // Null after its own report when the owner is not defined; it then freed what it took.
    if (UserFunction* f = UserFunction::make_method(env, name, &params, &defaults, body.release(),
                                                    owner, location))
        f->compute_and_propage(score);
}

void ParseDriver::define_process(const std::string& name, parse::ParamSpec spec,
                                 parse::AttrList attributes, parse::ActionSeq body,
                                 const yy::location& location) {
    ScoreEnvironment* env = get_env();
    if (!env || !score) {
        error(location, "process definition needs an instance: '" + name + "' ignored");
        return;
    }
    std::list<Var*> params = parse::release_vars(spec.params);
    std::list<Expression*> defaults = parse::release_to_list(spec.defaults);
    std::unique_ptr<ActionList> actions(parse::release_actions(body));
    // The score owns the definition from here on; the table entry it displaced comes back
    // if the load fails.
    auto* p = new UserProc(core, score, name, &params, &defaults, actions.get(),
                           parse::release_attributes(std::move(attributes)), location);
    p->compute_and_propage(score);
}

void ParseDriver::record_registration(const FunctionDefinition* added,
                                      const FunctionDefinition* replaced) {
    registered_.push_back({added, replaced});
}

void ParseDriver::roll_back_registrations() {
    ScoreEnvironment* env = get_env();
    if (!env) return;
    for (auto it = registered_.rbegin(); it != registered_.rend(); ++it) {
        const UniqueIdentifier name = it->added->identifier();
        env->unset_function(name, it->added);
        if (it->replaced) env->register_function_domain(name, it->replaced);
        // Kept alive with the instance: code built by the load may still point at it.
        env->adopt_function(it->added);
    }
    registered_.clear();
}

parse::ExprP ParseDriver::assertion(parse::ExprP condition, const yy::location& location) {
    std::ostringstream text;
    condition->show(text);
    parse::ArgList args;
    args.emplace_back(nullptr, std::move(condition));
    args.emplace_back(nullptr, parse::ExprP(pstring_value(text.str())));
    return call(parse::ExprP(get_functional_value_from_name(core, "@assertion", location)),
                std::move(args), location);
}

void ParseDriver::open_event() {
    ignore_eol = false;
    message_mode = true;
}

void ParseDriver::close_event() {
    ignore_eol = true;
    message_mode = false;
}

void ParseDriver::unset_eol_here() {
    if (trace_parsing) trace_line("------- unset EOL here: push, ignore = true");
    push_eol(true);
}

void ParseDriver::push_eol_sensitive() {
    if (trace_parsing) trace_line("------- sensitive EOL here: push, ignore = false");
    push_eol(false);
}

void ParseDriver::pop_eol(const yy::location& location) {
    if (trace_parsing) trace_line("------- pop eol here: ignore = pop");
    set_eol_here(location, false);
}

void ParseDriver::push_eol(bool ignore) {
    ignore_eol_stack.push_back(ignore_eol);
    ignore_eol = ignore;
}

void ParseDriver::set_eol_here(const yy::location& location, bool trace) {
    if (trace && trace_parsing) trace_line("------- set eol here: ignore = pop");
    if (ignore_eol_stack.empty()) {
        error(location, "syntax error (incorrect meaningfull EOL count)");
        ignore_eol = false;
    } else {
        ignore_eol = ignore_eol_stack.back();
    }
    ignore_eol_stack_pop(location);
}

void ParseDriver::ignore_eol_stack_pop(const yy::location& location) {
    if (ignore_eol_stack.empty()) {
        error(location, "syntax error (incorrect meaningfull EOL count)");
        return;
    }
    ignore_eol_stack.pop_back();
}

void ParseDriver::save_message_mode() {
    saved_message_mode = message_mode;
    message_mode = false;
}

void ParseDriver::restore_message_mode() {
    message_mode = saved_message_mode;
}

ScoreEnvironment* ParseDriver::get_env() const {
    return env_from(core);
}

UniqueIdentifier ParseDriver::symbol_id(const std::string& name) const {
    std::uint32_t hash = 2166136261u;
    for (const char c : name)
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    SymbolSlot& slot = symbol_slots_[hash % symbol_slots_.size()];
    if (slot.interned == name && !slot.id.is_none()) return slot.id;
    const UniqueIdentifier id = unique_id(name);
    // The table's own text lives as long as the process.
    slot = SymbolSlot{id.str(), id};
    return id;
}

parse::ExprP ParseDriver::symbol(const std::string& name) const {
    return parse::ExprP(new SymbValue(uid_for_symbol{symbol_id(name), get_env()}));
}

parse::ExprP ParseDriver::word_symbol(const std::string* word) const {
    const auto address = reinterpret_cast<std::uintptr_t>(word);
    WordSlot& slot = word_slots_[((address >> 4) ^ (address >> 10)) % word_slots_.size()];
    if (slot.word != word) slot = WordSlot{word, symbol_id(*word)};
    return parse::ExprP(new SymbValue(uid_for_symbol{slot.id, get_env()}));
}

parse::ExprP ParseDriver::receiver_text(const std::string* word) const {
    // Four slots a set, the newest first. The set comes from the word's address, which the
    // heap's layout decides: with two slots, three receivers that take turns and fell on one
    // pair made a text for nearly every message, and any change that moved the interned
    // words could bring that about.
    constexpr std::size_t ways = 4;
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(word));
    const std::size_t set = (address * 0x9E3779B97F4A7C15u) >> 60;
    ReceiverSlot* slots = &receiver_slots_[ways * set];
    for (std::size_t way = 0; way < ways; ++way) {
        if (slots[way].word != word) continue;
        if (string_ptr_t held = slots[way].text.lock())
            return parse::ExprP(new StringValue(std::move(held)));
        // A text gone with its score: its slot takes the new one, so that a word holds
        // one slot and no gone text is kept.
        StringValue* made = pstring_value(*word);
        slots[way].text = made->val;
        return parse::ExprP(made);
    }
    StringValue* made = pstring_value(*word);
    std::move_backward(slots, slots + ways - 1, slots + ways);
    slots[0] = ReceiverSlot{word, made->val};
    return parse::ExprP(made);
}

parse::ExprP ParseDriver::power(parse::ExprP base, parse::ExprP exponent,
                                const yy::location& location) {
    parse::ArgList args;
    args.emplace_back(nullptr, std::move(base));
    args.emplace_back(nullptr, std::move(exponent));
    return call(parse::ExprP(get_functional_value_from_name(core, "@pow", location)),
                std::move(args), location);
}

parse::ExprP ParseDriver::call(parse::ExprP callee, parse::ArgList args,
                               const yy::location& location) {
    CallExpression::arg_list_t raw;
    raw.reserve(args.size());
    for (parse::Arg& a : args)
        raw.emplace_back(a.first, a.second.release());
    return parse::ExprP(CallExpression::make(core, callee.release(), raw, location));
}

parse::ExprP ParseDriver::assignment(parse::ExprP target, parse::ExprP value, int op,
                                     const yy::location& location) {
    return parse::ExprP(make_let_assignment(core, target.release(), value.release(),
                                            static_cast<OpAssign_t>(op), location));
}

const std::string* ParseDriver::intern(const std::string& text) {
    interned_.push_back(std::make_unique<std::string>(text));
    return interned_.back().get();
}

// ---------------------------------------------------------------------------------------
// Loads
// ---------------------------------------------------------------------------------------

void ParseDriver::reset_parse_state() {
    reading_file_ = false;
    ignore_eol = true;
    message_mode = false;
    saved_message_mode = false;
    argument_mode = false;
    errors = 0;
    ignore_eol_stack.clear();
    current_obj_def = nullptr;
    parsed_value = Value();
}

// ---- one driver and one instance for many unrelated loads ----

bool ParseDriver::forget_loads() {
    reset_parse_state();
    file_name.clear();
    file_dir.clear();
    include_root.clear();
    loaded_root_.clear();
    // The actions go before the environment whose variables they name.
    load_actions.clear();
    start_clauses.clear();
    retired_load_actions_.clear();
    pending_script_.clear();
    registered_.clear();
    replaced_callbacks_.clear();
    dsps_before_.clear();
    rules_before_ = 0;
    if (!cpu_domains_.empty()) {
        cpu_domains_.clear();
        FunctionDefinition::current_cpu_domain = domain_before_parse_;
    }
    tight_groups_ = false;
    rehearsal_warned_ = false;
    interned_.clear();
    label_.clear();
    unique_counter_ = 1;
    macros->clear();
    ScoreEnvironment* env = get_env();
    if (!env) return true;
    env->clear();
    env->clear_symbol_rules();
    env->clear_message_callback();
    // Functions defined in a CPU domain, and the domain, stay with the instance.
    return env->count_user_defined_cpu() == 0;
}

// ---- clauses run at load and at start ----

void ParseDriver::insert_start_clauses(double date, parse::ActionSeq actions) {
    start_clauses.push_back({std::fabs(date), std::move(actions)});
}

std::vector<Action*> ParseDriver::load_action_view() const {
    std::vector<Action*> view;
    view.reserve(load_actions.size());
    for (const parse::ActionP& a : load_actions)
        view.push_back(a.get());
    return view;
}

UniqueIdentifier ParseDriver::open_cpu_domain(const std::string& name) {
    const UniqueIdentifier domain = unique_id(name);
    if (cpu_domains_.empty()) domain_before_parse_ = FunctionDefinition::current_cpu_domain;
    cpu_domains_.push_back(domain);
    FunctionDefinition::current_cpu_domain = domain;
    return domain;
}

void ParseDriver::close_cpu_domain(const yy::location& location) {
    if (cpu_domains_.empty()) {
        CORVALA_ERROR("CPU domain definition: invalid nesting");
        error(location, "spurious closing '}'");
        return;
    }
    if (ScoreEnvironment* env = get_env()) env->check_cpu_domain(cpu_domains_.back());
    cpu_domains_.pop_back();
    FunctionDefinition::current_cpu_domain =
        cpu_domains_.empty() ? domain_before_parse_ : cpu_domains_.back();
}

bool ParseDriver::run_parser() {
    const int counted_before = get_global_error_counter();
    parse_started_ms_ = GetCurrentUnixTimeMs();
    yy::Parser parser(*this);
    parser.set_debug_level(trace_parsing ? 1 : 0);
    int result = 1;
    try {
        result = parser.parse();
    } catch (const parse::NestedTooDeeply&) {
        error(scanner && scanner->location ? *scanner->location : yy::location(),
              "Too much nested expressions or actions: simplify the score");
        result = 1;
    } catch (const std::exception& e) {
        CORVALA_ERROR("Abort parsing: %s", e.what());
        result = 1;
    }
    // Whatever the parse left open belongs to it alone: a domain that an abandoned rule
    // never closed must not capture the functions of the next parse on this thread.
    ignore_eol_stack.clear();
    if (!cpu_domains_.empty()) {
        cpu_domains_.clear();
        FunctionDefinition::current_cpu_domain = domain_before_parse_;
    }
    current_obj_def = nullptr;
    parse_ended_ms_ = GetCurrentUnixTimeMs();
    return result == 0 && errors == 0 && scanner->usable() &&
           get_global_error_counter() == counted_before;
}

bool ParseDriver::finalize(Score& s) {
    const int counted_before = get_global_error_counter();
    s.finalizeParsing();
    // The modes need the events' final positions, so they are timed once the score is;
    // the two make one step, whose failure is reported once.
    if (!time_play_modes(s, counted_before)) return false;
    // The clauses of a file are placed once its events are indexed.
    if (reading_file_) {
        for (parse::ActionP& a : load_actions)
            if (a) a->compute_and_propage(std::bitset<32>(), &s);
        for (StartClause& c : start_clauses)
            for (parse::ActionP& a : c.actions)
                if (a) a->compute_and_propage(std::bitset<32>(), &s);
        if (get_global_error_counter() != counted_before) {
            CORVALA_ERROR("Abort parsing: Error in reference propagation");
            return false;
        }
    }
    // An anchor of any instance still without its ambient action cannot be resolved any more.
    if (!Anchor::check_all_references(true)) return false;
    // Simultaneous instances run in the order their actions are written: every position
    // of the score gets its priority from that order once the whole text is read.
    SyntacticPosition::renumber(&s);
    CallExpression::optimize_function_call(core);
    // Every ODE curve of the load has its functions compiled by one run of the compiler.
    if (!finalize_ode_curves()) {
        CORVALA_ERROR("Abort parsing: Error in ode compilation");
        return false;
    }
    // What the load reserved ahead and left empty goes back before the score plays: the
    // registry's run grew by doubling, and the slab's last chunk is mostly room.
    s.syntactic_positions.shed_room();
    Message::release_unused_room();
    print_finalized(s, GetCurrentUnixTimeMs());
    return true;
}

bool ParseDriver::finalize_ode_curves() {
    return OdeCurve::finalize_construction(waiting_ode_curves(), get_env(),
                                           OdeCompiler::run_time(get_env()));
}

void ParseDriver::print_finalized(const Score& s, double finalize_ended_ms) const {
    if (!trace_parsing && verbose(core) < 1) return;
    std::cerr << s << std::endl;
    const double printed_ms = GetCurrentUnixTimeMs();
    std::cerr << "\n// Score parsed in: " << parse_ended_ms_ - parse_started_ms_
              << "ms finalized in: " << finalize_ended_ms - parse_ended_ms_
              << "ms printed in: " << printed_ms - finalize_ended_ms << "ms" << std::endl;
}

bool ParseDriver::time_play_modes(Score& s) {
    return time_play_modes(s, get_global_error_counter());
}

bool ParseDriver::time_play_modes(Score& s, int counted_before) {
    s.play_modes.compute_timing(s, trace_parsing, std::cerr);
    if (get_global_error_counter() != counted_before) {
        CORVALA_ERROR("Abort parsing: Error in computing the timing of play modes");
        return false;
    }
    return true;
}

namespace {

// The scanner of one parse lives exactly as long as it; the driver's pointer to it and
// to the score being built are cleared on every way out.
struct ParseScope {
    ParseDriver& driver;
    std::unique_ptr<Scanner> scanner;
    ParseScope(ParseDriver& d, std::unique_ptr<Scanner> s) : driver(d), scanner(std::move(s)) {
        driver.scanner = scanner.get();
    }
    ~ParseScope() {
        driver.scanner = nullptr;
        driver.score = nullptr;
    }
    ParseScope(const ParseScope&) = delete;
    ParseScope& operator=(const ParseScope&) = delete;
};

std::string directory_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string canonical_folder(const std::string& dir) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::weakly_canonical(dir.empty() ? "." : dir, ec);
    if (ec) return std::string();
    std::string text = p.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

} // namespace

namespace {

// A verbose instance traces its loads; a tool that turned a trace on itself keeps it, and
// gets its own setting back once the load is done.
class LoadTraces {
public:
    explicit LoadTraces(ParseDriver& d)
        : d_(d), scanning_(d.trace_scanning), parsing_(d.trace_parsing) {
        const int level = verbose(d.core);
        d.trace_scanning = scanning_ || level > 4;
        d.trace_parsing = parsing_ || level > 3;
    }
    ~LoadTraces() {
        d_.trace_scanning = scanning_;
        d_.trace_parsing = parsing_;
    }
    LoadTraces(const LoadTraces&) = delete;
    LoadTraces& operator=(const LoadTraces&) = delete;

private:
    ParseDriver& d_;
    bool scanning_, parsing_;
};

} // namespace

std::unique_ptr<Score> ParseDriver::parse_file(const std::string& path, ScoreOwner* owner) {
    reset_parse_state();
    reading_file_ = true;
    LoadTraces traces(*this);
    file_name = path;
    file_dir = directory_of(path);
    // Includes of a score file may go where the author put them.
    include_root.clear();
    // A score file starts from no tracks: their bits are numbered from the first
    // definition the file makes.
    TrackDefinition::clear(get_env());
    auto built = std::make_unique<Score>(owner, path, false, rest_prolongs_note);
    for (parse::ActionP& a : load_actions)
        retired_load_actions_.push_back(std::move(a));
    load_actions.clear();
    start_clauses.clear();
    // Rules, callbacks and nodes are the file's own: a score read again defines them
    // afresh. A load that fails puts back those of the load before it.
    FileDefinitions earlier = set_aside_definitions();
    ParseScope scope(*this, std::make_unique<Scanner>(this, path, false, SCORE_SYNTAX));
    prepare_scanner(*scanner);
    score = built.get();
    registered_.clear();
    mark_definitions();
    if (!run_parser() || !finalize(*built)) {
        roll_back_registrations();
        drop_scripts();
        load_actions.clear();
        start_clauses.clear();
        // The half-built score goes before the DSP entries its patches point at.
        score = nullptr;
        built.reset();
        take_back_definitions();
        put_back_definitions(earlier);
        return nullptr;
    }
    registered_.clear();
    built->commit_definitions();
    commit_scripts();
    // Text parsed later from a string stays inside this score's folder.
    loaded_root_ = canonical_folder(file_dir);
    return built;
}

namespace {

// The beginning of a text that failed to parse, safe to write on a terminal.
std::string echo_of_failed_text(const std::string& text) {
    std::size_t shown = std::min<std::size_t>(text.size(), REPORT_BUFFER_SIZE);
    // Not in the middle of a character.
    while (shown > 0 && shown < text.size() &&
           (static_cast<unsigned char>(text[shown]) & 0xC0) == 0x80)
        --shown;
    std::string echo = log_safe_text(text.substr(0, shown));
    if (shown < text.size()) echo += "... (" + std::to_string(text.size() - shown) + " more bytes)";
    return echo;
}

} // namespace

std::unique_ptr<Score> ParseDriver::parse_string(const std::string& text, ScoreOwner* owner) {
    reset_parse_state();
    LoadTraces traces(*this);
    file_name = "<parse from string>";
    // A string has no folder of its own: its includes resolve in the loaded score's
    // folder and may not leave it; without a loaded score it may include nothing.
    include_root = loaded_root_.empty() ? std::string("/nonexistent-include-root") : loaded_root_;
    file_dir = loaded_root_.empty() ? std::string() : loaded_root_ + "/";
    auto built = std::make_unique<Score>(owner, file_name, false, false);
    // A text keeps the clauses of the loaded file; what it adds itself goes with it when it
    // fails.
    const size_t loads_before = load_actions.size(), starts_before = start_clauses.size();
    ParseScope scope(*this, std::make_unique<Scanner>(text, this, SCORE_SYNTAX));
    prepare_scanner(*scanner);
    score = built.get();
    registered_.clear();
    mark_definitions();
    const bool ok = run_parser() && finalize(*built);
    include_root.clear();
    if (!ok) {
        roll_back_registrations();
        load_actions.resize(loads_before);
        start_clauses.resize(starts_before);
        // The half-built score goes before the DSP entries its patches point at.
        score = nullptr;
        built.reset();
        take_back_definitions();
    }
    registered_.clear();
    if (!ok) drop_scripts();
    if (!ok) {
        // The text may hold line ends: the standard-error copy shows them, apart from the
        // console's lines. It is a data file as often as a score: its control characters
        // are escaped and only its beginning is shown, as in the console's line.
        {
            Trace::Protect lock;
            std::cerr << std::endl
                      << "Error in parsing string '" << echo_of_failed_text(text) << "'"
                      << std::endl;
        }
        CORVALA_ERROR("Error in parsing string '%s'", text.c_str());
        return nullptr;
    }
    built->commit_definitions();
    commit_scripts();
    built->file_name = "<from playstring>";
    return built;
}

Value ParseDriver::parse_value(const std::string& text, bool is_file, int syntax) {
    // A value may be read while a score is being read (a function called at load time):
    // the state of the parse in progress is put back afterwards.
    struct Saved {
        ParseDriver& d;
        Scanner* scanner;
        Score* score;
        bool ignore_eol, message_mode, saved_message_mode, argument_mode;
        std::uint16_t errors;
        std::vector<bool> stack;
        ProcDefinition* obj;
        std::string file_name, file_dir;
        bool reading_file;
        ~Saved() {
            d.scanner = scanner;
            d.score = score;
            d.ignore_eol = ignore_eol;
            d.message_mode = message_mode;
            d.saved_message_mode = saved_message_mode;
            d.argument_mode = argument_mode;
            d.errors = errors;
            d.ignore_eol_stack = std::move(stack);
            d.current_obj_def = obj;
            d.file_name = std::move(file_name);
            d.file_dir = std::move(file_dir);
            d.reading_file_ = reading_file;
        }
    } saved{*this,           scanner,      score,
            ignore_eol,      message_mode, saved_message_mode,
            argument_mode,   errors,       ignore_eol_stack,
            current_obj_def, file_name,    file_dir,
            reading_file_};

    reset_parse_state();
    Syntax kind = static_cast<Syntax>(syntax);
    std::unique_ptr<Scanner> scanner_for;
    if (is_file) {
        file_name = text;
        file_dir = directory_of(text);
        scanner_for = std::make_unique<Scanner>(this, text, false, kind);
    } else {
        file_name = "<parse from string>";
        scanner_for = std::make_unique<Scanner>(text, this, kind);
    }
    prepare_scanner(*scanner_for);
    Scanner* previous = scanner;
    scanner = scanner_for.get();
    score = nullptr;
    const bool ok = run_parser();
    scanner = previous;
    Value result = ok ? std::move(parsed_value) : Value();
    parsed_value = Value();
    return result;
}

Value ParseDriver::parse_json(const std::string& text, bool is_file) {
    return parse_value(text, is_file, JSON_SYNTAX);
}

Value ParseDriver::parse_xml(const std::string& text, bool is_file) {
    return parse_value(text, is_file, XML_SYNTAX);
}
