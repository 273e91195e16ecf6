// How long a DOS part takes to show: from the end of its group's loading
// screen (the launcher closing the group's last file) to the first picture
// of the part on the desktop. A one-group production whose program fills
// the screen with green is run ROUNDS times on an Xvfb desktop of its own;
// the desktop is looked at where the part's picture can show (inside the
// launcher's window at the middle, or a window of DOSBox's own in the
// corner) until it is green.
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

    double total = 0;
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
        std::printf("round %d: %.0f ms\n", r + 1, ms);
        total += ms;
        // The part ends with a key, typed into DOSBox's own window where it
        // has one; else a request to end the launcher passes on to it. Either
        // way no DOSBox of this round is left to be seen in the next.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (std::system((xdo + "search --onlyvisible --name '^DOSBox' windowfocus --sync key k > /dev/null 2>&1 || " +
                         xdo + "windowfocus --sync " + window + " key k")
                            .c_str()) != 0)
            std::fprintf(stderr, "dospicture: no key reached the part to end it\n");
        int status = 0;
        for (int k = 0; k < 100 && waitpid(p, &status, WNOHANG) == 0; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (kill(p, SIGTERM) == 0) waitpid(p, nullptr, 0);
    }
    std::printf("dospicture: the DOS part's first picture came %.0f ms after its loading screen (mean of %d)\n",
                total / rounds, rounds);
    XCloseDisplay(d);
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    fs::remove_all(tmp);
    return 0;
}
