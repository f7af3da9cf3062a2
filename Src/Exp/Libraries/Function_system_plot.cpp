// "@gnuplot": the data and the script of a plot are written on a worker thread into the
// object's private folder, then gnuplot is started on them with an argument vector.
//
// Labels and styles go into the script that gnuplot reads: a text that could end a string,
// a line or a command there (quotes, backslashes, backquotes, line ends, semicolons) is
// refused with a report, so that nothing a score holds becomes a gnuplot command.
#include "Exp/Libraries/Function_system_plot.h"

#include "Base/Error.h"
#include "Base/FileAccess.h"
#include "Base/Log.h"
#include "Base/ProcessLaunch.h"
#include "Base/ThreadStart.h"
#include "Exp/Environment/ScoreEnvironment.h"
#include "Exp/Libraries/CollectionsSupport.h"
#include "Exp/Maps/NewInterpolatedMap.h"
#include "Exp/Maps/ScalarInterpolatedMap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <sstream>
#include <unistd.h>

// Turns tabs and maps into gnuplot plots along two paths that share the same row writer, script
// builders and file writer. A score call copies what it needs into a Job and hands it to a worker,
// while the draw functions do the same work on the caller's thread and wait for gnuplot. Both
// build the data and the script in memory first and write files only when every row was accepted.
// Live objects are also kept in a list under one process-wide lock, which lets a map be drawn
// without naming an environment.
std::atomic<unsigned> GnuPlot::uid{0};
const std::string GnuPlot::gnuplotpath = "$gnuplot_path";

// rmdir succeeds only on an empty folder, so the files are unlinked first. The loop does not
// descend: a subfolder would stay, and the folder with it. An empty path means that no plot ever
// made the folder.
PlotFolder::~PlotFolder() {
    if (path_.empty()) return;
    if (DIR* d = opendir(path_.c_str())) {
        while (struct dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") unlink((path_ + "/" + name).c_str());
        }
        closedir(d);
    }
    rmdir(path_.c_str());
}

// Several workers of one object may ask at once, so the lock lets the first make the folder and
// the others reuse it. A failure leaves the path empty, and the next plot tries again. The result
// is a copy, usable after the lock is released.
std::string PlotFolder::path(std::string& why) {
    std::lock_guard<std::mutex> hold(lock_);
    if (path_.empty() && !make_private_folder("corvala-plots", path_, why)) path_.clear();
    return path_;
}

