// Messages to host receivers, expressions evaluated for their effect, and assertions.
#pragma once

#include "Exp/Expressions/Assignment.h"
#include "Tree/Action.h"

#include <list>
#include <vector>

class ProcDefinition;
class TaggedValue;

using MessageLines = std::list<std::list<Expression*>*>;

class OFile;

class Message : public AtomicAction {
public:
    // Takes the receiver and the argument expressions; the parsed lists are freed.
    Message(corvala_core* core, const CorvDuration* delay, AttributeList* attributes,
            Expression* receiver, MessageLines* lines, const std::string& name,
            const yy::location& loc);
    // The same with the argument lines already in owning lists, which the message takes
    // as they are.
    Message(corvala_core* core, const CorvDuration* delay, AttributeList* attributes,
            Expression* receiver, std::vector<OwnedExpressions> lines, const yy::location& loc);
    CORVALA_ACTION_KIND(Message)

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

    // What firing reads first.
    Owned<Expression> receiver;
    // One list of arguments per line of the message.
    std::vector<OwnedExpressions> args;
    // A process or a function-like constant receiver is called instead of a host
    // receiver; both belong to the receiver.
    const TaggedValue* callback_value = nullptr;
    ProcDefinition* callback_proc = nullptr;

private:
    void take_receiver();
    void fire_header(const std::string& text, double position, double late, duration_type unit);
    // A string receiver's header, read once: firing then neither evaluates the receiver
    // nor copies its text.
    bool constant_header_ = false;
    std::string header_text_;

public:
    std::string receiver_name;

private:
    // The text of a constant receiver, fixed with it.
    std::string msg_name_;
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
