// Start-up time and memory of the program against a bare Qt Widgets window showing one label.
//
//   bench_startup [--runs N] [--bind ADDRESS] [--program PATH] [--display :N]
//
// Starts an X server of its own (Xvfb, on the first free display, or on :N) and runs the program
// and the yardstick in turns, N times each (default 15) after one warm-up run each. The yardstick
// (bare_window) is the least a Qt Widgets program does to show a window of the main window's
// size with one line of text; the text makes it pay for fontconfig and Qt's font database
// before it maps, as any window with text does.
//
// A run's time goes from just before the process is spawned to the moment the X server reports
// the first map of a top-level window that the process owns (a MapNotify seen on the root
// window, whose _NET_WM_PID is the process's). Its CPU time is that of all its threads at that
// moment (steadier than the time on a busy machine). Its idle memory is the process's resident
// size (VmRSS) once it has gone quiet after the map: less than IdleCpuMs of CPU time in the
// last IdleWindowMs, so that what it does after its first frame is counted too. The program
// listens on ADDRESS (default 127.0.0.200), which no test uses. All run in a fresh working, data
// and temporary folder, so nothing of the user's is read or left behind. PATH replaces the
// program built beside this benchmark, to set another build against the same yardstick. The
// folders go under TMPDIR (or /tmp when it is not set).
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int StartTimeoutMs = 20000;
// Quiet: less than IdleCpuMs of CPU time within the last IdleWindowMs, looked at every
// IdlePollMs; a program that never goes quiet is measured after IdleTimeoutMs.
constexpr double IdleCpuMs = 2;
constexpr int IdlePollMs = 50;
constexpr int IdleWindowMs = 300;
constexpr int IdleTimeoutMs = 5000;

// Thrown, so that the X server and the folder are cleaned up on the way out.
[[noreturn]] void die(const std::string& message) {
    throw std::runtime_error(message);
}

int pidfdOpen(pid_t pid) {
    return int(syscall(SYS_pidfd_open, pid, 0));
}

int remainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(std::max<long long>(left, 0));
}

