// Starts a program and times it from exec to its first window mapped on the
// X screen, and to the first drawing into a window of its own; then, on
// request, what it and its helpers cost while it waits.
//
//   map_watch [--settle SECONDS] PROGRAM [ARG...]
//
// Watches the root window for a child being mapped (the window manager's
// frame, or the window itself), which on a private X server is the
// program's. Prints "mapped_ms: N". Then, with the DAMAGE extension, waits
// for the first drawing into a window that the program made and marked with
// its process id (_NET_WM_PID), up to 5 s, and prints "painted_ms: N" (none
// when it did not come). With --settle, waits that long with the
// window up, then prints the proportional set size of the program and every
// process it started ("pss_total_kb: N", and one line per process), and
// whether any of them maps GStreamer ("gstreamer_mapped: 0|1"). Ends the
// program with SIGTERM (SIGKILL if it lingers) before it exits.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

pid_t parentOf(pid_t pid) {
    const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    return parent;
}

// root and every process below it.
std::set<pid_t> tree(pid_t root) {
    std::set<pid_t> found{root};
    bool grew = true;
    while (grew) {
        grew = false;
        DIR* proc = ::opendir("/proc");
        if (proc == nullptr) {
            break;
        }
        while (dirent* entry = ::readdir(proc)) {
            const pid_t pid = std::atoi(entry->d_name);
            if (pid > 0 && found.count(pid) == 0 && found.count(parentOf(pid)) != 0) {
                found.insert(pid);
                grew = true;
            }
        }
        ::closedir(proc);
    }
    return found;
}

// A field of /proc/PID/smaps_rollup in kB; -1 when there is none.
long rollupKb(pid_t pid, const std::string& field) {
    std::istringstream rollup(readText("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    std::string line;
    while (std::getline(rollup, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::atol(line.c_str() + field.size() + 1);
        }
    }
    return -1;
}

std::string nameOf(pid_t pid) {
    std::string name = readText("/proc/" + std::to_string(pid) + "/comm");
    while (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    return name;
}

// The process id a window is marked with; 0 when it has none.
long pidOf(Display* display, Window window) {
    const Atom netWmPid = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long pid = 0;
    if (XGetWindowProperty(display, window, netWmPid, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
        if (type == XA_CARDINAL && format == 32 && count == 1) {
            pid = *reinterpret_cast<long*>(data);
        }
        XFree(data);
    }
    return pid;
}

// Damage is asked for on every window made on the screen as soon as it is
// seen, before anything can be drawn into it.
struct Drawings {
    int damageEvent = -1;

    void watch(Display* display, const XEvent& event) const {
        if (damageEvent >= 0 && event.type == CreateNotify &&
            !event.xcreatewindow.override_redirect) {
            XDamageCreate(display, event.xcreatewindow.window, XDamageReportNonEmpty);
            XFlush(display);
        }
    }

    // True for a drawing into a window that pid marked as its own.
    bool paintedBy(Display* display, const XEvent& event, pid_t pid) const {
        if (damageEvent < 0 || event.type != damageEvent + XDamageNotify) {
            return false;
        }
        const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
        return pidOf(display, damage.drawable) == pid;
    }
};

void end(pid_t child) {
    ::kill(child, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(child, nullptr, WNOHANG) == child) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

} // namespace

int main(int argc, char** argv) {
    int first = 1;
    double settle = -1;
    if (argc > 2 && std::strcmp(argv[1], "--settle") == 0) {
        settle = std::atof(argv[2]);
        first = 3;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: %s [--settle SECONDS] PROGRAM [ARG...]\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "map_watch: no X display\n");
        return 1;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    Drawings drawings;
    int damageError = 0;
    if (!XDamageQueryExtension(display, &drawings.damageEvent, &damageError)) {
        drawings.damageEvent = -1;
    }
    XSync(display, False);

    const Clock::time_point started = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::execvp(argv[first], argv + first);
        _exit(127);
    }
    if (child < 0) {
        return 1;
    }
    const Clock::time_point deadline = started + std::chrono::seconds(20);
    bool mapped = false;
    bool painted = false;
    bool exited = false;
    double mappedMs = 0;
    double paintedMs = 0;
    const auto since = [&started] {
        return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    };
    // Reads the display's events until done() or the time is up, or the
    // program has exited.
    const auto watchUntil = [&](Clock::time_point until, const std::function<bool()>& done) {
        while (!done() && Clock::now() < until) {
            while (!done() && XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                drawings.watch(display, event);
                if (!mapped && event.type == MapNotify) {
                    mapped = true;
                    mappedMs = since();
                } else if (!painted && drawings.paintedBy(display, event, child)) {
                    painted = true;
                    paintedMs = since();
                }
            }
            if (done()) {
                return;
            }
            if (::waitpid(child, nullptr, WNOHANG) == child) {
                exited = true;
                return;
            }
            pollfd x{ConnectionNumber(display), POLLIN, 0};
            ::poll(&x, 1, 50);
        }
    };
    watchUntil(deadline, [&mapped] { return mapped; });
    if (!mapped) {
        if (exited) {
            std::fprintf(stderr, "map_watch: %s exited before mapping a window\n", argv[first]);
        } else {
            std::fprintf(stderr, "map_watch: no window mapped within 20 s\n");
            end(child);
        }
        return 1;
    }
    std::printf("mapped_ms: %.1f\n", mappedMs);
    if (drawings.damageEvent >= 0) {
        watchUntil(Clock::now() + std::chrono::seconds(5), [&painted] { return painted; });
    }
    if (painted) {
        std::printf("painted_ms: %.1f\n", paintedMs);
    }
    if (settle >= 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(settle));
        long total = 0;
        bool gstreamer = false;
        for (pid_t pid : tree(child)) {
            const long kb = rollupKb(pid, "Pss");
            if (kb < 0) {
                continue;
            }
            total += kb;
            // The proportional share falls as other programs map the same
            // libraries; what is private to the process does not.
            std::printf("  %s (%d): %ld kB proportional, %ld kB private, %ld kB resident\n",
                        nameOf(pid).c_str(), int(pid), kb,
                        rollupKb(pid, "Private_Clean") + rollupKb(pid, "Private_Dirty"),
                        rollupKb(pid, "Rss"));
            if (readText("/proc/" + std::to_string(pid) + "/maps").find("libgstreamer") !=
                std::string::npos) {
                gstreamer = true;
            }
        }
        std::printf("pss_total_kb: %ld\n", total);
        std::printf("gstreamer_mapped: %d\n", gstreamer ? 1 : 0);
    }
    std::fflush(stdout);
    if (!exited) {
        end(child);
    }
    XCloseDisplay(display);
    return 0;
}
