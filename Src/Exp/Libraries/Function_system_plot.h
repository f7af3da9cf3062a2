// "@gnuplot": tabs and maps plotted by the outside program gnuplot.
#pragma once

#include "Base/SharedPtr.h"
#include "Exp/Libraries/Function_system.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ScalarInterpolatedMap;

// The folder an object's plots are written into: private to the user (0700), made at the
// first plot and removed, with what is in it, when the last holder (the object or a plot
// still being written) lets go.
class PlotFolder {
public:
    ~PlotFolder();
    // The folder, made when first asked; empty with the reason in `why` when it cannot be.
    std::string path(std::string& why);

private:
    std::mutex lock_;
    std::string path_;
};

class GnuPlot : public PredefinedFunction {
public:
    explicit GnuPlot(ScoreEnvironment* env);
    ~GnuPlot() override;
    Value apply(_param_t& args) const override;

    // The text of "$gnuplot_path" when it holds a String or Symb, else empty.
    std::string gplot_path() const;
    // The text of "$gnuplot_linestyle" under the same condition, else "linespoints".
    std::string gplot_linestyle() const;
    // Plots one scalar map sampled with n steps (debugging aid); true when gnuplot started.
    bool draw(const ScalarInterpolatedMap& map, const std::string& name, int n) const;

    // Plots a map with the "@gnuplot" of some live object: the first whose score gives
    // "$gnuplot_path" an initial value, else the last made; false when none lives.
    static bool external_draw(const ScalarInterpolatedMap& map, const std::string& name, int n);

    // The plot counter of the process; the first plot is number 1.
    static std::atomic<unsigned> uid;
    static const std::string gnuplotpath;

    struct Job {
        unsigned number = 0;
        std::vector<Value> args;
        std::string path;
        std::string style;
        std::shared_ptr<PlotFolder> folder;
    };
    // The worker: writes the data and the script of one call and starts gnuplot on them.
    static void applythread(const Job& job);

private:
    std::shared_ptr<PlotFolder> folder_ = std::make_shared<PlotFolder>();
};

// Debugging aids: a scalar map plotted by the "@gnuplot" of some live object (see
// `GnuPlot::external_draw`), or of the object that owns `env`.
bool draw(const ScalarInterpolatedMap& map, const std::string& name, int n);
bool draw(const SharedPtr<ScalarInterpolatedMap>& map, const std::string& name, int n);
bool draw(ScoreEnvironment* env, const ScalarInterpolatedMap& map, const std::string& name, int n);
