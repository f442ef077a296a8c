// Output that is never left half-written.
//
// TemporaryFile reserves a fresh name beside the final one (same directory,
// so the rename is atomic), removes it again unless commit() renamed it into
// place, and is what a command uses when a library writes the file itself
// (vxcreat, sqlite3_open): write to temp_path(), then commit().
//
// Output is a buffered byte sink on top of it: to a file (through a
// TemporaryFile, made visible by commit()) or to standard output when the path
// is empty or "-" (written as it goes; commit() flushes it).
//
// A command that throws before commit() leaves no output file behind and an
// existing file of that name untouched.
#ifndef VEXA_TOOL_OUTPUT_FILE_H
#define VEXA_TOOL_OUTPUT_FILE_H

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vexatool {

class TemporaryFile {
public:
    // Creates an empty file "DIR/.NAME.XXXXXX" for final path DIR/NAME, with
    // the permissions a new file would get (0666 less the umask).
    explicit TemporaryFile(std::string final_path);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;

    const std::string &temp_path() const { return temp_path_; }
    const std::string &final_path() const { return final_path_; }
    // The descriptor open on temp_path(), or -1 after release_descriptor().
    int descriptor() const { return fd_; }
    // Closes the descriptor, for a library that opens the file by name itself.
    void release_descriptor();
    // Syncs the file to disk and closes it, still under its scratch name.
    void make_durable();
    // Makes it durable if it is not yet, then renames it to the final path:
    // once every file of a set is durable, their renames follow one another
    // with no wait between them.
    void take_place();
    // The two steps at once, for a file that replaces no other of a set.
    void commit();

private:
    std::string final_path_;
    std::string temp_path_;
    int fd_ = -1;
    bool durable_ = false;
    bool committed_ = false;
};

// Holds open the files a set of new ones is about to replace, so that each
// rename over them does not wait while the system frees the old file's blocks
// (that happens when the last descriptor closes, after every rename): the
// renames then follow one another within microseconds.
class HeldOpen {
public:
    explicit HeldOpen(const std::vector<std::string> &paths);
    ~HeldOpen();
    HeldOpen(const HeldOpen &) = delete;
    HeldOpen &operator=(const HeldOpen &) = delete;

private:
    std::vector<int> fds_;
};

class Output {
public:
    explicit Output(const std::string &path);
    ~Output();
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    // Buffered appends; the buffer goes out whenever it passes a megabyte.
    void write(std::string_view bytes) {
        char *at = claim(bytes.size());
        std::memcpy(at, bytes.data(), bytes.size());
        advance(bytes.size());
    }
    // Room for `size` more bytes, for formatters that write in place: write
    // at most that many at the pointer returned, then advance() by what was
    // written. Flushes first when the buffer is full.
    char *claim(std::size_t size) {
        if (size > capacity_ - used_) {
            make_room(size);
        }
        return data_.get() + used_;
    }
    void advance(std::size_t size) { used_ += size; }
    void flush();
    void commit();

    // The name for messages: the path, or "standard output".
    const std::string &name() const { return name_; }

private:
    void make_room(std::size_t size);

    static constexpr std::size_t kFlushAt = 1 << 20;
    std::string name_;
    std::unique_ptr<char[]> data_;
    std::size_t used_ = 0;
    std::size_t capacity_ = 0;
    std::unique_ptr<TemporaryFile> file_;
    int fd_ = 1;
};

}  // namespace vexatool

#endif
