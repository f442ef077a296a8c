// The progress bar of long work (export, import, check, reindex, pack).
//
// It is drawn on standard error, and only when standard error is a terminal
// and --quiet was not given; otherwise a Progress does nothing at all, so
// commands create one unconditionally and scripts see clean output. The line
// shows the label, a bar, the share done, done/total, the rate and the time
// left, and is redrawn at most ten times a second; advance() is cheap enough
// to call once per record (it looks at the clock only every few thousand
// steps).
//
//     Progress progress("export", record_count);
//     for (...) { ...; progress.advance(); }
//     progress.finish();   // or let the destructor clear the line
#ifndef VEXA_TOOL_PROGRESS_H
#define VEXA_TOOL_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

namespace vexatool {

// --quiet: set once by main() after parsing; no Progress draws afterwards.
void set_quiet(bool quiet);
bool quiet();

class Progress {
public:
    // total 0 means unknown: the bar then shows the count and the rate only.
    Progress(std::string label, uint64_t total, std::string unit = "records");
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    void advance(uint64_t steps = 1) {
        done_ += steps;
        if (active_ && done_ >= next_look_) {
            look();
        }
    }
    // Sets the count of steps done (for work that knows its position).
    void set(uint64_t done) {
        done_ = done;
        if (active_ && done_ >= next_look_) {
            look();
        }
    }
    // Clears the line; nothing is drawn afterwards.
    void finish();

    bool active() const { return active_; }

private:
    void look();
    void draw(bool final_draw);

    std::string label_;
    std::string unit_;
    uint64_t total_;
    uint64_t done_ = 0;
    uint64_t next_look_ = 0;
    bool active_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace vexatool

#endif