// Spawns argv with extra environment entries, in a working folder, output to a log file.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
            const fs::path& workDir, const fs::path& log) {
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        const bool replaced = std::any_of(extraEnv.begin(), extraEnv.end(), [&](auto& x) {
            return x.compare(0, key.size() + 1, key + '=') == 0;
        });
        if (!replaced)
            envStrings.push_back(entry);
    }
    envStrings.insert(envStrings.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (auto& s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings = args;
    std::vector<char*> argv;
    for (auto& s : argStrings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        die("cannot start " + args[0] + ": " + std::strerror(rc));
    return pid;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The resident size in KiB, from /proc.
long rssKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// The CPU time of the process's running threads so far, in milliseconds, from the scheduler's
// own nanosecond count of each.
double cpuMs(pid_t pid) {
    double ns = 0;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
        ns += std::strtod(readFile(task.path() / "schedstat").c_str(), nullptr);
    return ns / 1e6;
}

// Waits until the process has gone quiet, then reads its resident size.
double idleRssMiB(pid_t pid) {
    std::deque<double> recent{cpuMs(pid)};
    const size_t window = IdleWindowMs / IdlePollMs;
    for (int waited = 0; waited < IdleTimeoutMs; waited += IdlePollMs) {
        usleep(IdlePollMs * 1000);
        recent.push_back(cpuMs(pid));
        if (recent.size() > window + 1)
            recent.pop_front();
        if (recent.size() == window + 1 && recent.back() - recent.front() < IdleCpuMs)
            break;
    }
    return double(rssKiB(pid)) / 1024.0;
}

class XServer {
public:
    // On `display` (":N"), or on the first free one when it is empty.
    XServer(const fs::path& folder, const std::string& display) : log_(folder / "xvfb.log") {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            die("pipe failed");
        // Xvfb writes the display it took to this descriptor; it must survive the exec.
        const int writeFd = fcntl(fds[1], F_DUPFD, 10);
        close(fds[1]);
        std::vector<std::string> args = {"Xvfb",      "-displayfd", std::to_string(writeFd),
                                         "-screen",   "0",          "1280x1024x24",
                                         "-nolisten", "tcp"};
        if (!display.empty())
            args.insert(args.begin() + 1, display);
        pid_ = spawn(args, {}, folder, log_);
        close(writeFd);
        try {
            display_ = ":" + readDisplay(fds[0]);
        } catch (...) {
            close(fds[0]);
            stop();
            throw;
        }
        close(fds[0]);
    }
    ~XServer() { stop(); }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const std::string& display() const { return display_; }

private:
    std::string readDisplay(int fd) {
        std::string number;
        const auto deadline = Clock::now() + std::chrono::milliseconds(StartTimeoutMs);
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            char c = 0;
            if (poll(&p, 1, remainingMs(deadline)) <= 0 || read(fd, &c, 1) != 1)
                die("Xvfb did not start; its log:\n" + readFile(log_));
            if (c == '\n')
                return number;
            number += c;
        }
    }

    void stop() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }

    fs::path log_;
    pid_t pid_ = 0;
    std::string display_;
};

struct Sample {
    double ms = 0;
    double cpuMs = 0;
    double idleRssMiB = 0;
};

class MapWatcher {
public:
    explicit MapWatcher(const std::string& display) {
        conn_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(conn_))
            die("cannot connect to " + display);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        if (xcb_generic_error_t* e = xcb_request_check(
                conn_,
                xcb_change_window_attributes_checked(conn_, root_, XCB_CW_EVENT_MASK, &mask)))
            die("cannot watch the root window (" + std::to_string(e->error_code) + ")");
        const char name[] = "_NET_WM_PID";
        auto* reply =
            xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, sizeof name - 1, name), nullptr);
        if (!reply)
            die("cannot intern _NET_WM_PID");
        pidAtom_ = reply->atom;
        free(reply);
    }
    ~MapWatcher() { xcb_disconnect(conn_); }
    MapWatcher(const MapWatcher&) = delete;
    MapWatcher& operator=(const MapWatcher&) = delete;

    // Runs one program until its first top-level window maps and it has gone quiet after, then
    // kills it and waits until the server has destroyed that window, so the next run starts on
    // an empty screen.
    Sample run(const std::vector<std::string>& args, const std::vector<std::string>& env,
               const fs::path& workDir, const fs::path& log) {
        drain();
        const Clock::time_point start = Clock::now();
        const pid_t pid = spawn(args, env, workDir, log);
        const int exited = pidfdOpen(pid);
        if (exited < 0)
            die("pidfd_open failed");
        const auto deadline = start + std::chrono::milliseconds(StartTimeoutMs);
        auto fail = [&](const std::string& why) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            close(exited);
            die(args[0] + " " + why + "; its log:\n" + readFile(log));
        };
        xcb_window_t window = XCB_NONE;
        Clock::time_point mapped;
        while (window == XCB_NONE) {
            xcb_generic_event_t* event = xcb_poll_for_event(conn_);
            if (!event) {
                if (xcb_connection_has_error(conn_))
                    fail("ran when the X server went away");
                pollfd p[2] = {{xcb_get_file_descriptor(conn_), POLLIN, 0}, {exited, POLLIN, 0}};
                if (poll(p, 2, remainingMs(deadline)) == 0)
                    fail("did not map a window in time");
                if (p[1].revents & POLLIN)
                    fail("exited before mapping a window");
                continue;
            }
            const auto now = Clock::now();
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                if (!map->override_redirect && windowPid(map->window) == pid) {
                    window = map->window;
                    mapped = now;
                }
            }
            free(event);
        }
        Sample s;
        s.ms = std::chrono::duration<double, std::milli>(mapped - start).count();
        s.cpuMs = cpuMs(pid);
        s.idleRssMiB = idleRssMiB(pid);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(exited);
        waitDestroyed(window);
        return s;
    }

private:
    std::optional<pid_t> windowPid(xcb_window_t w) {
        auto* reply = xcb_get_property_reply(
            conn_, xcb_get_property(conn_, 0, w, pidAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        std::optional<pid_t> pid;
        if (reply && xcb_get_property_value_length(reply) == 4)
            pid = pid_t(*static_cast<uint32_t*>(xcb_get_property_value(reply)));
        free(reply);
        return pid;
    }

    void waitDestroyed(xcb_window_t w) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(StartTimeoutMs);
        for (;;) {
            xcb_generic_event_t* event = xcb_poll_for_event(conn_);
            if (!event) {
                pollfd p{xcb_get_file_descriptor(conn_), POLLIN, 0};
                if (poll(&p, 1, remainingMs(deadline)) == 0)
                    die("a killed program's window stayed");
                continue;
            }
            const bool gone = (event->response_type & 0x7f) == XCB_DESTROY_NOTIFY &&
                              reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window == w;
            free(event);
            if (gone)
                return;
        }
    }

    void drain() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(conn_))
            free(event);
    }

    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
    xcb_atom_t pidAtom_ = XCB_NONE;
};

struct Summary {
    double min, median, max;
};

Summary summarise(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {v.front(), median, v.back()};
}

double medianOf(const std::vector<Sample>& samples, double Sample::*field) {
    std::vector<double> v;
    for (const Sample& s : samples)
        v.push_back(s.*field);
    return summarise(v).median;
}

