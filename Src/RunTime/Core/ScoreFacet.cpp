/*
 * Loads, preloads, replaces and frees the scores of one instance, and starts what they contain. A
 * full load stops and frees the old score, parses the file through a driver kept between parses,
 * builds the start action, then runs the load clauses and the script. Text played as a string
 * fires beside the current score, or becomes the score when there is none. score_ is a plain
 * pointer to a score owned by loaded_, preloaded_scores_ or retired_, so a score must not be freed
 * while the instance still uses it as current. The environment lock is held while a load or a
 * string replaces or fires anything.
 */
#include "RunTime/Core/ScoreFacet.h"

#include "Exp/Compilation/Compiler.h"
#include "Exp/Compilation/cType.h"

#include "Base/ARoot.h"
#include "Base/Error.h"
#include "Exp/Environment/Script.h"
#include "Listening/ListeningInterface.h"
#include "Parser/parsedriver.h"
#include "RunTime/Core/CorvalaCore.h"
#include "RunTime/Core/CorvalaCoreStart.h"
#include "RunTime/Core/IdentificationFacet.h"
#include "RunTime/Environment/GlobalEnvironment.h"
#include "RunTime/Osc/OscManager.h"
#include "Tree/Action.h"
#include "Tree/DefinitionListing.h"
#include "Tree/EditorLaunch.h"
#include "Tree/Event.h"
#include "Tree/Score.h"
#include "Tree/ScoreOwner.h"
#include "Tree/StaticOrdering.h"

#include <algorithm>
#include <sys/stat.h>

// The load, preload, string and clear paths call count_score_change before they touch a score, so
// a serial kept from earlier can be compared with this one. No core reads as 0.
unsigned long core_score_serial(const corvala_core* core) {
    return core ? static_cast<const corvala_score*>(core)->score_changes() : 0;
}

// Answers what a score asks of its instance by forwarding to the facet. Each parse receives it as
// a raw pointer, so it must outlive the scores built with it; release_scores frees those from the
// destructor's body, before the members go.
class corvala_score::owner_adapter : public ScoreOwner {
public:
    explicit owner_adapter(corvala_score* facet) : facet_(facet) {}
    corvala_core* core() const override { return facet_->corval(); }
    short verbose() const override { return facet_->verbose(); }
    float global_transposition() const override { return facet_->GlobalTransposition(); }
    bool transport_is_stopped() const override { return facet_->corval()->is_stopped(); }
    // Not once the object is being torn down: its OSC resources went first.
    void release_all_osc_ressources() override {
        if (live) facet_->corval()->release_all_osc_ressources();
    }
    bool live = true;
    // The header, credits, version and build date need no environment. The macros, definitions and
    // clauses are added only when there is one, since its lock guards them.
    ListingPreamble listing_preamble() const override {
        const corvala_core& core = *facet_->corval();
        ListingPreamble pre;
        pre.header = core.corvala_header_message();
        pre.credits = corvala_copyright_message();
        pre.version = corvala_version_message();
        pre.build_date = corvala_date_compilation_message();
        if (const GlobalEnvironment* env = core.global_environment()) {
            // A load on another thread changes these tables under the lock.
            ProtectEnv hold(env);
            // driver_ is tested rather than fetched through driver(), so that a listing does not
            // create a driver just to find no macros.
            if (facet_->driver_ && facet_->driver_->macros)
                list_macros(*facet_->driver_->macros, pre);
            list_instance_definitions(*env, pre);
            list_clauses(facet_->load_clauses_, facet_->start_action_.get(), facet_->start_offset_,
                         pre);
        }
        return pre;
    }

private:
    corvala_score* facet_;
};

// The parse's requests that only the object can answer: the host's file search and the
// record of included files.
class corvala_score::core_driver : public ParseDriver {
public:
    explicit core_driver(corvala_score* facet) : facet_(facet) {}
    std::string GetFullFilePath(const std::string& name) override {
        return facet_->GetFullFilePath(name);
    }
    void add_included(const std::string& path) override { facet_->add_included(path); }

private:
    corvala_score* facet_;
};

