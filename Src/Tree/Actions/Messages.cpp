#include "Tree/Actions/Messages.h"

#include "Base/AddressSanitizer.h"
#include "Base/BlockSlab.h"
#include "Base/ChunkReserve.h"
#include "Base/Error.h"
#include "Base/Log.h"
#include "Base/ReportContext.h"
#include "Exp/Environment/OutputFiles.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Expressions/Assignment.h"
#include "Exp/Expressions/Reference.h"
#include "Exp/Expressions/TempoVarAttributes.h"
#include "Exp/Functions/CallArguments.h"
#include "Exp/Values/ScoreString.h"
#include "Exp/Values/Values.h"
#include "Tree/AttributeLookups.h"
#include "Tree/KeywordQuery.h"
#include "Tree/Proc.h"

#include <cstdint>
#include <sstream>

namespace {

ActionName message_label(const std::string& name, const AttributeList* attributes) {
    if (!name.empty()) return ActionName(name);
    return make_action_name(nullptr, attributes, "_msg");
}

// Receivers named by a constant string or symbol.
const TaggedValue* named_receiver(const Expression* r) {
    const TaggedValue* v = r ? r->is_value() : nullptr;
    if (v && (v->is<StringValue>() || v->is<SymbValue>())) return v;
    return nullptr;
}

} // namespace

Message::Message(corvala_core* core, const CorvDuration* delay, AttributeList* attributes,
                 Expression* r, MessageLines* lines, const std::string& name,
                 const yy::location& loc)
    : AtomicAction(core, message_label(name, attributes), delay, attributes, loc) {
    receiver.hold_node(r);
    take_receiver();
    std::vector<OwnedExpressions> rows;
    if (lines) {
        rows.reserve(lines->size());
        for (std::list<Expression*>* line : *lines) {
            // One block of the line's exact size.
            rows.emplace_back(line ? std::vector<Expression*>(line->begin(), line->end())
                                   : std::vector<Expression*>());
            delete line;
        }
        delete lines;
    }
    OwnedExpressions first;
    if (!rows.empty()) first = std::move(rows.front());
    take_lines(first, std::span(rows).subspan(rows.empty() ? 0 : 1), rows.size());
}

Message::Message(corvala_core* core, const CorvDuration* delay, AttributeList* attributes,
                 Expression* r, ArgumentLines lines, const yy::location& loc)
    : AtomicAction(core, message_label(std::string(), attributes), delay, attributes, loc),
      receiver() {
    receiver.hold_node(r);
    take_receiver();
    take_lines(lines.first(), lines.more(), lines.size());
}

Message::~Message() {
    // Each argument, and the receiver, is its cell's object or a node of its own.
    Expression* const* items = this->items();
    for (std::size_t i = 0; i < arg_count_; ++i) {
        const Expression* e = items[i];
        if (e && e != &fixed_value(i).forget()) ARoot::release(nullptr, e);
    }
    if (!items_in_place() && block_items_) {
        Value* cells = reinterpret_cast<Value*>(block_items_) - rest_cells();
        for (std::size_t i = 0; i < rest_cells(); ++i)
            cells[i].~Value();
        if (const lowering::HotExpression* hot = hot_argument()) hot->~HotExpression();
        node_pool::give(arguments_block(),
                        arguments_block_bytes(arg_count_, lines(), hot_argument_));
    }
    if (!receiver.in_cell()) ARoot::release(nullptr, receiver.node());
}

const std::string& Message::header_text() const {
    static const std::string none;
    const TaggedValue* v = receiver ? receiver->is_value() : nullptr;
    if (!v) return none;
    if (const auto* p = v->as<ProcValue>()) return uid2string(p->val.uid);
    if (const StringValue* text = v->as<StringValue>()) return text->text();
    // Read by a track's match at once: made for the asking, not kept with every message.
    static thread_local std::string printed;
    printed = v->get_string();
    return printed;
}

// A score holds its messages all at once: one line more per message is 64 bytes of every
// event of a flat score.
static_assert(sizeof(Message) <= 320, "a message outgrew its five lines");

#ifndef CORVALA_ASAN
namespace {
// Never destroyed: messages owned by static objects may be freed after it would be.
BlockSlab& message_slab() {
    static BlockSlab* slab = new BlockSlab(sizeof(Message), alignof(Message));
    return *slab;
}

bool from_slab(std::size_t size, std::align_val_t alignment) {
    return size == sizeof(Message) && static_cast<std::size_t>(alignment) <= alignof(Message);
}
} // namespace
#endif

