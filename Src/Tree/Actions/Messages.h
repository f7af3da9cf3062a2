// Messages to host receivers, expressions evaluated for their effect, and assertions.
#pragma once

#include "Base/SpareBlocks.h"
#include "Exp/Expressions/Assignment.h"
#include "Exp/Lowering/LoweredCode.h"
#include "Exp/Values/Values.h"
#include "Tree/Action.h"

#include <cstdint>
#include <cstring>
#include <list>
#include <new>
#include <span>
#include <vector>

class ProcDefinition;
class TaggedValue;

using MessageLines = std::list<std::list<Expression*>*>;

// The rooms of argument lines: the grammar reads a line into one, and the message that
// takes the line's elements gives the emptied room back for the next line, so a load does
// not make and free a block for every message.
using LineRooms = SpareRooms<Expression*, 16>;

// The argument lines of a message as they are read, in the form the message keeps them.
// The first line is held in place: nearly every message has one line, and a vector of
// lines took a block per message. A line read has at least one element, so an empty
// first line means no line at all.
class ArgumentLines {
public:
    std::size_t size() const { return first_.empty() ? 0 : 1 + more_.size(); }
    void push_back(OwnedExpressions line) {
        if (first_.empty())
            first_ = std::move(line);
        else
            more_.push_back(std::move(line));
    }
    OwnedExpressions& first() { return first_; }
    std::vector<OwnedExpressions>& more() { return more_; }

private:
    OwnedExpressions first_;
    std::vector<OwnedExpressions> more_;
};

// The receiver of a message: a value cell of the message's own when the receiver is a
// constant (a receiver's name is nearly always one, and a node of its own took a block a
// message), else a node the message owns. The node's address sits in the cell's room
// behind a null first word, where a value keeps its class word, never null: a pointer
// beside the cell took a word of every message.
class MessageReceiver {
public:
    MessageReceiver() noexcept { hold_node(nullptr); }
    ~MessageReceiver() {
        if (in_cell()) cell().~Value();
    }
    MessageReceiver(const MessageReceiver&) = delete;
    MessageReceiver& operator=(const MessageReceiver&) = delete;
    Expression* get() const {
        return in_cell() ? const_cast<TaggedValue*>(&cell().forget()) : node();
    }
    Expression* operator->() const { return get(); }
    Expression& operator*() const { return *get(); }
    explicit operator bool() const { return in_cell() || node() != nullptr; }

private:
    friend class Message;
    bool in_cell() const noexcept {
        const void* word;
        std::memcpy(&word, room_, sizeof word);
        return word != nullptr;
    }
    const Value& cell() const noexcept {
        return *std::launder(reinterpret_cast<const Value*>(room_));
    }
    Value& cell() noexcept { return *std::launder(reinterpret_cast<Value*>(room_)); }
    Expression* node() const noexcept {
        Expression* e;
        std::memcpy(&e, room_ + sizeof(void*), sizeof e);
        return e;
    }
    // Only while no value is held.
    void hold_node(Expression* e) noexcept {
        std::memset(room_, 0, sizeof room_);
        std::memcpy(room_ + sizeof(void*), &e, sizeof e);
    }
    // The constant v in place of the node, which stays the caller's.
    void hold_value(const TaggedValue& v) { ::new (static_cast<void*>(room_)) Value(v); }

    alignas(Value) unsigned char room_[sizeof(Value)];
};

class OFile;
class OscOutput;

// A message starts a cache line. Firing reads the action's first two lines, then the line
// where the message's own fields start: its route, its first argument's value and the
// receiver's text; the rest of the arguments come next.
class alignas(64) Message : public AtomicAction {
public:
    // Takes the receiver and the argument expressions; the parsed lists are freed.
    Message(corvala_core* core, const CorvDuration* delay, AttributeList* attributes,
            Expression* receiver, MessageLines* lines, const std::string& name,
            const yy::location& loc);
    // The same with the argument lines already in owning lists, whose expressions the
    // message takes.
    Message(corvala_core* core, const CorvDuration* delay, AttributeList* attributes,
            Expression* receiver, ArgumentLines lines, const yy::location& loc);
    ~Message() override;
    CORVALA_ACTION_KIND(Message)