namespace {
// The count reported to the user is the last event's notenum, not the length of the event list. A
// null or empty score gives 0.
long sounding_events(const Score* s) {
    if (!s || s->events().empty()) return 0;
    return s->events().back()->notenum();
}
long actions_of(const Score* s) {
    // The cast is needed because CountActions is not a const method, while the callers hold const
    // scores.
    return s ? const_cast<Score*>(s)->CountActions() : 0;
}
} // namespace

corvala_score::corvala_score() : owner_(std::make_unique<owner_adapter>(this)) {}

// The start action is given back through ARoot::release, so start_action_ must keep this deleter
// and not fall back on a plain delete.
void corvala_score::start_action_deleter::operator()(const ARoot* a) const {
    ARoot::release(nullptr, a);
}

corvala_score::~corvala_score() {
    release_scores();
}

void corvala_score::release_scores() {
    // This comes before any score is freed, because freeing one may ask the owner to release the
    // OSC resources. The start action goes next, as it refers to the score it was built for.
    if (owner_) owner_->live = false;
    start_action_.reset();
    // The string scores and retired scores may hold actions of the loaded one's functions.
    string_scores_.clear();
    retired_.clear();
    preloaded_scores_.clear();
    loaded_.reset();
    driver_.reset();
}

std::string corvala_score::current_load_directory() {
    return driver().file_dir;
}

// The driver is made at first use and kept until release_scores. What a parse leaves in it, such
// as the start clauses, the macros and the file directory, is read from here afterwards.
ParseDriver& corvala_score::driver() {
    if (!driver_) {
        driver_ = std::make_unique<core_driver>(this);
        driver_->core = corval();
    }
    return *driver_;
}

// Looks at driver_ directly, so asking before the first parse gives null and creates nothing.
Score* corvala_score::score_being_read() const {
    return driver_ ? driver_->score : nullptr;
}

bool corvala_score::hasValidScore() const {
    return score_ && !score_->events().empty();
}

