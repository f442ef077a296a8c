/*
 * Bytes gather in an Output's buffer, flush() writes them to a descriptor, and for a named file
 * commit() then syncs, closes and renames the scratch file. TemporaryFile keeps its state in fd_,
 * set to -1 once released or synced, and in committed_, which decides whether the destructor
 * unlinks the scratch name. Output borrows the descriptor of its TemporaryFile, so its flush has
 * to come before that file's commit, which closes it.
 */
#include "output_file.h"

#include "failure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace vexatool {

TemporaryFile::TemporaryFile(std::string final_path) : final_path_(std::move(final_path)) {
    std::size_t slash = final_path_.rfind('/');
    // The slash stays in dir: "out/a.dbf" gives the pattern "out/.a.dbf.XXXXXX", and a bare name
    // gives one in the current directory.
    std::string dir = slash == std::string::npos ? std::string() : final_path_.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? final_path_ : final_path_.substr(slash + 1);
    if (base.empty()) {
        fail(final_path_, "not a file name");
    }
    std::string pattern = dir + "." + base + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = ::mkstemp(name.data());
    if (fd_ < 0) {
        fail_system(final_path_, "creating a temporary file beside it", errno);
    }
    temp_path_ = name.data();
    // The mask can be read only by setting it, hence the pair of calls. mkstemp creates the file
    // for its owner alone; with a mask of 022 it ends up as 0644.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
}

TemporaryFile::~TemporaryFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!committed_) {
        ::unlink(temp_path_.c_str());
    }
}

void TemporaryFile::release_descriptor() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void TemporaryFile::make_durable() {
    if (durable_) return;
    // After release_descriptor() the file is reopened by name; fsync works on the file, so bytes a
    // library wrote through another descriptor are synced too.
    int fd = fd_ >= 0 ? fd_ : ::open(temp_path_.c_str(), O_RDONLY);
    if (fd < 0 || ::fsync(fd) != 0) {
        int err = errno;
        if (fd >= 0 && fd != fd_) {
            ::close(fd);
        }
        fail_system(final_path_, "fsync", err);
    }
    if (fd != fd_) {
        ::close(fd);
    } else {
        // Cleared before the close, so a failure there does not make the destructor close the same
        // number twice.
        fd_ = -1;
        if (::close(fd) != 0) {
            fail_system(final_path_, "close", errno);
        }
    }
    durable_ = true;
}

void TemporaryFile::take_place() {
    make_durable();
    if (::rename(temp_path_.c_str(), final_path_.c_str()) != 0) {
        fail_system(final_path_, "rename", errno);
    }
    committed_ = true;
}

void TemporaryFile::commit() { take_place(); }

HeldOpen::HeldOpen(const std::vector<std::string> &paths) {
    for (const std::string &path : paths) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        // A path that cannot be opened is skipped, since the renames work without it.
        if (fd >= 0) fds_.push_back(fd);
    }
}

HeldOpen::~HeldOpen() {
    for (int fd : fds_) ::close(fd);
}

Output::Output(const std::string &path) {
    if (path.empty() || path == "-") {
        name_ = "standard output";
        fd_ = STDOUT_FILENO;
    } else {
        name_ = path;
        file_ = std::make_unique<TemporaryFile>(path);
        fd_ = file_->descriptor();
    }
    capacity_ = kFlushAt;
    data_ = std::make_unique_for_overwrite<char[]>(capacity_);
}

void Output::make_room(std::size_t size) {
    // Once flushed the buffer holds nothing, so a larger one can replace it without copying.
    flush();
    if (size > capacity_) {
        capacity_ = size;
        data_ = std::make_unique_for_overwrite<char[]>(capacity_);
    }
}

Output::~Output() = default;

void Output::flush() {
    const char *data = data_.get();
    std::size_t left = used_;
    while (left > 0) {
        ssize_t written = ::write(fd_, data, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail_system(name_, "write", errno);
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    used_ = 0;
}

void Output::commit() {
    flush();
    if (file_ != nullptr) {
        file_->commit();
    }
}

}  // namespace vexatool
