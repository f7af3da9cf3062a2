// What a process definition does with its running instances: it keeps them in number
// order, unbinds them when it goes, launches a new one (ending the previous one of an
// exclusive process) at the date and delay of the instance that applies it, and an object's
// predicate asks an instance for its definition. Defined
// beside the instances, so that the definitions of the model need not see them.
#include "Exp/CoreAccess.h"
#include "Exp/Environment/Environment.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Values/Values.h"
#include "RunTime/Execution/exec.h"
#include "Tree/Actions/Group.h"
#include "Tree/ObjDefinition.h"
#include "Tree/Proc.h"

namespace {

// The group a call launches when the body itself cannot be: a new node over the body's
// actions and frame, which it shares with the definition and frees none of.
class ProcInstanceGroup final : public Gfwd {
public:
    // Made without a name and named afterwards: the process's name is no label of the
    // score, which every call would otherwise register again.
    ProcInstanceGroup(const Gfwd& model, ProcDefinition* def)
        : Gfwd(model.core, ActionName(), false) {
        name = model.name;
        register_in_block_table();
        delay = model.delay;
        if (model.has_date_delay())
            set_date_delay(std::make_unique<CorvDuration>(*model.date_delay()));
        attributes = model.attributes;
        location = model.location;
        strategy = model.strategy;
        locality = model.locality;
        tracks = model.tracks;
        score = model.score;
        origin = model.origin;
        mute = model.mute;
        solo = model.solo;
        exclusive = model.exclusive;
        strategy_in_own_frame = model.strategy_in_own_frame;
        abort_handler = model.abort_handler;
        local_vars = model.local_vars;
        local_names = model.local_names;
        body_list = model.written_body();
        children = model.children;
        local_env = model.local_env;
        dynamic_scope = model.dynamic_scope;
        instantiated_from_proc(def);
    }
};

} // namespace

bool exe_uid_less::operator()(const CorvTimer* a, const CorvTimer* b) const {
    return a->uid() < b->uid();
}

ProcDefinition::~ProcDefinition() {
    // The handle answers null once the instance is gone, whichever goes first.
    if (ScoreEnvironment* e = env ? env_handle_.get() : nullptr) e->unregister_proc(this);
    // An instance may outlive its definition (a value keeps it): it must not reach back.
    for (CorvTimer* exe : instances_)
        exe->proc = nullptr;
}

std::vector<unsigned long> ProcDefinition::instance_uids() const {
    std::vector<unsigned long> uids;
    uids.reserve(instances_.size());
    for (const CorvTimer* exe : instances_)
        uids.push_back(exe->uid());
    return uids;
}

unsigned long UserProc::execute(_param_t& args, double date, double delay, duration_type unit,
                                Exe_RunMode mode, Action* followed_by, Action* ended_by) {
    if (!body) return 0;
    const bool copied = followed_by || ended_by || !static_scope;
    Gfwd* group = copied ? new ProcInstanceGroup(*body, this) : body;
    if (Environment* frame = group->get_local_env()) {
        for (size_t i = 0; i < param_ids.size(); ++i) {
            static const Value undefined;
            const Value& v = i < args.size() ? args[i] : undefined;
            // A missing argument is undefined, never the value a previous call left.
            frame->define_var(param_ids[i], 0, v, false, false);
        }
    }
    if (copied) {
        group->top_level = false;
        if (followed_by) group->add_followed_by(followed_by, noloc);
        if (ended_by) group->add_ended_by(ended_by, noloc);
    }
    ProcLauncher* launcher = proc_launcher();
    if (exclusive && last_instance && launcher) {
        ScoreEnvironment* genv = env ? env : env_from(core);
        if (SharedPtr<CorvTimer> previous = genv ? genv->find_exeuid(last_instance) : nullptr)
            launcher->kill(previous.get());
    }
    if (!launcher) {
        if (copied) delete group;
        return 0;
    }
    last_instance = launcher->launch(group, copied, date, delay, unit, mode, this);
    return last_instance;
}

Value launch_proc(ProcDefinition* def, ScoreEnvironment* env, _param_t& args) {
    if (!def) return Value();
    corvala_core* core = env ? env->core() : def->core;
    SharedPtr<CorvTimer> current = core ? core_current_exe(core) : nullptr;
    unsigned long uid = 0;
    if (current) {
        const double delay = current->delay ? current->delay->eval() : 0.0;
        const duration_type unit = current->delay ? current->delay->unit : ABSOLUTE;
        uid =
            def->execute(args, current->launch_date, delay, unit, EXE_RUN_NORMAL, nullptr, nullptr);
    } else {
        const TemporalScope* musician = env ? env->musician_scope.get() : nullptr;
        const double date = musician ? musician->real_beat_position() : 0.0;
        uid = def->execute(args, date, 0.0, ABSOLUTE, EXE_RUN_NORMAL, nullptr, nullptr);
    }
    return ExeValue(uid);
}

Value IsSomeObjPredicate::apply(_param_t& args) const {
    if (bad_arg_number(args)) return Value();
    const ExeValue* exe = args[0]->as<ExeValue>();
    if (!exe || !env) return BoolValue(false);
    SharedPtr<CorvTimer> instance = env->find_exeuid(exe->val);
    if (!instance || !instance->proc) return BoolValue(false);
    const ProcDefinition* owner = instance->proc->is_obj_instance();
    return BoolValue(owner && owner->name == object_name);
}
