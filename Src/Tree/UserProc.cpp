// The processes written in a score: their body group is made, printed and released here,
// beside the actions, so that what every process definition shares needs none of them.
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Expressions/Reference.h"
#include "Tree/Actions/Declarations.h"
#include "Tree/Actions/Group.h"
#include "Tree/AttributeLookups.h"
#include "Tree/Proc.h"
#include "Tree/Score.h"

UserProc::UserProc(corvala_core* c, Score* score, const std::string& proc_name,
                   const std::list<Var*>* params, const std::list<Expression*>* given_defaults,
                   const ActionList* body_actions, AttributeList* attributes,
                   const yy::location& loc, ObjProc* owning_object)
    : ProcDefinition(env_from(c), proc_name, params ? static_cast<int>(params->size()) : 0, loc),
      static_scope(get_static_scope(attributes)), owner(owning_object) {
    core = c;
    exclusive = get_exclusive(attributes);
    if (params) parameters = *params;
    int i = 0;
    for (const Var* p : parameters) {
        param_names.push_back(p->name);
        param_ids.push_back(unique_id(p->name));
        positions[unique_id(p->name.substr(1))] = i++;
    }
    if (given_defaults) defaults.assign(given_defaults->begin(), given_defaults->end());
    if (score) score->adopt_definition(this);
    if (!body_actions) {
        release_attribute_list(this, attributes);
        return;
    }
    // The parameters are local variables of the body: its declaration holds copies, the
    // definition keeps the variables as parsed.
    ActionList actions(*body_actions);
    auto* declared = new std::list<Var*>;
    for (const Var* p : parameters)
        declared->push_back(p->clone());
    actions.push_front(new LocalDec(core, declared, noloc));
    delete declared;
    body = new Gfwd(core, &name, new CorvDuration(static_cast<Expression*>(nullptr), RELATIVE),
                    attributes, &actions, nullptr, nullptr, loc);
    if (static_scope) body->dynamic_scope = false;
    // The process's attributes are written with its parameters in view: "@tempo $x" reads
    // the argument of the call, bound before the global pass would take $x for a global.
    if (body->strategy && body->get_local_env()) {
        body->strategy->set_env(body->get_local_env(), body->local_names, 1);
        body->strategy_in_own_frame = true;
    }
    body->finalize_env();
    body->compute_origin(Origin{Origin::process, score, nullptr, nullptr, this});
}

UserProc::~UserProc() {
    end_instances_of(*this);
    for (Var* p : parameters)
        ARoot::release(this, p);
    for (Expression* e : defaults)
        ARoot::release(this, e);
    if (body) ARoot::release(this, body);
}

std::ostream& UserProc::show(std::ostream& os) const {
    os << "@PROC_DEF " << name << "(";
    const size_t first_default = param_names.size() - defaults.size();
    for (size_t i = 0; i < param_names.size(); ++i) {
        if (i) os << ", ";
        os << param_names[i];
        if (i >= first_default && defaults[i - first_default])
            os << " = " << *defaults[i - first_default];
    }
    os << ")";
    // Attributes before the line comment, or a reload would read them as comment text.
    if (body && body->attributes && !body->attributes->empty())
        print(os, body->attributes, " ", ", ", "");
    if (location.begin.line > 0) os << " \t; line " << location.begin.line;
    if (!body) return os;
    os << "\n";
    // The declaration of the parameters is the definition's own: listed, it would declare
    // them a second time when the listing is read back.
    const ActionVector& written = body->written_body();
    const Action* generated = written.empty() ? nullptr : written.front();
    body->show_body_without(os, true, generated);
    return os;
}

int UserProc::argpos(UniqueIdentifier label) const {
    auto it = positions.find(label);
    return it == positions.end() ? -1 : it->second;
}

Expression* UserProc::default_val(int i) const {
    const long k = static_cast<long>(i) + static_cast<long>(defaults.size()) - nb_params;
    if (i < 0 || k < 0 || k >= static_cast<long>(defaults.size())) return nullptr;
    return defaults[static_cast<size_t>(k)];
}

Environment* UserProc::localvar() const {
    return body ? body->get_local_env() : nullptr;
}

const std::list<Var*>* UserProc::localvar_list() const {
    return body ? &body->local_vars : nullptr;
}

void UserProc::compute_and_propage(Score* score) {
    const std::bitset<32> none;
    if (body) body->compute_and_propage(none, score);
    for (Expression* e : defaults)
        if (e) e->compute_and_propage(none, score);
}

double UserProc::specified_duration() const {
    return body ? body->specified_duration() : 0.0;
}