    // Messages come from a slab of their own (`BlockSlab`), aligned on a line, one after
    // the other as a load makes them. Under AddressSanitizer, and for a size or an
    // alignment the slab does not serve, a message is aligned by hand within one plain
    // block a line longer than the object (the allocator's own aligned road costs more
    // than twice a plain block's), so that leaks and stray reads report as usual.
    static void* operator new(std::size_t size, std::align_val_t alignment);
    static void operator delete(void* p, std::size_t size, std::align_val_t alignment) noexcept;
    // Gives the free chunks of the slab and of the parts' pool back to the system (after a
    // score is freed, as `malloc_trim` does for the heap).
    static void trim_spare_blocks() noexcept;
    // The bytes of the messages the slab holds now (none under AddressSanitizer, where
    // messages are plain blocks).
    static std::size_t slab_bytes_in_use() noexcept;
    // Gives back the pages of the slab's room that no message fills yet, once a load ends:
    // its last chunk is a huge page mostly left empty.
    static void release_unused_room() noexcept;
    // The bytes of the slab's chunks that hold a message, their free room included but the
    // pages given back: they are mapped apart from the heap, whose figures do not see them
    // (none under AddressSanitizer).
    static std::size_t slab_chunk_bytes_in_use() noexcept;

    const char* msg_name() const override;
    Action* is_message() override { return this; }
    using ARoot::show;
    std::ostream& show(std::ostream& os) const override;
    std::ostream& show_message_only(std::ostream& os) const;
    void get_variables(VarSet& vars, NameSet& names) const override;
    void set_env(Environment* env, const std::list<std::string>& names, int level) override;
    void adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                          const std::vector<std::string>& names) const override;
    void compute_and_propage(const std::bitset<32>& tracks, Score* score) override;
    unsigned long Fire(double position, double late, duration_type unit) override;
    void prefetch_rest_for_firing() const override { __builtin_prefetch(&route_); }
    // Appends one host message per argument line to the core's batch.
    void send_async(const std::string& receiver_text);
    // A muted action, a muted track or a fast-forward that lets it out sends nothing.
    bool silenced() const;
    // Applies a callable value to each argument line.
    void callback(const TaggedValue* value) const;
    // Starts one instance of the process per argument line, without continuations.
    void callback(ProcDefinition* def, double position, double late, duration_type unit) const;
    // Writes every argument of every line into an output file of the score: strings as
    // they are, other values printed; separators come from the arguments themselves.
    void fire_outfile(OFile& file) const;
    // Each line of arguments as one OSC message of the sender.
    void Fire_osc(const OscOutput* sender) const;
    // Every argument of every line, in order.
    std::span<Expression* const> arguments() const { return {items(), arg_count_}; }
    // A process or a function-like constant receiver is called instead of a host receiver.
    bool calls_back() const { return route_ == Route::callback_value || route_ == Route::proc; }

