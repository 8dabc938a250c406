// Starts a program RUNS times under the X server in $DISPLAY and prints, as one JSON line, the
// median time from fork to the mapping of its first top-level window, the median time from fork
// until that window shows what the program drew in it, and the median resident memory once the
// program has gone idle. Without a window manager a top-level window is a child of the root
// window, so the root's MapNotify is the moment of the map; a window has no background of its
// own until the program paints it, so its first drawing is when a pixel inside it first differs
// from the root's background.
// Usage: time_to_map RUNS [--remove FILE] -- PROGRAM [ARGS...]
// --remove FILE deletes FILE before every run (a first start each time).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

using Clock = std::chrono::steady_clock;

long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// Waits until the child's CPU time stops growing, so that memory is measured at rest.
void waitIdle(pid_t pid) {
    auto ticks = [pid] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string s((std::istreambuf_iterator<char>(stat)), {});
        std::size_t at = s.rfind(')');
        long utime = 0, stime = 0;
        std::sscanf(s.c_str() + at + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime,
                    &stime);
        return utime + stime;
    };
    long before = -1;
    for (int i = 0; i < 50; ++i) {
        long now = ticks();
        if (now == before)
            return;
        before = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

struct Run {
    double ms;
    double paintMs;
    long kib;
};

// The pixel at x, y of `window` as the server shows it; 0 when it cannot be read.
std::uint32_t pixelAt(xcb_connection_t* c, xcb_drawable_t window, int x, int y) {
    auto cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<std::int16_t>(x),
                                static_cast<std::int16_t>(y), 1, 1, ~0u);
    xcb_get_image_reply_t* reply = xcb_get_image_reply(c, cookie, nullptr);
    std::uint32_t pixel = 0;
    if (reply != nullptr && xcb_get_image_data_length(reply) >= 4)
        std::memcpy(&pixel, xcb_get_image_data(reply), 4);
    std::free(reply);
    return pixel;
}

// The first top-level window mapped; none when the program ends first or after 20 s.
xcb_window_t waitForMap(xcb_connection_t* c, pid_t pid, Clock::time_point start) {
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    while (Clock::now() - start < std::chrono::seconds(20)) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            auto* map = reinterpret_cast<xcb_map_notify_event_t*>(e);
            xcb_window_t mapped = (e->response_type & 0x7f) == XCB_MAP_NOTIFY && !map->override_redirect
                                      ? map->window
                                      : xcb_window_t{XCB_NONE};
            std::free(e);
            if (mapped != XCB_NONE)
                return mapped;
        }
        if (xcb_connection_has_error(c) || waitpid(pid, nullptr, WNOHANG) == pid)
            return XCB_NONE;
        poll(&fd, 1, 10);
    }
    return XCB_NONE;
}

// Reads a pixel near the window's top-left corner every quarter millisecond until it is no
// longer the root's `background`; false after 5 s.
bool waitForPaint(xcb_connection_t* c, xcb_window_t window, std::uint32_t background) {
    auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(5)) {
        if (pixelAt(c, window, 2, 2) != background)
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    return false;
}

Run runOnce(xcb_connection_t* c, std::uint32_t background, char** argv) {
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[0], argv);
        _exit(127);
    }
    xcb_window_t window = waitForMap(c, pid, start);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    bool painted = window != XCB_NONE && waitForPaint(c, window, background);
    double paintMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!painted) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return {-1, -1, -1};
    }
    waitIdle(pid);
    long kib = residentKiB(pid);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return {ms, paintMs, kib};
}

template <typename T> T median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: time_to_map RUNS [--remove FILE] -- PROGRAM [ARGS...]\n");
        return 2;
    }
    int runs = std::atoi(argv[1]);
    const char* remove = nullptr;
    int at = 2;
    if (std::strcmp(argv[at], "--remove") == 0) {
        remove = argv[at + 1];
        at += 2;
    }
    if (std::strcmp(argv[at], "--") == 0)
        ++at;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "time_to_map: cannot connect to the X server in DISPLAY\n");
        return 1;
    }
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
    // The top-left corner of the screen is never under the window.
    std::uint32_t background = pixelAt(c, root, 0, 0);
    std::vector<double> times, paintTimes;
    std::vector<long> memory;
    for (int i = 0; i < runs; ++i) {
        if (remove != nullptr)
            std::remove(remove);
        Run r = runOnce(c, background, argv + at);
        if (r.ms < 0) {
            std::fprintf(stderr, "time_to_map: %s showed no window, or drew nothing in it\n", argv[at]);
            return 1;
        }
        times.push_back(r.ms);
        paintTimes.push_back(r.paintMs);
        memory.push_back(r.kib);
    }
    std::printf("{\"ms\": %.2f, \"paint_ms\": %.2f, \"kib\": %ld}\n", median(times), median(paintTimes),
                median(memory));
    xcb_disconnect(c);
    return 0;
}
