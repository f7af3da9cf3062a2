// The system library: what a score reaches of the host and the operating system
// (printing, running programs, files, saved values, JSON and XML, plots, time, the build).
#pragma once

#include "Exp/Libraries/BuiltinDeclarations.h"
#include "Exp/Libraries/LibraryWriters.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class corvala_core;
class ProcDefinition;
class corvala_transport;

// The text a value gives where a function wants text: a String's characters, a Symb's
// name, the printed form of anything else.
std::string system_text_of(const Value& v);

// Workers of the library (files written, plots) report on behalf of the object that
// started them while it lives, by its number, and on the global console once it is gone.
std::uint64_t calling_report_context();
void report_in_context(std::uint64_t context, const std::function<void()>& report);

// ---- build, architecture and memory ----
template <class T, T (*Getter)()>
class GenericPredefinedFunction : public PredefinedFunction {
public:
    GenericPredefinedFunction(ScoreEnvironment* env, const std::string& name, bool at_load)
        : PredefinedFunction(env, name, 0, at_load) {}
    Value apply(_param_t& args) const override;
};

long virtual_memory_size();
long resident_memory_size();

// ---- printing, errors and assertions ----
CORVALA_APPLY_FUNCTION(CerrPrint);
CORVALA_APPLY_FUNCTION(PostPrint);
CORVALA_APPLY_FUNCTION(ErrorPrint);
CORVALA_APPLY_FUNCTION(CheckAssertion);

// ---- scheduling control and running instances ----
CORVALA_APPLY_FUNCTION(Yield);
CORVALA_APPLY_FUNCTION(Sleep);
CORVALA_APPLY_FUNCTION(Terminate);
CORVALA_APPLY_FUNCTION(GetPriority);
class ActiveExe : public PredefinedFunction {
public:
    explicit ActiveExe(ScoreEnvironment* env, const std::string& name = "@active");
    Value apply(_param_t& args) const override;
    // The process a Proc value, or a process name in any of its written forms, names.
    ProcDefinition* get_proc_from_name(const Value& v) const;
};
class ActiveNumber : public ActiveExe {
public:
    explicit ActiveNumber(ScoreEnvironment* env);
    Value apply(_param_t& args) const override;
};
CORVALA_APPLY_FUNCTION(ParentExe);
CORVALA_APPLY_FUNCTION(ExeChildOf);
CORVALA_APPLY_FUNCTION(SpecifiedDuration);
CORVALA_APPLY_FUNCTION(ScoreDuration);
class ExecutionModeStatus : public PredefinedFunction {
public:
    using predicate_t = bool (corvala_transport::*)() const;
    ExecutionModeStatus(ScoreEnvironment* env, const std::string& name, predicate_t predicate);
    Value apply(_param_t& args) const override;
    predicate_t predicate;
};
CORVALA_APPLY_FUNCTION(MaxMessages);
CORVALA_APPLY_FUNCTION(SetOscHandlingTab);
CORVALA_APPLY_FUNCTION(SetOscHandlingInt);
CORVALA_APPLY_FUNCTION(SetOscHandlingDouble);

// ---- processes, paths and information ----
CORVALA_APPLY_FUNCTION(SystemCall);
CORVALA_APPLY_FUNCTION(Pwd);
CORVALA_APPLY_FUNCTION(UserDirectory);
CORVALA_APPLY_FUNCTION(CurrentLoadDirectory);
CORVALA_APPLY_FUNCTION(MaxAbsolutePath);
CORVALA_APPLY_FUNCTION(MaxPatchPath);
CORVALA_APPLY_FUNCTION(StripPath);
CORVALA_APPLY_FUNCTION(LibRef);
CORVALA_APPLY_FUNCTION(Compilation);
CORVALA_APPLY_FUNCTION(TypeCheck);
CORVALA_APPLY_FUNCTION(UseFaust);
CORVALA_APPLY_FUNCTION(UseOdeint);
CORVALA_APPLY_FUNCTION(CompilerVersion);
CORVALA_APPLY_FUNCTION(CompilerName);
CORVALA_APPLY_FUNCTION(RuntimeStatistics);

// ---- time, dates and addresses ----
class TimeDate : public PredefinedFunction {
public:
    explicit TimeDate(ScoreEnvironment* env);
    Value apply(_param_t& args) const override;
    static Value name_of_month(long month);
    static Value name_of_day(long day);
};
CORVALA_APPLY_FUNCTION(ExternalTime);
CORVALA_APPLY_FUNCTION(GetIPAddress);

// ---- JSON, XML and text files ----
CORVALA_APPLY_FUNCTION(StringJson);
CORVALA_APPLY_FUNCTION(ReadJson);
CORVALA_APPLY_FUNCTION(WriteJson);
CORVALA_APPLY_FUNCTION(StringXml);
CORVALA_APPLY_FUNCTION(ReadXml);
CORVALA_APPLY_FUNCTION(ReadString);
CORVALA_APPLY_FUNCTION(BachScore);
CORVALA_APPLY_FUNCTION(String2Proc);
CORVALA_APPLY_FUNCTION(String2Fun);
CORVALA_APPLY_FUNCTION(String2Obj);

// ---- saved values and variable dumps ----

// A file written beside its path and renamed over it once whole: a link at the path is
// replaced, never followed, and a reader finds the old content or the new, never half.
class ReplacingFile {
public:
    ReplacingFile() = default;
    ~ReplacingFile(); // a new file never renamed is removed
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    // Creates the new file in the path's folder; false with the reason when the folder
    // refuses it or the path names something other than a file or a link.
    bool open(const std::string& path, std::string& why);
    // Writes the text, flushes it to the disk and renames the file over the path; false
    // with the reason when any step fails (the path then keeps what it held).
    bool commit(const std::string& text, std::string& why);
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string temp_;
    std::string path_;
};

class SaveValue : public PredefinedFunction {
public:
    explicit SaveValue(ScoreEnvironment* env);
    Value apply(_param_t& args) const override;
    // The worker's body: writes args[1] into the file opened for the path args[0] names.
    // It keeps the name of the function, not the function, which may be gone before the
    // worker ends.
    static void make_save(const std::string& fname, const std::vector<Value>& args,
                          ReplacingFile& file);
};
class LoadValue : public PredefinedFunction {
public:
    explicit LoadValue(ScoreEnvironment* env);
    Value apply(_param_t& args) const override;
    // The variable a saved-value file assigns; the reader reads it back from there.
    static const std::string exchangevar;
};
class DumpVariable : public PredefinedFunction {
public:
    explicit DumpVariable(ScoreEnvironment* env);
    Value apply(_param_t& args) const override;
    static void make_save(const std::string& fname, const std::string& file,
                          const std::vector<Value>& args);
};
CORVALA_APPLY_FUNCTION(LoadVariable);

// ---- directories ----
class ReadDirectory : public PredefinedFunction {
public:
    explicit ReadDirectory(ScoreEnvironment* env);
    Value apply(_param_t& args) const override;
    Value list(const std::vector<std::string>& filter, long depth, const std::string& folder) const;
    bool check_extension(const std::vector<std::string>& filter, const std::string& name) const;
};
