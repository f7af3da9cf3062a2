// The score's own OSC endpoints and output files: receivers, senders, clients, switching
// receivers on and off, and opening and closing files. They take effect when they fire;
// the tree holds their parts, checks them and prints them.
#pragma once

#include "Tree/Action.h"

#include <tuple>
#include <utility>
#include <vector>

class TaggedValue;

// host, port and address (either end may be null).
using OscAddress = std::tuple<Expression*, Expression*, Expression*>;

class OscRecv : public AtomicAction {
public:
    // Takes every expression and variable; the vector of variables is freed.
    OscRecv(corvala_core* core, Expression* name, const OscAddress& addr,
            const std::pair<std::vector<Var*>*, Expression*>& cb, const CorvDuration* delay,
            AttributeList* attributes, const yy::location& loc);
    ~OscRecv() override;
    CORVALA_ACTION_KIND(OscRecv)
    unsigned long Fire(double position, double late, duration_type unit) override;
    int arity() const;
    int nb_var() const { return static_cast<int>(recv_vars.size()); }
    using ARoot::show;
    std::ostream& show(std::ostream& os) const override;
    void get_variables(VarSet& vars, NameSet& names) const override;
    void set_env(Environment* env, const std::list<std::string>& names, int level) override;
    void adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                          const std::vector<std::string>& names) const override;
    void compute_and_propage(const std::bitset<32>& tracks, Score* score) override;

    Owned<Expression> osc_name, host, port, address;
    std::vector<Var*> recv_vars; // owned
    // The constant value of the callback expression, which the action owns.
    Owned<Expression> callback_expression;
    const TaggedValue* callback = nullptr;
    bool persistent = false;
    bool default_handler = false;
};

class OscSend : public AtomicAction {
public:
    // Takes the name and every part of the targets; the vector is freed.
    OscSend(corvala_core* core, Expression* name, std::vector<OscAddress>* targets,
            const CorvDuration* delay, AttributeList* attributes, bool global,
            const yy::location& loc);
    ~OscSend() override;
    CORVALA_ACTION_FAMILY(OscSend, LastOscSend)
    ActionKind kind() const override { return ActionKind::OscSend; }
    virtual const Var* var() const { return nullptr; }
    virtual const TaggedValue* callback() const { return nullptr; }
    unsigned long Fire(double position, double late, duration_type unit) override;
    // Declares the targets of the sender; a client also takes the answers.
    void fire_oscsend(bool client);
    using ARoot::show;
    std::ostream& show(std::ostream& os) const override;
    void get_variables(VarSet& vars, NameSet& names) const override;
    void set_env(Environment* env, const std::list<std::string>& names, int level) override;
    void adjust_parameter(const UserFunction* f, const std::vector<std::string>& params,
                          const std::vector<std::string>& names) const override;
    void compute_and_propage(const std::bitset<32>& tracks, Score* score) override;

    Owned<Expression> osc_name;
    std::vector<OscAddress> targets; // every part owned
    bool global = false;
    bool persistent = false;
    int32_t handling_tab = 2147483647;
    bool handling_int64 = false;
    bool handling_double = false;

protected:
    OscSend(corvala_core* core, Expression* name, const OscAddress& target,
            const CorvDuration* delay, AttributeList* attributes, bool global,
            const yy::location& loc);
};

class OscClient : public OscSend {
public:
    // Takes the callback expression.
    OscClient(corvala_core* core, Expression* name, const OscAddress& target, Expression* callback,
              const CorvDuration* delay, AttributeList* attributes, bool global,
              const yy::location& loc);
    CORVALA_ACTION_KIND(OscClient)
    unsigned long Fire(double position, double late, duration_type unit) override;
    const Var* var() const override { return callback_var; }
    const TaggedValue* callback() const override { return callback_value; }
    using ARoot::show;
    std::ostream& show(std::ostream& os) const override;
    void set_env(Environment* env, const std::list<std::string>& names, int level) override;
    void get_variables(VarSet& vars, NameSet& names) const override;

    // The callback as written (a variable, or a constant whose value is `callback_value`;
    // an undefined value after a refused callback). Owned.
    Owned<Expression> callback_expression;
    Var* callback_var = nullptr;
    const TaggedValue* callback_value = nullptr;
};

class OscOn : public AtomicAction {
public:
    OscOn(corvala_core* core, Expression* name, const CorvDuration* delay,
          AttributeList* attributes, const yy::location& loc);
    CORVALA_ACTION_KIND(OscOn)
    unsigned long Fire(double position, double late, duration_type unit) override;
    using ARoot::show;
    std::ostream& show(std::ostream& os) const override;
    void set_env(Environment* env, const std::list<std::string>& names, int level) override;
    void compute_and_propage(const std::bitset<32>& tracks, Score* score) override;
    Owned<Expression> osc_name;

protected:
    OscOn(corvala_core* core, Expression* name, const CorvDuration* delay,
          AttributeList* attributes, const yy::location& loc, const char* base);
};

class OscOff : public OscOn {
public:
    OscOff(corvala_core* core, Expression* name, const CorvDuration* delay,
           AttributeList* attributes, const yy::location& loc)
        : OscOn(core, name, delay, attributes, loc, "OscOff") {}
    ActionKind kind() const override { return ActionKind::OscOff; }
    static bool classof(const Action* a) { return a->kind() == ActionKind::OscOff; }
    unsigned long Fire(double position, double late, duration_type unit) override;
    using ARoot::show;
    std::ostream& show(std::ostream& os) const override;
};

class OpenFileAction : public AtomicAction {
public:
    OpenFileAction(corvala_core* core, Expression* key, Expression* file_name,
                   const CorvDuration* delay, long mode, AttributeList* attributes,
                   const yy::location& loc);
    CORVALA_ACTION_KIND(OpenFile)
    using ARoot::show;
    std::ostream& show(std::ostream& os) const override;
    void set_env(Environment* env, const std::list<std::string>& names, int level) override;
    void compute_and_propage(const std::bitset<32>& tracks, Score* score) override;
    // Registers the file under its name in the object's output files and opens it.
    unsigned long Fire(double position, double late, duration_type unit) override;

    std::string opened_key, opened_path; // filled by execution
    int64_t mode = 1;
    Owned<Expression> file_key, file_name;
};

class CloseFileAction : public AtomicAction {
public:
    CloseFileAction(corvala_core* core, Expression* key, const CorvDuration* delay,
                    AttributeList* attributes, const yy::location& loc);
    CORVALA_ACTION_KIND(CloseFile)
    using ARoot::show;
    std::ostream& show(std::ostream& os) const override;
    void set_env(Environment* env, const std::list<std::string>& names, int level) override;
    void compute_and_propage(const std::bitset<32>& tracks, Score* score) override;
    unsigned long Fire(double position, double late, duration_type unit) override;

    std::string closed_key; // filled by execution
    Owned<Expression> file_key;
};
