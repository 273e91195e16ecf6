// How long a DOS part takes to show: from the end of its group's loading
// screen (the launcher closing the group's last file) to the first picture
// of the part on the desktop. A one-group production whose program fills
// the screen with green is run ROUNDS times on an Xvfb desktop of its own;
// the desktop is looked at where the part's picture can show (inside the
// launcher's window at the middle, or a window of DOSBox's own in the
// corner) until it is green. Then the launcher's own CPU while the part
// plays (its user and system time over two seconds), and the delay from a
// key typed to the picture changing (the part ends on a key, and its green
// goes).
//   dospicture PEBBLEPACK LAUNCHER FILLER_EXE [ROUNDS]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using clk = std::chrono::steady_clock;

namespace {

void spit(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

bool green(Display* d, int x, int y) {
    XImage* i = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!i) return false;
    unsigned long c = XGetPixel(i, 0, 0) & 0xFFFFFF;
    XDestroyImage(i);
    return (c & 0xFF00FF) == 0 && (c >> 8) >= 0xA0;
}

// The process's user and system time, in clock ticks.
long long cputicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = stat.rfind(')');
    if (at == std::string::npos) return 0;
    std::istringstream rest(stat.substr(at + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int k = 3; k <= 15 && rest >> field; ++k) {
        if (k == 14) utime = std::atoll(field.c_str());
        if (k == 15) stime = std::atoll(field.c_str());
    }
    return utime + stime;
}

// The share of one core pid took over span, in per cent.
double cpushare(pid_t pid, std::chrono::milliseconds span) {
    const long long before = cputicks(pid);
    const auto from = clk::now();
    std::this_thread::sleep_for(span);
    const long long after = cputicks(pid);
    const double seconds = std::chrono::duration<double>(clk::now() - from).count();
    return 100.0 * static_cast<double>(after - before) / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
}

pid_t start(const std::string& dir, const char* exe, const std::string& display) {
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0), dup2(null, 1), dup2(null, 2);
        setenv("DISPLAY", display.c_str(), 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unsetenv("COMSPEC");
        execl(exe, exe, static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: dospicture PEBBLEPACK LAUNCHER FILLER_EXE [ROUNDS]\n");
        return 2;
    }
    int rounds = argc > 4 ? std::atoi(argv[4]) : 5;
    char tmpl[] = "/tmp/pebble-dospicture-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    fs::path tmp = tmpl, src = tmp / "src";
    fs::create_directories(src);
    // Padded past the sizes the table keeps for its marks.
    std::ifstream filler(argv[3], std::ios::binary);
    std::string program((std::istreambuf_iterator<char>(filler)), std::istreambuf_iterator<char>());
    program.resize(std::max<size_t>(program.size(), 512), '\0');
    spit(src / "part1.exe", program);
    spit(src / "data", std::string(500, '\0'));
    spit(src / "vga256.bgi", std::string(300, '\0'));
    spit(src / "manifest", "part1.exe data vga256.bgi\n");
    std::string pack = std::string(argv[1]) + " " + (src / "manifest").string() + " -o " + (tmp / "dist.exe").string() +
                       " --launcher " + argv[2] + " > /dev/null";
    if (std::system(pack.c_str()) != 0) return 1;

    const std::string display = ":" + std::to_string(400 + getpid() % 200);
    pid_t xvfb = fork();
    if (xvfb == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1), dup2(null, 2);
        execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1600x1200x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    Display* d = nullptr;
    for (int k = 0; k < 100 && !(d = XOpenDisplay(display.c_str())); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!d) return 1;
    const std::string xdo = "DISPLAY=" + display + " xdotool ";

    double total = 0, cpu_total = 0, key_total = 0;
    for (int r = 0; r < rounds; ++r) {
        fs::path run = tmp / ("run" + std::to_string(r));
        fs::create_directories(run);
        fs::copy_file(tmp / "dist.exe", run / "er-rondo.exe");
        fs::permissions(run / "er-rondo.exe", fs::perms::owner_all);
        int in = inotify_init1(IN_NONBLOCK);
        inotify_add_watch(in, run.c_str(), IN_CLOSE_WRITE);
        pid_t p = start(run, (run / "er-rondo.exe").c_str(), display);
        std::string window;
        if (FILE* f = popen((xdo + "search --sync --onlyvisible --pid " + std::to_string(p)).c_str(), "r")) {
            char line[64] = {};
            if (fgets(line, sizeof line, f)) window = std::to_string(std::strtoul(line, nullptr, 10));
            pclose(f);
        }
        if (window.empty()) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (std::system((xdo + "windowfocus --sync " + window + " key 1").c_str()) != 0) return 1;
        clk::time_point end_of_loading{}, picture{};
        auto until = clk::now() + std::chrono::seconds(20);
        while (clk::now() < until && picture == clk::time_point{}) {
            alignas(inotify_event) char buf[4096];
            for (ssize_t n; (n = read(in, buf, sizeof buf)) > 0;)
                for (char* q = buf; q < buf + n;) {
                    auto* e = reinterpret_cast<inotify_event*>(q);
                    if (e->len && std::string(e->name) == "vga256.bgi") end_of_loading = clk::now();
                    q += sizeof *e + e->len;
                }
            if (end_of_loading != clk::time_point{} && (green(d, 800, 600) || green(d, 320, 240) || green(d, 640, 480)))
                picture = clk::now();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        close(in);
        if (picture == clk::time_point{}) {
            std::fprintf(stderr, "dospicture: round %d showed no picture\n", r + 1);
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
            return 1;
        }
        double ms = std::chrono::duration<double, std::milli>(picture - end_of_loading).count();
        total += ms;
        const double cpu = cpushare(p, std::chrono::seconds(2));
        cpu_total += cpu;
        // The part ends with a key, typed into DOSBox's own window where it
        // has one; else into the launcher's. Either way no DOSBox of this
        // round is left to be seen in the next.
        std::string target = "$(" + xdo + "search --onlyvisible --name '^DOSBox' | head -1)";
        if (std::system((xdo + "search --onlyvisible --name '^DOSBox' > /dev/null 2>&1").c_str()) != 0) target = window;
        if (std::system((xdo + "windowfocus --sync " + target).c_str()) != 0)
            std::fprintf(stderr, "dospicture: no window to type to\n");
        auto typed = clk::now();
        if (std::system((xdo + "key k").c_str()) != 0) std::fprintf(stderr, "dospicture: no key typed\n");
        clk::time_point changed{};
        for (auto stop = clk::now() + std::chrono::seconds(5); clk::now() < stop && changed == clk::time_point{};)
            if (!(green(d, 800, 600) || green(d, 320, 240) || green(d, 640, 480))) changed = clk::now();
        const double key_ms = std::chrono::duration<double, std::milli>(changed - typed).count();
        key_total += key_ms;
        std::printf("round %d: first picture %.0f ms, launcher CPU %.1f%%, key to picture %.0f ms\n", r + 1, ms, cpu,
                    key_ms);
        int status = 0;
        for (int k = 0; k < 100 && waitpid(p, &status, WNOHANG) == 0; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (kill(p, SIGTERM) == 0) waitpid(p, nullptr, 0);
    }
    std::printf("dospicture: the DOS part's first picture came %.0f ms after its loading screen; the launcher took "
                "%.1f%% of a core while it played; a key changed its picture %.0f ms after it was typed (means of %d)\n",
                total / rounds, cpu_total / rounds, key_total / rounds, rounds);
    XCloseDisplay(d);
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    fs::remove_all(tmp);
    return 0;
}