namespace {

// Refuses the whole text at the first forbidden character rather than escaping it. An empty text
// passes. Callers must check before the text is put into a script, since the builders below insert
// labels and styles as they are, except that mplot checks its own labels.
bool safe_script_text(const std::string& text) {
    for (const char c : text)
        if (c == '"' || c == '\'' || c == '\\' || c == '`' || c == ';' || c == '\n' || c == '\r' ||
            c == '\0')
            return false;
    return true;
}

// What one plot writes: its two texts, and the row width its rows agreed on.
struct PlotText {
    std::ostringstream data;
    std::ostringstream script;
    // The width is -1 before the first row, 0 once rows are plain numbers, and the element count
    // once rows are tabs. A one-element tab has width 1, so it stays distinct from a plain number.
    long width = -1;
};

// The text is passed as an argument and not as the format, so a percent sign in it is printed as
// it stands.
void plot_error(const char* text) {
    CORVALA_ERROR("%s", text);
}

// The row writer: a number alone, or a tab as a blank before each element; every row of
// a plot has the same width.
bool pr(PlotText& p, const Value& v) {
    if (v.is_numeric()) {
        // Only a positive width conflicts with a number: -1 means that this is the first row and 0
        // that the earlier rows were numbers too.
        if (p.width > 0) {
            plot_error("@gnuplot: non homogeneous data [gn7]");
            return false;
        }
        p.width = 0;
        p.data << v->show();
        return true;
    }
    if (const TabValue* t = v->as<TabValue>()) {
        const long n = t->val ? static_cast<long>(t->val->size()) : 0;
        if (n == 0) {
            plot_error("@gnuplot: empty data [gn8]");
            return false;
        }
        if (p.width < 0) p.width = n;
        // This also catches a tab that follows number rows, where the width is 0. For example,
        // rows of 3, 3 and 2 elements fail on the third row. What was already put into the data is
        // dropped, because the caller writes no file after a false.
        if (p.width != n) {
            plot_error("@gnuplot: non homogeneous data [gn9]");
            return false;
        }
        for (const Value& e : *t->val) {
            if (!e.is_numeric()) {
                plot_error("@gnuplot: non numeric data [gn10]");
                return false;
            }
            p.data << ' ' << e->show();
        }
        return true;
    }
    plot_error("@gnuplot: non numeric data [gn11]");
    return false;
}

// Gives a reference into the tab held by the value, so the value must outlive its use. Anything
// that is not a tab, or a tab without storage, gives one shared empty tab, which lets callers test
// for emptiness alone.
const data_tab_t& tab_of(const Value& v) {
    static const data_tab_t none;
    const TabValue* t = v->as<TabValue>();
    return t && t->val ? *t->val : none;
}

// A one- or two-dimensional plot.
bool plot(PlotText& p, const std::string& data_file, int dimension, const data_tab_t& times,
          const data_tab_t& values, const std::string& style, const std::string& label) {
    if (values.empty() || (dimension == 2 && times.empty())) {
        plot_error("@gnuplot: no data to plot [gn11]");
        return false;
    }
    size_t n = values.size();
    // Unequal lengths are not fatal here, unlike in mplot: 5 times with 3 values warn and plot the
    // first 3 points.
    if (dimension == 2 && times.size() != values.size()) {
        CORVALA_WARNING("@gnuplot: data tab of unequal length [gn12]");
        n = std::min(times.size(), values.size());
    }
    if (dimension == 2) {
        p.data << "time ";
        // The first value alone decides the header's shape. A tab gives one quoted title per
        // element, such as "arg[0]" "arg[1]", and a number gives the bare label. Later rows that
        // differ from that shape are refused by the row writer.
        if (const TabValue* first = values[0]->as<TabValue>(); first && first->val) {
            for (size_t k = 0; k < first->val->size(); ++k)
                p.data << " \"" << label << '[' << k << "]\"";
        } else {
            p.data << ' ' << label;
        }
        p.data << '\n';
        for (size_t i = 0; i < n; ++i) {
            if (!times[i].is_numeric()) {
                CORVALA_ERROR("@gnuplot: first arg is not a tab of numeric value (%s) [gn14]",
                              times[i]->kindname());
                return false;
            }
            p.data << times[i]->show() << ' ';
            if (!pr(p, values[i])) return false;
            p.data << '\n';
        }
        // Makes gnuplot take each curve's title from the header line written above, instead of
        // reading that line as a point. It has to come before the plot command to have effect.
        p.script << "set key autotitle columnhead\n";
        p.script << "plot '" << data_file << "' using 1:2 with " << style;
        // Column 1 is the time, so element c of a row sits in column c + 1. Rows of 3 elements
        // give 1:2 from the line above, then 1:3 and 1:4 here. For plain numbers the width is 0
        // and the loop adds nothing. An empty file name makes gnuplot reuse the previous one.
        for (long c = 2; c <= p.width; ++c)
            p.script << " \\\n\t, '' using 1:" << c + 1 << " with " << style;
        p.script << "\nunset output\n";
        return true;
    }
    if (dimension != 1) {
        plot_error("@gnuplot: 3D plot not yet implemented [gn15]");
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        if (!pr(p, values[i])) return false;
        p.data << '\n';
    }
    // Column 0 is gnuplot's own row counter, so a plot without times uses the row index as x.
    // There is no header line here, and the titles are written into the script instead.
    p.script << "plot '" << data_file << "'  using 0:1  title \"" << label
             << (p.width > 0 ? "[0]" : "") << "\"  with " << style;
    // No time column shifts the data, so element c is column c, while its title counts from zero.
    // Rows of 3 elements give columns 1, 2 and 3 titled [0], [1] and [2].
    for (long c = 2; c <= p.width; ++c)
        p.script << " \\\n\t, ''  using 0:" << c << "  title \"" << label << '[' << c - 1
                 << "]\"  with " << style;
    p.script << '\n';
    return true;
}

// A sequence of data sets, each an optional label, an x tab and a y tab.
bool mplot(PlotText& p, const std::string& data_file, const std::string& style,
           const std::vector<Value>& args) {
    // The command is left open with a line continuation, and each data set below adds one more
    // continued line to it.
    p.script << "plot '" << data_file << "'\\\n";
    size_t at = 0;
    int set = 0;
    while (at < args.size()) {
        std::string label;
        const bool labelled = is_text(args[at]);
        if (labelled) {
            label = args[at]->get_ustring();
            if (!safe_script_text(label)) {
                CORVALA_ERROR("@gnuplot: label '%s' refused: it may not hold quotes, "
                              "backslashes, backquotes, semicolons or line ends",
                              label.c_str());
                return false;
            }
            ++at;
        } else {
            p.data << "time_for_arg" << set + 1 << " arg" << set + 1 << '\n';
        }
        // A set takes three arguments with a label and two without, so the positions are worked
        // out again for each set. The positions in the error messages count from zero and include
        // the labels.
        const size_t x = at, y = at + 1;
        if (x >= args.size() || !args[x]->is<TabValue>()) {
            CORVALA_ERROR("@gnuplot: bad argument %d: not a tab (got %s) [gn17]",
                          static_cast<int>(x), x < args.size() ? args[x]->kindname() : "nothing");
            return false;
        }
        if (y >= args.size() || !args[y]->is<TabValue>()) {
            CORVALA_ERROR("@gnuplot: bad argument %d: not a tab (got %s) [gn18]",
                          static_cast<int>(y), y < args.size() ? args[y]->kindname() : "nothing");
            return false;
        }
        const data_tab_t& xs = tab_of(args[x]);
        const data_tab_t& ys = tab_of(args[y]);
        if (xs.empty()) {
            CORVALA_ERROR("@gnuplot: arg %d is an empty tab [gn19]", static_cast<int>(x));
            return false;
        }
        // A difference in length is refused, not trimmed, so the loop below can index both tabs
        // with one counter.
        if (xs.size() != ys.size()) {
            CORVALA_ERROR("@gnuplot: length of arg %d and %d differs (%zu and %zu) [gn20]",
                          static_cast<int>(x), static_cast<int>(y), xs.size(), ys.size());
            return false;
        }
        for (size_t i = 0; i < xs.size(); ++i) {
            if (!xs[i].is_numeric() || !ys[i].is_numeric()) {
                CORVALA_ERROR("@gnuplot: bad argument: non numeric element (arg %d and %d, "
                              "element %d: %s and %s) [gn21]",
                              static_cast<int>(x), static_cast<int>(y), static_cast<int>(i),
                              xs[i]->kindname(), ys[i]->kindname());
                return false;
            }
            p.data << xs[i]->show() << ' ' << ys[i]->show() << '\n';
        }
        // Each row already ends its line, so this leaves two blank lines, which is what gnuplot
        // takes as the boundary between data sets. The index written to the script below counts
        // these blocks from 0.
        p.data << "\n\n";
        p.script << '\t' << (set > 0 ? ", '' " : "") << "index " << set << ' ';
        // An unlabelled set starts with its header line, which gnuplot reads as data
        // unless told that the set's first line names its columns.
        if (labelled)
            p.script << "title \"" << label << '"';
        else
            p.script << "title columnhead(2)";
        p.script << " with " << style << " \\\n";
        at = y + 1;
        ++set;
    }
    // The last set ended with a continuation, so this empty line is what closes the plot command.
    p.script << '\n';
    return true;
}

// The points of a sampled scalar map around its breakpoints.
void sample(const ScalarInterpolatedMap& map, int n, data_tab_t& xs, data_tab_t& ys) {
    const std::vector<double>& b = map.breakpoints;
    xs.reserve(130);
    ys.reserve(130);
    if (b.empty()) return;
    const double x0 = b.front();
    double xl = b.back();
    // A last breakpoint at infinity cannot bound the sampling. Breakpoints 0, 5 and infinity are
    // sampled up to 5, and 0 and infinity up to 10.
    if (std::isinf(xl)) xl = b.size() >= 3 ? b[b.size() - 2] : x0 + 10;
    // A single breakpoint has no extent, so a fixed step of 0.1 avoids a step of zero, which would
    // never end the loop. Otherwise breakpoints 0 and 2 with n = 100 give a step of 0.02, and the
    // loop runs from about -0.1 to 2.1 to show the map beyond both ends.
    const double step = xl == x0 ? 0.1 : (xl - x0) / n;
    size_t cursor = 0;
    const auto emit = [&](double x) {
        xs.push_back(FloatValue(x));
        ys.push_back(FloatValue(map.apply(x)));
    };
    for (double x = x0 - 5 * step; x < xl + 5 * step; x += step) {
        // Breakpoints are merged into the regular grid so that corners are drawn where they are.
        // While the next one is more than half a step ahead, only x is emitted. One more than half
        // a step behind is emitted before x, and one within half a step replaces x. At most one
        // breakpoint is consumed per step, and an infinite one is never reached.
        if (cursor >= b.size() || b[cursor] > x + step / 2) {
            emit(x);
        } else if (x > b[cursor] + step / 2) {
            emit(b[cursor]);
            emit(x);
            ++cursor;
        } else {
            emit(b[cursor]);
            ++cursor;
        }
    }
}

int spawn_gnuplot(const std::string& script, const std::string& path) {
    const char* variable = std::getenv("GNUPLOT");
    // The score's own choice comes first, then the GNUPLOT variable of the process if it is not
    // empty, then plain "gnuplot".
    const std::string program =
        !path.empty() ? path : (variable && *variable ? variable : "gnuplot");
    std::string why;
    int error = 0;
    // Waited for on the plotting thread (never on the instant's): the script and its data
    // stay in place until gnuplot has read them, and freeing the object waits for it.
    if (run_program({program, "-persist", script}, why, &error) >= 0) return 0;
    CORVALA_ERROR("@gnuplot: unable to launch gnuplot (return code %d): %s [gn6]", error,
                  why.c_str());
    CORVALA_ERROR("          command line was %s %s %s", program.c_str(), "-persist",
                  script.c_str());
    return error;
}

bool write_plot_files(const std::string& data_file, const std::string& script_file,
                      const PlotText& p) {
    std::string why;
    int fd = create_new_file(data_file, why);
    if (fd < 0) {
        CORVALA_ERROR("@gnuplot: unable to open temporary file `%s' [gn1]", data_file.c_str());
        return false;
    }
    // The close counts as part of the write, because some write errors only show there. The script
    // is not created unless its data was written and closed.
    bool ok = write_all(fd, p.data.str(), why) && close_file(fd, &why);
    if (!ok) {
        CORVALA_ERROR("@gnuplot: unable to open temporary file `%s' [gn1]", data_file.c_str());
        return false;
    }
    fd = create_new_file(script_file, why);
    if (fd < 0 || !write_all(fd, p.script.str(), why) || !close_file(fd, &why)) {
        CORVALA_ERROR("@gnuplot: unable to open temporary file `%s' [gn2]", script_file.c_str());
        return false;
    }
    return true;
}

} // namespace