// The order matters: whatever could run the old score's actions is stopped, pointers to that score
// are dropped, its memory is freed, and then the new file is parsed. A failed parse therefore
// leaves the instance without a score, not with the former one. The result is also false when a
// load clause reports an error. Preloaded scores survive the load.
bool corvala_score::ScoreParsingFull(const std::string& path, bool reset, bool tell_editor) {
    corvala_core& core = *corval();
    GlobalEnvironment* env = core.global_environment();
    // The lock is held through the whole load. eval_load_clause and run_script take it again
    // below, so it must be one that the same thread can take twice.
    ProtectEnv hold(env);
    count_score_change();
    core.road().killall(core);
    core.corvala_stop(false);
    if (OscManager* m = core.osc_manager()) m->deleteall(true);
    // The last event belongs to the score about to be freed: no road may keep it.
    core.road().forget_last_event(core);
    score_ = nullptr;
    preloaded_ = false;
    if (env) {
        // The parse below fills the script anew; without this, the actions of the previous load
        // would run again with the new ones.
        env->script().clear();
        env->reset(reset);
    }
    // Each score starts in the limited mode: fully progressive is a choice for one piece.
    if (core.bypass_tempo_reset()) core.corvala_bypass_temporeset(false);
    core.set_rehearsal_mode(false);
    // Reloading the same path keeps the transposition: with 200 in force, a reload stays at 200
    // and another path falls back to 0. This comes before the parse because the score can ask its
    // owner for the value.
    if (path != score_path_ && transposition_ != 0.0f) {
        transposition_ = 0.0f;
        CORVALA_WARNING("Loading a new score RESETs global score transposition to zero!");
        if (GlobalEnvironment* env = core.global_environment())
            env->update_global_transposition(0.0);
    }
    {
        // The start and stop calls bracket the releases and must stay paired, so no early return
        // belongs between them. The start action goes before the score it refers to.
        ARoot::start_final_deallocation();
        if (env) env->reset(reset);
        // Its clause instances were killed above.
        start_action_.reset();
        start_offset_ = 0.0;
        loaded_.reset();
        // Scores kept alive only because they were current can go now: score_ is null and the
        // roads were stopped above.
        retired_.clear();
        ARoot::stop_final_deallocation();
    }
    if (env) env->current_event_index = -4444;
    // These are plain pointers to clauses of the previous parse, and listing_preamble reads them.
    // They are dropped here so that a failed parse leaves none behind.
    load_clauses_.clear();
    // The watcher follows the files of this load only.
    included_paths_.clear();
    included_inodes_.clear();
    std::unique_ptr<Score> built = driver().parse_file(path, owner_.get());
    if (!built) {
        CORVALA_ERROR("Abort loading score file '%s'.\n", path.c_str());
        return false;
    }
    loaded_ = std::move(built);
    score_ = loaded_.get();
    if (tell_editor) core.send_vist_mess("loadscore", path);
    build_start_action(score_);
    load_clauses_ = driver().load_action_view();
    core.mode_score_loaded();
    core.give_score_to_aligner();
    // A list of one holds event 0 alone, which launches the top level, so it still counts as a
    // score without events. Two events or more pass this test, and then a count of 0 actions gives
    // the other warning.
    if (score_->events().size() <= 1)
        CORVALA_WARNING("score with NO EVENT! (and %ld actions)", actions_of(score_));
    else if (actions_of(score_) == 0)
        CORVALA_WARNING("score with NO ACTION! (and %zu events)", score_->events().size());
    score_path_ = path;
    if (env) {
        env->set_musician_data(0);
        env->current_event_index = -5555;
        // The script (emptied above) holds this load's actions only; they run from the top
        // level of this score, as its clauses do.
        for (Action* a : env->script().actions())
            if (a) finalize_clause_action(*a, score_);
    }
    if (!eval_load_clause(load_clauses_)) {
        // The instance has no current score from here on, but loaded_ still owns this one: clauses
        // fired before the failure may have started actions that belong to it.
        score_ = nullptr;
        return false;
    }
    // Each action of the script starts from the top level, as a load clause does.
    if (there_is_script()) run_script([&core] { core.set_static_context(); });
    post_on_reporting_objectf("Score loaded succesfully with %li events and %li actions.",
                              sounding_events(score_), actions_of(score_));
    ParsingEndNotification();
    // The editor shows each newly loaded score: its link is opened again after a load.
    if (core.vistrel_on()) core.corvala_vistrelOnOff("on", 6789, 5678);
    return true;
}

// Parses a score beside the current one and stores it under a name. Neither score_ nor the start
// action changes, so the piece under way goes on. A failed parse also leaves an earlier score of
// the same name in place, since the replacement comes after the test.
void corvala_score::preloadScore(const std::string& path, const std::string& name) {
    count_score_change();
    // The watcher follows the loaded score's files, not the preloaded one's.
    auto kept_paths = included_paths_;
    auto kept_inodes = included_inodes_;
    std::unique_ptr<Score> built = driver().parse_file(path, owner_.get());
    // Put back before the result is tested, so that a failed parse restores them too.
    included_paths_ = std::move(kept_paths);
    included_inodes_ = std::move(kept_inodes);
    if (!built) {
        CORVALA_ERROR("Corvala Preload Parse error: Check path and syntax");
        CORVALA_ERROR("NO SCORE PRELOADED");
        return;
    }
    auto it = preloaded_scores_.find(name);
    if (it != preloaded_scores_.end()) {
        post_on_reporting_objectf("Corvala warning: Overwriting preloaded score '%s'.",
                                  name.c_str());
        // The score being overwritten may be the current one, and erasing its entry would leave
        // score_ dangling. It moves to retired_, where it lives until the next full load or the
        // end of the object.
        if (it->second.get() == score_) retired_.push_back(std::move(it->second));
        preloaded_scores_.erase(it);
        // A name stands once in this list. Removing it here and appending it below moves an
        // overwritten score to the end of what info prints.
        preloaded_names_.erase(std::remove(preloaded_names_.begin(), preloaded_names_.end(), name),
                               preloaded_names_.end());
    }
    // The next line moves the score out of built, so this pointer serves for the counts reported
    // below.
    Score* kept = built.get();
    preloaded_scores_[name] = std::move(built);
    preloaded_names_.push_back(name);
    preloaded_paths_[name] = path;
    corval()->send_vist_mess("preloadscore", std::vector<std::string>{path, name});
    post_on_reporting_objectf("Preloaded score '%s' with %li events and %li actions.", name.c_str(),
                              sounding_events(kept), actions_of(kept));
    if (score_ && !score_path_.empty())
        post_on_reporting_objectf("Proceed with current score '%s'", score_path_.c_str());
    else
        post_on_reporting_object("Proceed with no score");
}

