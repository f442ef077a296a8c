/*
 * Counts steps and now and then redraws a single status line. advance() and set() call look() once
 * done_ reaches next_look_, and look() calls draw() if enough time has passed. Whether a Progress
 * draws is settled in its constructor, so set_quiet() has to run before it is created. finish()
 * clears active_, which makes the destructor's second call do nothing.
 */
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace vexatool {

namespace {

bool quiet_flag = false;

// How many steps pass between two looks at the clock.
constexpr uint64_t kLookEvery = 4096;
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

int terminal_width() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 40) {
        return size.ws_col;
    }
    return 80;
}

// Counts below 10000 stay exact: 9999 gives "9999", 12345 gives "12k" and 2500000 gives "2.5M".
std::string human_count(double value) {
    char text[32];
    if (value >= 1e9) {
        std::snprintf(text, sizeof text, "%.1fG", value / 1e9);
    } else if (value >= 1e6) {
        std::snprintf(text, sizeof text, "%.1fM", value / 1e6);
    } else if (value >= 1e4) {
        std::snprintf(text, sizeof text, "%.0fk", value / 1e3);
    } else {
        std::snprintf(text, sizeof text, "%.0f", value);
    }
    return text;
}

std::string clock_text(double seconds) {
    // Rounded before the hours are split off, so 3599.6 seconds becomes "1:00:00" and not "59:60".
    auto whole = static_cast<long long>(seconds + 0.5);
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    }
    return text;
}

}  // namespace

void set_quiet(bool quiet) { quiet_flag = quiet; }
bool quiet() { return quiet_flag; }

// last_draw_ starts one interval in the past so that the first look draws at once; it is computed
// from start_, which must stay declared before it.
Progress::Progress(std::string label, uint64_t total, std::string unit)
    : label_(std::move(label)),
      unit_(std::move(unit)),
      total_(total),
      active_(!quiet_flag && isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()),
      last_draw_(start_ - kRedrawEvery) {
    next_look_ = kLookEvery;
}

Progress::~Progress() { finish(); }

void Progress::look() {
    // Counted from done_, so a large jump in set() does not cause a look at every step after it.
    next_look_ = done_ + kLookEvery;
    auto now = std::chrono::steady_clock::now();
    if (now - last_draw_ >= kRedrawEvery) {
        last_draw_ = now;
        draw(false);
    }
}

void Progress::draw(bool final_draw) {
    (void)final_draw;
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    double rate = elapsed > 0 ? static_cast<double>(done_) / elapsed : 0;
    std::string tail = human_count(static_cast<double>(done_));
    if (total_ > 0) {
        tail += "/" + human_count(static_cast<double>(total_));
    }
    tail += " " + unit_ + "  " + human_count(rate) + "/s";
    // Both counts are unsigned, so going past the total would wrap the subtraction. With 3000 of
    // 12000 done at 1000 a second this adds "0:09 left".
    if (total_ > 0 && rate > 0 && done_ <= total_) {
        tail += "  " + clock_text(static_cast<double>(total_ - done_) / rate) + " left";
    }
    std::string line = label_ + " ";
    if (total_ > 0) {
        double share = std::min(1.0, static_cast<double>(done_) / static_cast<double>(total_));
        char percent[8];
        std::snprintf(percent, sizeof percent, "%3d%% ", static_cast<int>(share * 100));
        // One column stays free so the line does not wrap; the 8 are the brackets with their blank
        // (3) and the percentage (5). At width 80, with 50 characters of label and tail, the bar
        // gets 21.
        int room = terminal_width() - 1 - static_cast<int>(line.size() + tail.size()) - 8;
        int bar = std::clamp(room, 0, 40);
        if (bar >= 10) {
            int filled = static_cast<int>(share * bar);
            line += "[" + std::string(filled, '#') + std::string(bar - filled, '.') + "] ";
        }
        line += percent;
    }
    line += tail;
    // The erase after the text removes what a longer earlier line left behind.
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::finish() {
    if (active_ && drawn_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
    active_ = false;
}

}  // namespace vexatool