// Off the slab, the block's own address is kept in the word before the object: the
// object starts at least one word into the block, since a plain block is aligned on a
// word at least.
void* Message::operator new(std::size_t size, std::align_val_t alignment) {
#ifndef CORVALA_ASAN
    if (from_slab(size, alignment)) return message_slab().take();
#endif
    constexpr std::size_t line = alignof(Message);
    static_assert(line >= 2 * sizeof(void*) && (line & (line - 1)) == 0);
    if (static_cast<std::size_t>(alignment) > line) return ::operator new(size, alignment);
    char* block = static_cast<char*>(::operator new(size + line));
    const std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(block) + line) & ~(line - 1);
    char* object = block + (at - reinterpret_cast<std::uintptr_t>(block));
    reinterpret_cast<char**>(object)[-1] = block;
    return object;
}

void Message::operator delete(void* p, std::size_t size, std::align_val_t alignment) noexcept {
    if (!p) return;
#ifndef CORVALA_ASAN
    if (from_slab(size, alignment)) return message_slab().give(p);
#else
    (void)size;
#endif
    if (static_cast<std::size_t>(alignment) > alignof(Message))
        return ::operator delete(p, alignment);
    ::operator delete(static_cast<char**>(p)[-1]);
}

void Message::trim_spare_blocks() noexcept {
#ifndef CORVALA_ASAN
    message_slab().trim();
#endif
    chunk_reserve::trim();
}

void Message::release_unused_room() noexcept {
#ifndef CORVALA_ASAN
    message_slab().release_room();
#endif
}

std::size_t Message::slab_chunk_bytes_in_use() noexcept {
#ifndef CORVALA_ASAN
    return message_slab().chunk_bytes_in_use();
#else
    return 0;
#endif
}

std::size_t Message::slab_bytes_in_use() noexcept {
#ifndef CORVALA_ASAN
    return message_slab().live_count() * message_slab().block_size();
#else
    return 0;
#endif
}

void Message::take_receiver() {
    if (Expression* r = receiver.node(); r && isa<TaggedValue>(r)) {
        receiver.hold_value(*cast<TaggedValue>(r));
        ARoot::release(nullptr, r);
    }
    if (receiver) receiver->set_ambiant_action(this);
    if (const TaggedValue* v = receiver ? receiver->is_value() : nullptr) {
        if (v->is<ProcValue>()) {
            route_ = Route::proc;
        } else if (const StringValue* text = v->as<StringValue>()) {
            // A symbol evaluates through the symbol rules at each firing; a string is itself.
            // The receiver in the cell is the message's own and its text is never written
            // to, so it shares the text with the other receivers of that name. A text held
            // elsewhere already was shared where the grammar read it.
            if (v == receiver.get()) {
                route_ = Route::constant_header;
                if (text->val && text->val.use_count() == 1)
                    const_cast<StringValue*>(text)->val = shared_score_text(text->val);
            }
        } else if (v->is<FctValue>() || v->is<PafValue>() || v->is<MapValue>() ||
                   v->is<NimValue>() || v->is<TabValue>()) {
            // A receiver that is no text is reported when the message fires, not while the
            // score loads.
            route_ = Route::callback_value;
        }
    }
}

// The lines go into one flat list, in one block with the cells of the arguments after the
// second and the line ends; a constant argument moves into its cell and its node goes.
void Message::take_lines(OwnedExpressions& first, std::span<OwnedExpressions> more,
                         std::size_t count) {
    single_line_ = count == 1;
    std::size_t total = first.size();
    for (const OwnedExpressions& line : more)
        total += line.size();
    arg_count_ = static_cast<std::uint32_t>(total);
    const std::size_t record = count > 1 ? 1 + count : 0;
    // Whether the first argument firing evaluates (any that is not a number, a Bool or a
    // string written as such) is one the lowering can make a form of. A constant of another
    // kind (a symbol, nearly always) is never made one and stays on the tree, so a lowered
    // form's record would only cost the message a block twice the size of its pointers.
    const auto evaluated = [](const OwnedExpressions& line) -> int {
        for (const Expression* e : line) {
            const TaggedValue* v = e ? dyn_cast<TaggedValue>(e) : nullptr;
            if (e && !v) return 1;
            if (v && !(v->is<IntValue>() || v->is<FloatValue>() || v->is<BoolValue>() ||
                       v->is<StringValue>()))
                return 0;
        }
        return -1;
    };
    int first_evaluated = evaluated(first);
    for (const OwnedExpressions& line : more)
        if (first_evaluated < 0) first_evaluated = evaluated(line);
    hot_argument_ = first_evaluated > 0;
    if (items_in_place(total, count, hot_argument_)) {
        own_items_[0] = own_items_[1] = nullptr;
    } else if (total > 0 || record > 0) {
        const std::size_t cells = rest_cells();
        // From the parts' pool: the block lasts as long as the message, beside the parts
        // the message holds.
        char* block =
            static_cast<char*>(node_pool::take(arguments_block_bytes(total, count, hot_argument_)));
        if (hot_argument_) {
            ::new (static_cast<void*>(block)) lowering::HotExpression();
            block += sizeof(lowering::HotExpression);
        }
        for (std::size_t i = 0; i < cells; ++i)
            ::new (static_cast<void*>(block + i * sizeof(Value))) Value();
        block_items_ = reinterpret_cast<Expression**>(block + cells * sizeof(Value));
    }
    Expression** items = this->items();
    std::uint32_t* ends = record ? const_cast<std::uint32_t*>(line_record()) : nullptr;
    std::size_t at = 0;
    auto take = [items, &at](std::vector<Expression*> line) {
        for (Expression* e : line)
            items[at++] = e;
        LineRooms::give(line);
    };
    take(first.release());
    if (ends) {
        ends[0] = static_cast<std::uint32_t>(count);
        std::size_t ended = 1;
        ends[ended++] = static_cast<std::uint32_t>(at);
        for (OwnedExpressions& line : more) {
            take(line.release());
            ends[ended++] = static_cast<std::uint32_t>(at);
        }
    }
    fixed_line_ = single_line_ && arg_count_ > 0;
    for (std::size_t i = 0; i < arg_count_; ++i) {
        Expression* e = items[i];
        if (!e) {
            fixed_line_ = false;
            continue;
        }
        Value& cell = const_cast<Value&>(fixed_value(i));
        if (const TaggedValue* v = dyn_cast<TaggedValue>(e)) {
            cell = *v;
            items[i] = &cell.forget();
            ARoot::release(nullptr, e);
        } else {
            e->set_ambiant_action(this);
        }
        if (!is_fixed(cell)) fixed_line_ = false;
    }
}