Score* corvala_score::preloaded_score(const std::string& name) const {
    auto it = preloaded_scores_.find(name);
    return it == preloaded_scores_.end() ? nullptr : it->second.get();
}

// Ownership stays with preloaded_scores_, and the score loaded from a file stays in loaded_. The
// start action still belongs to the loaded score, which eval_start_clause detects by comparing
// scores. An unknown name changes nothing.
void corvala_score::make_preloaded_score_current(const std::string& name) {
    if (Score* s = preloaded_score(name)) {
        score_ = s;
        preloaded_ = true;
    }
}

// Completes the text gathered by playstring_append and evaluates it. After appending "a" and "b",
// playing "c" parses "abc" followed by a newline.
void corvala_score::playstring(const std::string& text) {
    pending_ += text;
    pending_ += '\n';
    std::string whole;
    // The swap empties pending_ before the parse, so that text which fails to parse is not carried
    // into the next string.
    whole.swap(pending_);
    StringParsing(whole);
}

void corvala_score::playstring_append(const std::string& text) {
    pending_ += text;
}

void corvala_score::StringParsing(const std::string& text) {
    corvala_core& core = *corval();
    ProtectEnv hold(core.global_environment());
    count_score_change();
    std::unique_ptr<Score> built = driver().parse_string(text, owner_.get());
    // A string that does not parse, or holds no event, leaves the current score and the mode as
    // they were.
    if (!built || built->events().empty()) return;
    if (score_) {
        // One group of the string's actions, each delayed as its event follows the one
        // before; event 0 of the string score holds it, so the score that stays alive
        // while the group may run owns it.
        Action* group = built->extract_actions();
        if (!group) return;
        // The group is attached before the move, because built is null afterwards. Moving the
        // unique_ptr does not move the score, so the group pointer stays valid for Fire below.
        built->event(0)->attach_action(group);
        string_scores_.push_back(std::move(built));
        if (core.is_waiting()) core.mode(tNormal);
        GlobalEnvironment* env = core.global_environment();
        if (!env) return;
        core.set_static_context();
        env->start_logical_instant(nullptr, -1.0);
        // The string's delays count from where the piece stands now: the musician's real position
        // when there is a musician scope, else the environment's beat.
        const double beat =
            env->musician_scope ? env->musician_scope->real_beat_position() : env->rnow;
        group->Fire(beat, 0.0, RELATIVE);
        env->end_logical_instant();
        return;
    }
    CORVALA_WARNING("No previous score: the current string to evaluate becomes the current score");
    // score_ is null on this path, so the assignment cannot free a score that is current.
    loaded_ = std::move(built);
    score_ = loaded_.get();
    build_start_action(score_);
    if (GlobalEnvironment* env = core.global_environment()) env->set_musician_data(0);
    core.mode_score_loaded();
    // A string that becomes the score starts at once, whereas ScoreParsingFull leaves a loaded
    // file to be started separately.
    core.corvala_play();
}

