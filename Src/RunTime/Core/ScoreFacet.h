// The score facet of the core: the loaded score that is followed and played, the scores
// preloaded under names, the scores made from strings sent at run time, the load and its
// clauses, and the queries about "the current score".
#pragma once

#include "RunTime/Core/CorvalaForward.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class Action;
class ARoot;
class ParseDriver;
class Score;
class ScoreOwner;

class corvala_score : public virtual corvala_forward {
public:
    corvala_score();
    ~corvala_score() override;
    // Frees every score the facet holds. The core calls it at the end of its destructor:
    // the actions' destructors still reach the whole object through their core.
    void release_scores();

    // The current score (null before any load). Scores handed in through `set_score` are
    // not owned; the facet owns what it loads.
    Score* get_score() const { return score_; }
    void set_score(Score* score) { score_ = score; }
    bool hasValidScore() const;
    void add_syntax_error() { ++syntax_errors_; }
    int syntax_errors() const { return syntax_errors_; }
    void reset_syntax_errors() { syntax_errors_ = 0; }
    // Whether the current score is a preloaded one: a reset then only rewinds positions
    // and histories.
    bool PreloadedMode() const { return preloaded_; }
    void set_preloaded_mode(bool preloaded) { preloaded_ = preloaded; }
    const std::string& score_path() const { return score_path_; }

    // ---- loading ----
    // The editor links are told of a parsed score ("loadscore"), unless the caller told
    // them already (the host tells them before it parses).
    bool ScoreParsingFull(const std::string& path, bool reset, bool tell_editor = true);
    void ScoreParsing(const std::string& path) { ScoreParsingFull(path, true); }
    void preloadScore(const std::string& path, const std::string& name);
    Score* preloaded_score(const std::string& name) const;
    // The preloaded names in preloading order, and the file each was read from.
    const std::vector<std::string>& preloaded_names() const { return preloaded_names_; }
    std::string preloaded_path(const std::string& name) const {
        auto it = preloaded_paths_.find(name);
        return it == preloaded_paths_.end() ? std::string() : it->second;
    }
    void make_preloaded_score_current(const std::string& name);
    void StringParsing(const std::string& text);
    void playstring(const std::string& text);
    void playstring_append(const std::string& text);
    const std::string& pending_text() const { return pending_; }
    void clearScore();
    virtual void corvala_filewatcher_start(const std::string&) {}
    // The host's file search for an included file the parse could not open as named: an
    // absolute path, empty when not found.
    virtual std::string GetFullFilePath(const std::string&) { return std::string(); }
    // The host's answers about files: where it finds a file in its search path (the name
    // itself when it does not), and the path of the patch that holds the object (empty
    // without one).
    virtual std::string MaxLocateFile(unsigned, const std::string& name) const { return name; }
    virtual std::string MaxLocatePatch() const { return std::string(); }

    // The folder of the score file last given to the parse driver, with its "/" (empty
    // when that path has none, or no file was read).
    std::string current_load_directory();

    // ---- the files the last load included, for the file watcher ----
    // A file reached by two paths (relative and absolute, a link) counts once: it is also
    // known by its file serial number.
    bool already_included(const std::string& path) const;
    void add_included(const std::string& path);
    const std::vector<std::string>& included_files() const { return included_paths_; }
    // Host hook after a successful load.
    virtual void ParsingEndNotification() {}

    // ---- clauses ----
    // Fires the load clauses; false when one of them reported an error of this object.
    bool eval_load_clause(std::vector<Action*>& load);
    void eval_start_clause();
    // The start action of the current score: its start clauses, then the jump to event 0.
    const Action* start_action() const { return start_action_.get(); }
    double start_offset() const { return start_offset_; }
    void set_load_clauses(std::vector<Action*> load) { load_clauses_ = std::move(load); }

    // ---- the script ("@script_def"): run once by each load of a score file ----
    // Fires the script's actions in one logical instant, `after_each` after every one.
    void run_script(const std::function<void()>& after_each);
    bool there_is_script() const;

    // ---- other services ----
    // Shows a file of the system's own making (never a path a score gives) in the user's
    // editor: $EDITOR's program, else the desktop's opener; false after a report.
    bool open_external_text_editor(const std::string& path) const;
    void corvala_compil(std::vector<std::string>& args);
    void corvala_printfwd();
    void corvala_bachscore(const std::string& receiver);
    void corvala_static_analysis();
    // Whether printed listings and the analysis graph are opened in a viewer; a host with
    // no screen (or a test) turns it off and gets the files only.
    bool open_viewers = true;
    long find_index_and_lock(double beat);
    double corvala_label_to_pos(const std::string& label);
    void GlobalTransposition(float midicents);
    float GlobalTransposition() const { return transposition_; }
    void info(short verbosity) const;
    // Drops the string scores (the core's re-initialisation).
    void clear_string_scores();
    // The score a parse of this object is filling; null outside a parse.
    Score* score_being_read() const;
    // Counts the loads and clears, for whoever leaves the environment lock for a while (a
    // compilation) and must know, when it takes it back, whether what it found is still
    // there. Read on any thread.
    unsigned long score_changes() const { return score_changes_.load(std::memory_order_acquire); }

protected:
    ParseDriver& driver();

private:
    class owner_adapter;
    class core_driver;
    int syntax_errors_ = 0;
    std::atomic<unsigned long> score_changes_{0};
    void count_score_change() { score_changes_.fetch_add(1, std::memory_order_acq_rel); }
    Score* score_ = nullptr;
    bool preloaded_ = false;
    std::string score_path_;
    float transposition_ = 0.0f;
    double start_offset_ = 0.0;
    struct start_action_deleter {
        void operator()(const ARoot* a) const;
    };
    std::unique_ptr<Action, start_action_deleter> start_action_;
    // Takes the start clauses the driver recorded for `score` into its start action.
    void build_start_action(Score* score);
    std::unique_ptr<owner_adapter> owner_;
    std::unique_ptr<ParseDriver> driver_;
    std::unique_ptr<Score> loaded_;
    std::map<std::string, std::unique_ptr<Score>> preloaded_scores_;
    std::vector<std::string> preloaded_names_;
    std::map<std::string, std::string> preloaded_paths_;
    // A preloaded score overwritten while it is current stays alive here until the next
    // load, so the loaded score never dangles.
    std::vector<std::unique_ptr<Score>> retired_;
    std::vector<std::unique_ptr<Score>> string_scores_;
    std::string pending_;
    std::vector<Action*> load_clauses_;
    std::vector<std::string> included_paths_;
    // Device and file serial number.
    using file_identity = std::pair<unsigned long long, unsigned long long>;
    std::vector<file_identity> included_inodes_;
};