struct Measure {
    const char* name;
    const char* unit;
    double Sample::*field;
};

// Time to the map, CPU time to the map (steadier than the time on a busy machine), idle memory.
constexpr Measure Measures[] = {{"map", "ms", &Sample::ms},
                                {"cpu", "ms", &Sample::cpuMs},
                                {"idle RSS", "MiB", &Sample::idleRssMiB}};

void printRows(const char* name, const std::vector<Sample>& samples) {
    for (const Measure& m : Measures) {
        std::vector<double> v;
        for (const Sample& s : samples)
            v.push_back(s.*m.field);
        const Summary t = summarise(v);
        std::printf("%-12s %-9s %7.1f %7.1f %7.1f %s\n", name, m.name, t.min, t.median, t.max,
                    m.unit);
        name = "";
    }
}

} // namespace

int main(int argc, char** argv) {
    int runs = 15;
    std::string bind = "127.0.0.200";
    std::string program = TOLCHAT_PROGRAM;
    std::string display;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else if (arg == "--bind" && i + 1 < argc) {
            bind = argv[++i];
        } else if (arg == "--program" && i + 1 < argc) {
            // The runs start in a folder of their own.
            program = fs::absolute(argv[++i]).string();
        } else if (arg == "--display" && i + 1 < argc) {
            display = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: bench_startup [--runs N] [--bind ADDRESS] [--program PATH] "
                         "[--display :N]\n");
            return 2;
        }
    }
    if (runs < 1)
        die("--runs needs a positive number");

    // Under TMPDIR when it is set, as every temporary file of ours.
    std::string pattern = (fs::temp_directory_path() / "bench-startup-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        die("cannot make a temporary folder");
    const fs::path folder = pattern;
    const fs::path work = folder / "work";
    for (const char* sub : {"work", "data", "tmp", "run"})
        fs::create_directory(folder / sub);
    // The runtime folder holds the socket a later start would ask; a killed run leaves it.
    fs::permissions(folder / "run", fs::perms::owner_all, fs::perm_options::replace);

    int status = 0;
    try {
        XServer server(folder, display);
        MapWatcher watcher(server.display());
        const std::vector<std::string> env = {"DISPLAY=" + server.display(), "QT_QPA_PLATFORM=xcb",
                                              "XDG_DATA_HOME=" + (folder / "data").string(),
                                              "TMPDIR=" + (folder / "tmp").string(),
                                              "XDG_RUNTIME_DIR=" + (folder / "run").string()};
        struct Contender {
            const char* name;
            std::vector<std::string> args;
            fs::path log;
            std::vector<Sample> samples;
        };
        std::vector<Contender> contenders = {
            {"tolchat", {program, "--bind", bind}, folder / "tolchat.log", {}},
            {"bare window", {BARE_WINDOW_PROGRAM}, folder / "bare.log", {}}};
        std::printf("display %s, %d runs each after one warm-up, turns rotating\n",
                    server.display().c_str(), runs);

        for (Contender& c : contenders)
            watcher.run(c.args, env, work, c.log);
        const size_t n = contenders.size();
        for (int i = 0; i < runs; ++i) {
            // Rotate who goes first, so none always follows the same one's exit.
            for (size_t k = 0; k < n; ++k) {
                Contender& c = contenders[(size_t(i) + k) % n];
                c.samples.push_back(watcher.run(c.args, env, work, c.log));
            }
            std::printf("run %2d:", i + 1);
            for (const Contender& c : contenders) {
                const Sample& s = c.samples.back();
                std::printf("  %s %.1f ms (cpu %.1f) %.1f MiB", c.name, s.ms, s.cpuMs,
                            s.idleRssMiB);
            }
            std::printf("\n");
        }
        std::printf("%-22s %7s %7s %7s\n", "", "min", "median", "max");
        for (const Contender& c : contenders)
            printRows(c.name, c.samples);
        const auto& ours = contenders[0].samples;
        const auto& bare = contenders[1].samples;
        const double mapRatio = medianOf(ours, &Sample::ms) / medianOf(bare, &Sample::ms);
        const double cpuRatio = medianOf(ours, &Sample::cpuMs) / medianOf(bare, &Sample::cpuMs);
        const double rssMore =
            medianOf(ours, &Sample::idleRssMiB) - medianOf(bare, &Sample::idleRssMiB);
        std::printf("tolchat to the bare window with one label, medians: map %.2f (aim 1.10 or "
                    "less), cpu %.2f, idle RSS %+.1f MiB (aim 10 or less)\n",
                    mapRatio, cpuRatio, rssMore);
        std::fflush(stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_startup: %s\n", e.what());
        status = 1;
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return status;
}