// Drops the preloaded scores and the string scores and stops what runs. The current score remains
// current and owned, so it can be started again.
void corvala_score::clearScore() {
    corvala_core& core = *corval();
    GlobalEnvironment* env = core.global_environment();
    ProtectEnv hold(env);
    count_score_change();
    core.set_rehearsal_mode(false);
    // When the current score is a preloaded one, clearing the map would free it under score_.
    // Moving it out leaves a null entry that the clear below removes.
    for (auto& [name, s] : preloaded_scores_)
        if (s.get() == score_) retired_.push_back(std::move(s));
    preloaded_scores_.clear();
    preloaded_names_.clear();
    // String scores go below: nothing may still run their actions.
    core.road().killall(core);
    core.clear_killall();
    if (env) env->reset(false);
    string_scores_.clear();
}

// Frees the scores without stopping anything: the caller must first have ended their actions, as
// clearScore does before its own clear.
void corvala_score::clear_string_scores() {
    string_scores_.clear();
}

bool corvala_score::eval_load_clause(std::vector<Action*>& load) {
    if (load.empty()) return true;
    corvala_core& core = *corval();
    GlobalEnvironment* env = core.global_environment();
    ProtectEnv hold(env);
    if (env) {
        env->start_logical_instant(nullptr, -1.0);
        env->end_logical_instant();
    }
    // Only this object's errors, made by these clauses, fail the load.
    ReportContextGuard as_object(&core);
    const int before = core.error_counter.load();
    const long saved = env ? env->current_event_index : 0;
    // The clauses are finalised in a loop of their own, so none fires before the whole list is
    // ready. Null entries are skipped in both loops.
    for (Action* a : load)
        if (a) a->finalize_env();
    for (Action* a : load) {
        // The event index and the static context are set again for each clause, because the one
        // before may have changed either.
        if (env) env->current_event_index = -4444;
        core.set_static_context();
        if (a) a->Fire(0.0, 0.0, RELATIVE);
        // The test follows each clause, so the first one in error keeps the later ones from
        // running. With 3 errors counted before, a clause that leaves 3 passes and one that makes
        // it 4 aborts.
        if (core.error_counter.load() > before) {
            CORVALA_ERROR("Abort parsing: Error in the evaluation of @eval_when_load clauses");
            return false;
        }
    }
    if (env) env->current_event_index = saved;
    return true;
}

// Runs the script in one logical instant. The static context is set here for the first action; a
// caller that needs it again for the next ones passes a callback that sets it, as the load does.
void corvala_score::run_script(const std::function<void()>& after_each) {
    corvala_core& core = *corval();
    GlobalEnvironment* env = core.global_environment();
    if (!env) return;
    ProtectEnv hold(env);
    ReportContextGuard as_object(&core);
    core.set_static_context();
    env->start_logical_instant(nullptr, -1.0);
    env->script().run(&env->frame(), after_each);
    env->end_logical_instant();
}

bool corvala_score::there_is_script() const {
    const GlobalEnvironment* env = corval()->global_environment();
    return env && !env->script().empty();
}

// Must follow the parse of the same score and come before the next parse, because the clauses are
// taken out of the shared driver. make_start_action also receives start_offset_, the beat at which
// the start later fires.
void corvala_score::build_start_action(Score* score) {
    std::vector<start_clause_t> clauses;
    for (ParseDriver::StartClause& c : driver().start_clauses) {
        std::vector<Action*> actions;
        // Ownership passes to raw pointers here, and make_start_action takes it over below, so no
        // early exit belongs in between. Null actions are dropped.
        for (parse::ActionP& a : c.actions)
            if (a) actions.push_back(a.release());
        clauses.emplace_back(c.date, std::move(actions));
    }
    // The start action owns them now; the driver keeps no clause of a score it no longer reads.
    driver().start_clauses.clear();
    Owned<Action> made = make_start_action(corval(), score, std::move(clauses), start_offset_);
    start_action_.reset(made.release());
}