private:
    // How firing reaches its receiver, fixed with the receiver.
    enum class Route : std::uint8_t {
        // The receiver is evaluated at each firing and names a header.
        evaluated,
        // A string receiver: its text is read once, when the message is made.
        constant_header,
        // A function-like constant is applied to the arguments.
        callback_value,
        // A process is looked up at each firing (its definition may have been replaced).
        proc,
    };

    void take_receiver();
    void take_lines(OwnedExpressions& first, std::span<OwnedExpressions> more, std::size_t count);
    void fire_header(const std::string& text, double position, double late, duration_type unit);
    // The arguments' block: the lowered form of the first argument evaluated at firing
    // (only when that one is an expression, not a constant), the cells of the arguments
    // after the second, the arguments' pointers (`block_items_` points there), then, for
    // several lines, their count and the end of each. A message with up to two arguments
    // on one line and no lowered form, nearly every one, has no block: the pointers are
    // its own (`own_items_`).
    static bool items_in_place(std::size_t arguments, std::size_t lines, bool hot) {
        return arguments <= 2 && lines == 1 && !hot;
    }
    bool items_in_place() const { return arg_count_ <= 2 && single_line_ && !hot_argument_; }
    Expression* const* items() const { return items_in_place() ? own_items_ : block_items_; }
    Expression** items() { return items_in_place() ? own_items_ : block_items_; }
    std::size_t rest_cells() const { return arg_count_ > 2 ? arg_count_ - 2 : 0; }
    static std::size_t arguments_block_bytes(std::size_t arguments, std::size_t lines, bool hot) {
        const std::size_t cells = arguments > 2 ? arguments - 2 : 0;
        const std::size_t record = lines > 1 ? 1 + lines : 0;
        return (hot ? sizeof(lowering::HotExpression) : 0) + cells * sizeof(Value) +
               arguments * sizeof(Expression*) + record * sizeof(std::uint32_t);
    }
    char* arguments_block() const {
        return reinterpret_cast<char*>(block_items_) - rest_cells() * sizeof(Value) -
               (hot_argument_ ? sizeof(lowering::HotExpression) : 0);
    }
    // A loop's body sends the same message at every iteration: its first evaluated
    // argument runs lowered from the second firing on, as an action's expression does.
    const lowering::HotExpression* hot_argument() const {
        return hot_argument_ ? reinterpret_cast<const lowering::HotExpression*>(arguments_block())
                             : nullptr;
    }
    const std::uint32_t* line_record() const {
        return reinterpret_cast<const std::uint32_t*>(block_items_ + arg_count_);
    }
    std::size_t lines() const { return single_line_ ? 1 : block_items_ ? line_record()[0] : 0; }
    std::size_t end_of_line(std::size_t line) const {
        return single_line_ ? arg_count_ : line_record()[1 + line];
    }
    std::size_t begin_of_line(std::size_t line) const {
        return line == 0 ? 0 : line_record()[line];
    }
    // Argument i's cell: the constant itself when the argument is one, else Undef.
    const Value& fixed_value(std::size_t i) const {
        if (i < 2) return i == 0 ? first_value_ : second_value_;
        return reinterpret_cast<const Value*>(
            block_items_)[static_cast<std::ptrdiff_t>(i) - 2 -
                          static_cast<std::ptrdiff_t>(rest_cells())];
    }
    // A number, a Bool or a string written as such: the same at every firing, so never
    // evaluated again. Any other argument is evaluated.
    static bool is_fixed(const Value& v) {
        const Kind::tag_t kind = v.auto_tag();
        return kind == IntValue::TAG || kind == FloatValue::TAG || kind == BoolValue::TAG ||
               kind == StringValue::TAG;
    }
    // The text of a constant receiver: the header firing sends to when the receiver is a
    // string, and the name `msg_name` answers (a printed form lasts until the thread's
    // next call).
    const std::string& header_text() const;
    // The text of a string receiver held in the message's cell (`Route::constant_header`).
    const std::string& constant_header() const {
        return static_cast<const StringValue&>(receiver.cell().forget()).text();
    }

    // ---- what firing reads ----
    Route route_ = Route::evaluated;
    bool single_line_ = false;
    // One line whose every argument is fixed: firing evaluates nothing.
    bool fixed_line_ = false;
    // The arguments' block starts with the lowered form of the first evaluated argument.
    bool hot_argument_ = false;
    std::uint32_t arg_count_ = 0;
    Value first_value_;
    Value second_value_;
    union {
        Expression** block_items_ = nullptr;
        Expression* own_items_[2];
    };

public:
    MessageReceiver receiver;
};

class ExpressionAsAction : public AtomicAction {
public:
    ExpressionAsAction(corvala_core* core, const CorvDuration* delay, AttributeList* attributes,
                       Expression* expression, const yy::location& loc);
    CORVALA_ACTION_FAMILY(ExpressionAsAction, LastExpressionAsAction)
    ActionKind kind() const override { return ActionKind::ExpressionAsAction; }

    Expression* is_simple_var_assignment() override;
    unsigned long Fire(double position, double late, duration_type unit) override;
    using ARoot::show;
    std::ostream& show(std::ostream& os) const override;
    void get_variables(VarSet& vars, NameSet& names) const override;
    void set_env(Environment* env, const std::list<std::string>& names, int level) override;
    void adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                          const std::vector<std::string>& names) const override;
    void compute_and_propage(const std::bitset<32>& tracks, Score* score) override;

    Owned<Expression> expression;

protected:
    // Declared after the expression, which its lowered form reads.
    lowering::HotExpression hot_;
};

// "@assert": the expression must be true when fired.
class CorvAssert : public ExpressionAsAction {
public:
    using ExpressionAsAction::ExpressionAsAction;
    CORVALA_ACTION_KIND(CorvAssert)
    using ARoot::show;
    std::ostream& show(std::ostream& os) const override;
    // A failure sends what the instant already sent, reports the expression and the named
    // instances it ran in, and still fires the continuation.
    unsigned long Fire(double position, double late, duration_type unit) override;
};

// "let" and ":=" statements: the assignment expression as an action.
Action* make_let_assignment(corvala_core* core, Expression* target, Expression* value,
                            OpAssign_t op, AttributeList* attributes, const yy::location& loc);