Action* Action::make_message(corvala_core* core, Expression* receiver, MessageLines* lines,
                             const yy::location& loc) {
    return new Message(core, nullptr, nullptr, receiver, lines, "", loc);
}

const char* Message::msg_name() const {
    return receiver && receiver->is_value() ? header_text().c_str() : nullptr;
}

std::ostream& Message::show_message_only(std::ostream& os) const {
    const TaggedValue* v = receiver ? receiver->is_value() : nullptr;
    std::string text = v ? v->get_ustring() : std::string();
    if (!text.empty()) {
        if (alphasimple(text.c_str())) {
            os << text << " ";
        } else {
            write_score_string(os, text);
            os << " ";
        }
    } else {
        os << "@command(";
        if (receiver) os << *receiver;
        os << ") ";
    }
    for (std::size_t l = 0; l < lines(); ++l) {
        if (l > 0) os << ", ";
        for (std::size_t i = begin_of_line(l); i < end_of_line(l); ++i) {
            if (i > begin_of_line(l)) os << " ";
            if (const Expression* e = arguments()[i]) os << *e;
        }
    }
    return os;
}

std::ostream& Message::show(std::ostream& os) const {
    show_prefix(os);
    show_message_only(os);
    return show_attl(os);
}

void Message::get_variables(VarSet& vars, NameSet& names) const {
    Action::get_variables(vars, names);
    if (receiver) receiver->get_variables(vars);
    for (const Expression* e : arguments())
        if (e) e->get_variables(vars);
    if (const TaggedValue* v = named_receiver(receiver.get())) {
        // The name stays as long as the message: the string's own text, or the
        // identifier's.
        if (const StringValue* text = v->as<StringValue>())
            names.insert(&text->text());
        else
            names.insert(&v->as<SymbValue>()->text());
    }
}

void Message::set_env(Environment* env, const std::list<std::string>& names, int level) {
    Action::set_env(env, names, level);
    // Most arguments and receivers are constants, which bind nothing and have no children:
    // only the other nodes are walked.
    for (Expression* e : arguments())
        if (e && !isa<TaggedValue>(e)) e->set_env(env, names, level);
    if (receiver && !isa<TaggedValue>(receiver.get())) receiver->set_env(env, names, level);
}

void Message::adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                               const std::vector<std::string>& names) const {
    Action::adjust_parameter(f, params, names);
    if (receiver) receiver->adjust_parameter(f, params, names);
    for (Expression* e : arguments())
        if (e) e->adjust_parameter(f, params, names);
}

void Message::compute_and_propage(const std::bitset<32>& t, Score* s) {
    Action::compute_and_propage(t, s);
    // A constant holds no action to propagate to (see `set_env`).
    if (receiver && !isa<TaggedValue>(receiver.get())) receiver->compute_and_propage(t, s);
    for (const Expression* e : arguments())
        if (e && !isa<TaggedValue>(e)) e->compute_and_propage(t, s);
}

// ---- expressions as actions ----

ExpressionAsAction::ExpressionAsAction(corvala_core* core, const CorvDuration* delay,
                                       AttributeList* attributes, Expression* e,
                                       const yy::location& loc)
    : AtomicAction(core, ActionName::generated("expression_as_action"), delay, attributes, loc),
      expression(e) {
    if (auto* a = dyn_cast<AssignmentExpression>(e)) a->written_as_action = true;
    if (expression) expression->set_ambiant_action(this);
}