void corvala_score::eval_start_clause() {
    corvala_core& core = *corval();
    GlobalEnvironment* env = core.global_environment();
    if (!env) return;
    // The beat starts at the offset so that the earliest clause runs first. With clauses dated 5
    // and 3 beats before, the offset is -5: the first fires at beat -5 and the second, delayed by
    // 2, at beat -3.
    env->rnow = env->rnow_ns = env->rcnow = start_offset_;
    core.set_static_context();
    env->start_logical_instant(nullptr, -1.0);
    // The start action records the score it was built for. After a preloaded score is made current
    // the two differ, and firing it would launch the wrong piece.
    if (start_action_ && start_action_->score == score_) {
        start_action_->Fire(start_offset_, 0.0, RELATIVE);
    } else if (score_ && !score_->events().empty()) {
        // A score made current without a start action of its own (a preloaded one): the
        // start jumps to event 0, which launches the top level.
        core.road().update_position(core, score_->event(0), false, 0.0, cp_jump);
    }
    env->end_logical_instant();
}

void corvala_score::corvala_compil(std::vector<std::string>& args) {
    if (args.size() < 2) {
        CORVALA_ERROR("@compil: bad argument list (fctname, returntype, arg1type, ...) [c]");
        return;
    }
    auto* type = new FctType(cType::build(args[1]), {});
    // Position 0 of the function type is the return type, so the arguments follow from 1. For "f",
    // "double", "long", args[1] is checked at 0 and args[2] at 1.
    bool typed = !type->arity(0)->is_error();
    // The loop goes on after a bad type name, so that each of them gets its own report.
    for (size_t i = 2; i < args.size(); ++i) {
        type->add_arg(cType::build(args[i]));
        typed = typed && !type->arity(static_cast<int>(i - 1))->is_error();
    }
    // Wrapped before the test, so that the early return does not leave the new type without an
    // owner.
    const ctype_t shared(static_cast<const cType*>(type));
    // A type name that names no type was reported by its build: nothing is compiled.
    if (!typed) return;
    if (GlobalEnvironment* env = corval()->global_environment())
        env->compil(GlobalEnvironment::signatures_t{{args[0], shared}});
}

void corvala_score::corvala_printfwd() {
    if (!score_) {
        post_on_reporting_object("No current valid score.");
        return;
    }
    ProtectEnv hold(corval()->global_environment());
    score_->PrintActions();
}

void corvala_score::corvala_bachscore(const std::string& receiver) {
    if (!score_) {
        CORVALA_ERROR("corvala::bachscore: No current valid score.");
        return;
    }
    corvala_core& core = *corval();
    GlobalEnvironment* env = core.global_environment();
    ProtectEnv hold(env);
    std::vector<std::string> lines;
    score_->bach_score(lines);
    // Read once, so that the lines carry the same date.
    const double now = env ? env->now : 0.0;
    // The lines leave as one batch when the lock is released.
    for (std::string& line : lines) {
        message_t m;
        m.receiver = receiver;
        m.values.push_back(Value(StringValue(std::make_shared<std::string>(std::move(line)))));
        m.date = now;
        // The cap on a batch applies to the lines too. With the default of 512, a score of 600
        // lines in an otherwise empty batch sends 512 and has 88 refused with a report.
        core.out_batch.push_back(std::move(m));
    }
}

bool corvala_score::open_external_text_editor(const std::string& path) const {
    return open_file_in_editor(path, "Error: Printfwd: unable to launch default editor");
}

void corvala_score::corvala_static_analysis() {
    if (!score_) {
        CORVALA_ERROR("Static Analysis: no score to analyze");
        return;
    }
    ProtectEnv hold(corval()->global_environment());
    static_analysis(*score_, open_viewers);
}

