/*
 * Starts other programs with posix_spawnp and collects how they end. Three launchers go through
 * `start`, which runs the registered hook and then spawns; they differ in who waits for the child,
 * a thread of its own or the caller, and in how its end is reported. The logged launcher sets up
 * its own file actions, so that output goes to a descriptor the caller gives, and polls against a
 * deadline. The hook and the injected failure are process-wide, each under its own mutex.
 */
#include "Base/ProcessLaunch.h"

#include "Base/FileAccess.h"
#include "Base/ThreadStart.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// Every descriptor we open is close-on-exec; this second guard also keeps from the child
// those a library opened without the flag.
int close_inherited(posix_spawn_file_actions_t& actions) {
    // Closes every descriptor from 3 up in the child, leaving only standard input, output and
    // error.
    return posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
}

struct BeforeStart {
    std::mutex lock; // held while the hook runs: removing it waits for a running call
    std::function<void()> hook;
};

BeforeStart& before_start() {
    static BeforeStart b;
    return b;
}

// `pid` is meaningful only on true. On false, `why` holds the text, and `error`, when given, the
// errno value.
bool start(const std::vector<std::string>& args, pid_t& pid, std::string& why,
           int* error = nullptr) {
    if (args.empty() || args.front().empty()) {
        why = "no program";
        if (error) *error = ENOENT;
        return false;
    }
    {
        // The inner block gives the lock back before the spawn, so the hook has finished by then
        // but the lock is not held during the launch. The mutex is not recursive: a hook must
        // neither start a program through here nor replace itself.
        BeforeStart& b = before_start();
        const std::lock_guard<std::mutex> hold(b.lock);
        if (b.hook) b.hook();
    }
    // The pointers borrow the text of `args`, which must stay unchanged until posix_spawnp
    // returns; the list ends with a null pointer.
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    int failed = posix_spawn_file_actions_init(&actions);
    if (!failed) {
        failed = close_inherited(actions);
        if (!failed) failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
    }
    // The posix_spawn calls return their error number rather than setting errno, so `failed` is
    // what gets translated.
    if (failed) {
        why = system_text(failed);
        if (error) *error = failed;
        return false;
    }
    return true;
}

// An empty `action` means that nothing is injected, since callers ask with a real name.
struct InjectedFailure {
    std::mutex lock;
    std::string action;
    int error = 0;
};

InjectedFailure& injected() {
    static InjectedFailure f;
    return f;
}

int injected_failure(const char* action) {
    InjectedFailure& f = injected();
    const std::lock_guard<std::mutex> hold(f.lock);
    return f.action == action ? f.error : 0;
}

// Folds both endings into one number, as a shell does: exit code 3 gives 3, death by SIGKILL (9)
// gives 137. A wait interrupted by a signal is taken up again.
int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

void set_before_program_start(std::function<void()> hook) {
    BeforeStart& b = before_start();
    const std::lock_guard<std::mutex> hold(b.lock);
    b.hook = std::move(hook);
}

// True means only that the program started; how it ends is not reported. The waiting thread takes
// `pid` by value because it outlives this call.
bool spawn_detached(const std::vector<std::string>& args, std::string& why, int* error) {
    pid_t pid = 0;
    if (!start(args, pid, why, error)) return false;
    // A viewer may run for long; a thread of its own waits for it so it leaves no zombie.
    if (!start_detached_thread("editor wait", std::size_t{8} << 20, [pid] { wait_for(pid); })) {
        int status = 0;
        waitpid(pid, &status, WNOHANG);
    }
    return true;
}

// A program that ran and failed returns its nonzero code with `why` untouched.
int run_program(const std::vector<std::string>& args, std::string& why, int* error) {
    pid_t pid = 0;
    if (!start(args, pid, why, error)) return -1;
    const int status = wait_for(pid);
    if (status < 0) why = system_text(errno);
    return status;
}

// Returns the raw wait status, not the exit code: on Linux `exit 3` comes back as 768, so callers
// need WIFEXITED and WEXITSTATUS.
int run_shell_command(const std::string& line, std::string& why) {
    pid_t pid = 0;
    if (!start({"/bin/sh", "-c", line}, pid, why)) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) {
            why = system_text(errno);
            return -1;
        }
    return status;
}

bool program_in_path(const std::string& name) {
    if (name.empty()) return false;
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t from = 0;
    for (;;) {
        const size_t colon = dirs.find(':', from);
        std::string dir =
            dirs.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
        // An empty PATH entry stands for the current directory: "/bin::/opt" is tried as /bin,
        // then ".", then /opt.
        if (dir.empty()) dir = ".";
        if (::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
        if (colon == std::string::npos) return false;
        from = colon + 1;
    }
}

// The failure stays in force for later logged runs until another call replaces it; an empty
// `action` clears it.
void fail_spawn_file_action(const std::string& action, int error) {
    InjectedFailure& f = injected();
    const std::lock_guard<std::mutex> hold(f.lock);
    f.action = action;
    f.error = action.empty() ? 0 : error;
}

ProgramEnd run_program_logged(const std::vector<std::string>& args, int out_fd,
                              double timeout_seconds) {
    ProgramEnd end;
    if (args.empty() || args.front().empty()) {
        end.why = "no program";
        return end;
    }
    static const char* const init_action = "posix_spawn_file_actions_init";
    static const char* const dup_action = "posix_spawn_file_actions_adddup2";
    posix_spawn_file_actions_t actions;
    int e = injected_failure(init_action);
    if (!e) e = posix_spawn_file_actions_init(&actions);
    if (e) {
        end.why = system_text(e);
        end.file_action = init_action;
        return end;
    }
    e = injected_failure(dup_action);
    if (!e) e = posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    if (!e) e = posix_spawn_file_actions_adddup2(&actions, out_fd, STDERR_FILENO);
    // File actions run in the order added, so closing comes after both copies; put first, it would
    // close an `out_fd` above 2 before it was copied.
    if (!e) e = close_inherited(actions);
    if (e) {
        posix_spawn_file_actions_destroy(&actions);
        end.why = system_text(e);
        end.file_action = dup_action;
        return end;
    }
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    e = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (e) {
        end.why = system_text(e);
        end.error = e;
        return end;
    }
    end.started = true;
    // Polled rather than blocked on: a compiler that hangs must not hang its caller.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    int status = 0;
    for (;;) {
        // Zero means the child still runs. Polling comes before the deadline test, so even a
        // timeout of zero sees a child that has already ended.
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) {
            end.why = system_text(errno);
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return end;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            end.timed_out = true;
            // The wait after the kill reaps the child and fills `status`, so a timed-out run
            // normally also reports signal 9. A child that ended just before the kill keeps its
            // own ending beside `timed_out`.
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // An `exit_status` of 0 means success only when `exited` is set, since a killed program leaves
    // 0 there too.
    end.exited = WIFEXITED(status);
    end.exit_status = end.exited ? WEXITSTATUS(status) : 0;
    end.signaled = WIFSIGNALED(status);
    end.signal = end.signaled ? WTERMSIG(status) : 0;
    return end;
}