namespace {

int reported_errors() {
    if (const ReportContext* c = current_report_context())
        return c->error_counter.load(std::memory_order_relaxed);
    return get_global_error_counter();
}

// The trace text of a tab, local or tempo-attribute assignment once it has run; false for
// any other expression, which is traced before it runs. A tab or local assignment that
// reported an error stored nothing and is not traced.
bool assignment_trace(const Expression* e, const Value& v, bool failed, const std::string& name,
                      std::string& text, const char*& keyword) {
    if (const auto* a = dyn_cast<TempoVarParamAssignment>(e)) {
        const TempoVarAttributes* attribute = a->varparameter();
        text = attribute ? attribute->name + "." + std::to_string(attribute->parameter) : "_";
        text.append(" ").append(v->get_string());
        keyword = "assignment";
        return true;
    }
    if (const auto* a = dyn_cast<IndirectLocalAssignment>(e)) {
        if (failed) return false;
        text = "<exe>." + a->name;
        keyword = "local_assignment";
        return true;
    }
    if (isa<TabAssignmentExpression>(e)) {
        if (failed) return false;
        text = name;
        keyword = "tab_assignment";
        return true;
    }
    return false;
}

} // namespace

// The value is dropped: only the expression's effects (assignments, calls) count.
unsigned long ExpressionAsAction::Fire(double position, double late, duration_type unit) {
    if (guard_holds() && expression) {
        if (!tracing() || !isa<AssignmentExpression>(expression.get())) {
            trace("expression_as_action");
            (void)hot_.eval(*expression, position);
            return Fire_continuation(position, late, unit);
        }
        if (const auto* a = dyn_cast<SimpleAssignment>(expression.get());
            a && a->kind() == ExprKind::SimpleAssignment) {
            // Traced before the store, so that the trace comes before what the store wakes.
            Expression::LastExpressionScope scope(a);
            const Value v = a->get_value() ? a->get_value()->eval() : Value();
            std::string& text = trace_text_to_fill();
            text = a->target() ? a->target()->name : std::string("_");
            text.append(" ").append(v->get_string());
            trace("assignment");
            if (a->target()) a->target()->set_var(v);
            return Fire_continuation(position, late, unit);
        }
        const int errors = reported_errors();
        const Value v = expression->eval_with_current_pos(position);
        std::string text;
        const char* keyword = nullptr;
        if (assignment_trace(expression.get(), v, reported_errors() != errors, name, text,
                             keyword)) {
            trace_text_to_fill() = std::move(text);
            trace(keyword);
        }
    }
    return Fire_continuation(position, late, unit);
}

Expression* ExpressionAsAction::is_simple_var_assignment() {
    return isa<SimpleAssignment>(expression.get()) ? expression.get() : nullptr;
}

std::ostream& ExpressionAsAction::show(std::ostream& os) const {
    show_prefix(os);
    // A statement: the assignment stands bare, without the parentheses of an operand. A
    // tempo variable's attribute ("tempo", "position") is a keyword, which only "let" reads
    // as the name of a member.
    if (isa<TempoVarParamAssignment>(expression.get())) os << "let ";
    if (isa<AssignmentExpression>(expression.get()))
        expression->show(os, 1);
    else if (expression)
        os << "_ := " << *expression;
    os << " ";
    return show_attl(os);
}

void ExpressionAsAction::get_variables(VarSet& vars, NameSet& names) const {
    Action::get_variables(vars, names);
    if (expression) expression->get_variables(vars);
}

void ExpressionAsAction::set_env(Environment* env, const std::list<std::string>& names, int level) {
    Action::set_env(env, names, level);
    if (expression) expression->set_env(env, names, level);
}

void ExpressionAsAction::adjust_parameter(const UserFunction* f,
                                          const std::vector<std::string>& params,
                                          const std::vector<std::string>& names) const {
    Action::adjust_parameter(f, params, names);
    if (expression) expression->adjust_parameter(f, params, names);
}

void ExpressionAsAction::compute_and_propage(const std::bitset<32>& t, Score* s) {
    Action::compute_and_propage(t, s);
    if (expression) expression->compute_and_propage(t, s);
}

std::ostream& CorvAssert::show(std::ostream& os) const {
    show_prefix(os) << "@assert ";
    if (expression) os << *expression;
    os << " ";
    return show_attl(os);
}

Action* make_let_assignment(corvala_core* core, Expression* target, Expression* value,
                            OpAssign_t op, AttributeList* attributes, const yy::location& loc) {
    Expression* e = make_let_assignment(core, target, value, op, loc);
    return new ExpressionAsAction(core, nullptr, attributes, e, loc);
}