// Compares the path as written first, then the device and inode numbers, which also recognise a
// file reached by another spelling or a link. A path that cannot be examined counts as not
// included.
bool corvala_score::already_included(const std::string& path) const {
    if (std::find(included_paths_.begin(), included_paths_.end(), path) != included_paths_.end())
        return true;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    const file_identity id{static_cast<unsigned long long>(st.st_dev),
                           static_cast<unsigned long long>(st.st_ino)};
    return std::find(included_inodes_.begin(), included_inodes_.end(), id) !=
           included_inodes_.end();
}

// The path is recorded even when the file cannot be examined; the identity needs a successful
// stat. Two spellings of one file give two paths but one identity.
void corvala_score::add_included(const std::string& path) {
    if (std::find(included_paths_.begin(), included_paths_.end(), path) == included_paths_.end())
        included_paths_.push_back(path);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        const file_identity id{static_cast<unsigned long long>(st.st_dev),
                               static_cast<unsigned long long>(st.st_ino)};
        if (std::find(included_inodes_.begin(), included_inodes_.end(), id) ==
            included_inodes_.end())
            included_inodes_.push_back(id);
    }
}

long corvala_score::find_index_and_lock(double beat) {
    if (!score_ || score_->events().empty()) {
        CORVALA_ERROR("Before browsing the score, you must define a score!");
        return -1;
    }
    const auto& events = score_->events();
    // Finds the first event at or after the beat, which needs the events sorted by beatcum. With
    // events at 0, 1 and 2.5, beat 1 gives index 1, beat 1.5 gives index 2, and beat 3 is reported
    // and gives -1.
    auto it = std::lower_bound(events.begin(), events.end(), beat,
                               [](const Event* e, double b) { return e->beatcum() < b; });
    if (it == events.end()) {
        CORVALA_ERROR("The inquired beat position %f does not exist in the score!", beat);
        return -1;
    }
    return static_cast<long>(it - events.begin());
}

// Gives the position stored with the label, which must match exactly. -1 means no score or an
// unknown label, and both are reported.
double corvala_score::corvala_label_to_pos(const std::string& label) {
    if (!score_) {
        CORVALA_ERROR("Before asking for a cue, you must define a score!");
        return -1;
    }
    auto it = score_->event_labels.find(label);
    if (it == score_->event_labels.end()) {
        CORVALA_ERROR("Given cue %s does not exist in the score!", label.c_str());
        return -1;
    }
    return it->second.position;
}

void corvala_score::GlobalTransposition(float midicents) {
    if (midicents == transposition_) return;
    // The argument is the new total, while the score and the listener are shifted by the
    // difference. Going from 100 to 300 shifts them by 200, and then to 0 by -300.
    const float d = midicents - transposition_;
    transposition_ = midicents;
    if (score_) score_->GlobalTransposition(d);
    // The listener hears the transposed pitches: its observation table first, then the
    // states' pitches, so that entries keep their values.
    if (AbstractCorvAlign* a = corval()->aligner()) {
        a->transposePitchesObsMap(d);
        a->transposePitches(d);
    }
    // The score program reads the transposition in force from its system variable.
    if (GlobalEnvironment* env = corval()->global_environment())
        env->update_global_transposition(midicents);
}

void corvala_score::info(short) const {
    const char* indent = "          ";
    if (hasValidScore())
        post_on_reporting_objectf("%sCurrent score: \"%s\" with %li events and %li actions", indent,
                                  score_->file_name.c_str(), sounding_events(score_),
                                  actions_of(score_));
    else
        post_on_reporting_objectf("%sNo score currently loaded!", indent);
    if (preloaded_names_.empty()) {
        post_on_reporting_objectf("%sNo preloaded scores.", indent);
        return;
    }
    post_on_reporting_objectf("%sPreloaded score:", indent);
    for (const std::string& name : preloaded_names_) {
        // The helpers count 0 for a null score, so a name without a score still gives a line.
        const Score* s = preloaded_score(name);
        post_on_reporting_objectf("%s%sName:\"%s\" File:\"%s\" Events: %li, Actions: %li", indent,
                                  "                     ", name.c_str(),
                                  s ? s->file_name.c_str() : "", sounding_events(s), actions_of(s));
    }
}