namespace {

// The live "@gnuplot" functions of the process, in the order they were made. Objects are
// made and freed on several threads, and a drawing may come from any: under a lock.
std::mutex& gplot_lock() {
    // Allocated once and never freed, like the list below, so that an object destroyed while the
    // process exits still finds a valid lock and list.
    static std::mutex* m = new std::mutex;
    return *m;
}
std::vector<const GnuPlot*>& gplot() {
    static auto* v = new std::vector<const GnuPlot*>;
    return *v;
}

} // namespace

GnuPlot::GnuPlot(ScoreEnvironment* env) : PredefinedFunction(env, "@gnuplot", -1, false) {
    std::lock_guard<std::mutex> hold(gplot_lock());
    gplot().push_back(this);
}

// Taking the lock makes destruction wait for a drawing started through external_draw. The members,
// the folder among them, are still alive at this point, so that drawing can finish with them.
GnuPlot::~GnuPlot() {
    std::lock_guard<std::mutex> hold(gplot_lock());
    auto& v = gplot();
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

bool GnuPlot::external_draw(const ScalarInterpolatedMap& map, const std::string& name, int n) {
    // Held while drawing, so that the chosen function outlives its drawing.
    std::lock_guard<std::mutex> hold(gplot_lock());
    const auto& v = gplot();
    if (v.empty()) return false;
    // The last object made is the fallback; the loop replaces it with the first whose frame gives
    // the path variable an initial value. The lock is held through the whole drawing, gnuplot's
    // run included, so making or freeing another such object waits too.
    const GnuPlot* chosen = v.back();
    for (const GnuPlot* g : v) {
        const ScoreEnvironment* e = g->env;
        if (e && e->frame().is_defined_and_has_init(gnuplotpath)) {
            chosen = g;
            break;
        }
    }
    return chosen->draw(map, name, n);
}

bool draw(const ScalarInterpolatedMap& map, const std::string& name, int n) {
    return GnuPlot::external_draw(map, name, n);
}

bool draw(const SharedPtr<ScalarInterpolatedMap>& map, const std::string& name, int n) {
    return map && GnuPlot::external_draw(*map, name, n);
}

bool draw(ScoreEnvironment* env, const ScalarInterpolatedMap& map, const std::string& name, int n) {
    // Without an environment, any live object will do. With one, only its own function is used,
    // and the registry lock is not taken, so the caller must keep the environment alive during the
    // drawing.
    if (!env) return GnuPlot::external_draw(map, name, n);
    const auto* g = dynamic_cast<const GnuPlot*>(env->get_function("@gnuplot"));
    return g && g->draw(map, name, n);
}

namespace {
// A missing environment, an undefined variable and a value that is not text all give an empty
// string, so callers need just one test to apply their default.
std::string text_variable(const ScoreEnvironment* env, const std::string& name) {
    if (!env) return std::string();
    const Environment& frame = env->frame();
    if (!frame.is_defined_var(name)) return std::string();
    const var_management* vm = const_cast<Environment&>(frame).get_vm(name);
    if (!vm) return std::string();
    const Value& v = vm->current();
    return is_text(v) ? v->get_ustring() : std::string();
}
} // namespace

// A network message can write score variables: the score names the program to run only
// where the object lets it.
std::string GnuPlot::gplot_path() const {
    // An empty answer does not stop the plot: the launcher then falls back to the process
    // environment or the default program name.
    if (!env || !env->score_may_name_plotter) return std::string();
    return text_variable(env, gnuplotpath);
}

std::string GnuPlot::gplot_linestyle() const {
    const std::string style = text_variable(env, "$gnuplot_linestyle");
    return style.empty() ? "linespoints" : style;
}

// Everything that depends on the object or on score variables is read here, on the calling thread.
// The worker gets copies and a share of the folder, so it never needs this object. The result is
// true even if the thread could not start; failures appear only as reports.
Value GnuPlot::apply(_param_t& args) const {
    Job job;
    job.number = ++uid;
    // Deep copies let the score go on changing its tabs while the worker reads the values of this
    // instant.
    for (size_t i = 0; i < args.size(); ++i)
        job.args.push_back(args[i]->deep_copy());
    job.path = gplot_path();
    job.style = gplot_linestyle();
    job.folder = folder_;
    const std::uint64_t context = calling_report_context();
    if (!start_library_writer("@gnuplot", context, [job = std::move(job), context] {
            report_in_context(context, [&] { applythread(job); });
        }))
        CORVALA_ERROR("@gnuplot: unable to start the plotting thread");
    return BoolValue(true);
}

void GnuPlot::applythread(const Job& job) {
    std::string why;
    const std::string folder = job.folder ? job.folder->path(why) : std::string();
    char data_file[4096], script_file[4096];
    std::snprintf(data_file, sizeof data_file, "%s/tmp.corvala.data.%u", folder.c_str(),
                  job.number);
    std::snprintf(script_file, sizeof script_file, "%s/tmp.corvala.gnuplot.%u", folder.c_str(),
                  job.number);
    // With no folder the names above would start at the root directory, so the job ends here,
    // before anything is opened.
    if (folder.empty()) {
        CORVALA_ERROR("@gnuplot: unable to open temporary file `%s' [gn1]", data_file);
        return;
    }
    if (!safe_script_text(job.style)) {
        CORVALA_ERROR("@gnuplot: line style '%s' refused: it may not hold quotes, backslashes, "
                      "backquotes, semicolons or line ends",
                      job.style.c_str());
        return;
    }
    const std::vector<Value>& a = job.args;
    PlotText p;
    bool ok = false;
    std::string label = "arg";
    // Sets the shared label as a side effect and answers whether it is acceptable. The calls below
    // rely on && running it first, so that the plot sees the new label and is skipped when the
    // label is refused.
    const auto labelled = [&](const Value& v) {
        label = v->get_ustring();
        if (safe_script_text(label)) return true;
        CORVALA_ERROR("@gnuplot: label '%s' refused: it may not hold quotes, backslashes, "
                      "backquotes, semicolons or line ends",
                      label.c_str());
        return false;
    };
    const auto nim_plot = [&](const Value& v, bool one_argument) {
        const NimValue* m = v->as<NimValue>();
        // The checks go from the outside in: the map must exist and have a component before its
        // first one can be indexed for breakpoints.
        if (!m->val || m->val->dimension() == 0 || m->val->dimensions()[0].breakpoints.empty()) {
            plot_error("@gnuplot: no data to plot [gn11]");
            return false;
        }
        if (m->val->dimension() > 1) {
            if (one_argument)
                CORVALA_WARNING("Gnuplot vectorial nim (%zu) not yet implemented, plot only first "
                                "component",
                                m->val->dimension());
            else
                CORVALA_WARNING("Gnuplot vectorial nim not yet implemented, plot only first "
                                "component");
        }
        data_tab_t xs, ys;
        // The map becomes two tabs of equal length, x and y, which are then plotted like a (tab,
        // tab) call.
        sample(m->val->dimensions()[0], 100, xs, ys);
        return plot(p, data_file, 2, xs, ys, job.style, label);
    };
    if (a.size() == 1) {
        if (a[0]->is<TabValue>()) {
            ok = plot(p, data_file, 1, {}, tab_of(a[0]), job.style, label);
        } else if (a[0]->is<NimValue>()) {
            label = "nim[0]";
            ok = nim_plot(a[0], true);
        } else {
            CORVALA_ERROR("@gnuplot with one argument: must be a tab, got a %s [gn3]",
                          a[0]->kindname());
        }
    } else if (a.size() == 2) {
        if (is_text(a[0]) && a[1]->is<TabValue>()) {
            ok = labelled(a[0]) && plot(p, data_file, 1, {}, tab_of(a[1]), job.style, label);
        } else if (a[0]->is<TabValue>() && a[1]->is<TabValue>()) {
            ok = plot(p, data_file, 2, tab_of(a[0]), tab_of(a[1]), job.style, label);
        } else if (is_text(a[0]) && a[1]->is<NimValue>()) {
            ok = labelled(a[0]) && nim_plot(a[1], false);
        } else if (a[0]->is<NimValue>() && is_text(a[1])) {
            ok = labelled(a[1]) && nim_plot(a[0], false);
        } else {
            CORVALA_ERROR("@gnuplot with two arguments: must be (string, tab), (string, nim) or "
                          "(tab, tab) [gn4]");
            CORVALA_ERROR("@gnuplot got '%s' and '%s'", a[0]->kindname(), a[1]->kindname());
        }
    } else if (a.size() == 3) {
        if (is_text(a[0]) && a[1]->is<TabValue>() && a[2]->is<TabValue>()) {
            ok = labelled(a[0]) &&
                 plot(p, data_file, 2, tab_of(a[1]), tab_of(a[2]), job.style, label);
        } else {
            CORVALA_ERROR("@gnuplot with 3 arguments: must be (string, tab, tab) [gn4a]");
            CORVALA_ERROR("@gnuplot: got (%s, %s, %s)", a[0]->kindname(), a[1]->kindname(),
                          a[2]->kindname());
        }
    } else {
        // With four or more arguments the list is read as a run of data sets. For example ("a",
        // t1, x1, t2, x2) gives two curves, the first titled a and the second arg2.
        ok = mplot(p, data_file, job.style, a);
    }
    if (ok && write_plot_files(data_file, script_file, p)) spawn_gnuplot(script_file, job.path);
}

bool GnuPlot::draw(const ScalarInterpolatedMap& map, const std::string& name, int n) const {
    // A map with k segments needs k + 1 breakpoints, so 2 segments go with 3. Any other shape is
    // refused before it is sampled.
    if (map.segments.empty() || map.breakpoints.size() != map.segments.size() + 1) {
        CORVALA_ERROR("draw(sim): bad sim (empty or misalignment) %s", name.c_str());
        return false;
    }
    // Takes its number from the same counter as score calls, so that both can write into this
    // object's folder without their file names colliding.
    const unsigned number = ++uid;
    std::string why;
    const std::string folder = folder_->path(why);
    const std::string data_file = folder + "/tmp.corvala.data." + std::to_string(number);
    const std::string script_file = folder + "/tmp.corvala.gnuplot." + std::to_string(number);
    const std::string label = name.empty() ? "arg" : name;
    if (folder.empty() || !safe_script_text(label)) {
        CORVALA_ERROR("@gnuplot: unable to open temporary file `%s' [gn1]", data_file.c_str());
        return false;
    }
    data_tab_t xs, ys;
    sample(map, n, xs, ys);
    PlotText p;
    if (!plot(p, data_file, 2, xs, ys, "linespoints", label)) return false;
    if (!write_plot_files(data_file, script_file, p)) return false;
    // Blocks until the launcher returns, and counts as success only when it reports 0.
    return spawn_gnuplot(script_file, gplot_path()) == 0;
}
