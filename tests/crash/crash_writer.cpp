// Carries out a seeded workload through the library in the current directory:
// records appended, renamed, given new memos and marked deleted, their keys
// kept in a character index (NAME) and a numeric index (ID), everything
// flushed every few steps.  After each flush that completed, and after the
// final closes, it appends a line to the log, so a checker knows what was
// reported written when the process was killed: "F step sides" or
// "C step sides", sides the number of files in the directory other than the
// four database files and the log (side files left behind).
//
//   crash_writer SEED STEPS FLUSH_EVERY LOG
//
// Exit status: 0 when every call succeeded, 3 when one failed (named on
// standard error).
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crash_record.h"
#include "vexa.h"
#include "workload.h"

namespace {

using namespace vexa::crash;

int log_fd = -1;

void log_line(const std::string &line) {
    const std::string text = line + "\n";
    if (::write(log_fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::exit(4);
}

// Files in the current directory besides the database files and the log.
int side_files(const char *log) {
    DIR *dir = ::opendir(".");
    if (dir == nullptr) std::exit(4);
    int count = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name == log || name == kDataFile || name == kNameIndex ||
            name == kIdIndex || name == kMemoFile)
            continue;
        ++count;
    }
    ::closedir(dir);
    return count;
}

void check(int16_t status, const char *call, int step) {
    if (status == SUCCESS) return;
    std::fprintf(stderr, "step %d: %s returned %d, detail %d\n", step, call, status, _vexaerr);
    std::exit(3);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: crash_writer SEED STEPS FLUSH_EVERY LOG\n");
        return 2;
    }
    const uint64_t seed = std::strtoull(argv[1], nullptr, 10);
    const int steps = std::atoi(argv[2]);
    const int flush_every = std::atoi(argv[3]);
    log_fd = ::open(argv[4], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    if (log_fd < 0 || steps < 1 || flush_every < 1) return 2;

    vxFIELD fields[3] = {{"ID", 'N', 8, 0}, {"NAME", 'C', kNameLength, 0}, {"NOTE", 'M', 10, 0}};
    check(vxcreat(kDataFile, 3, fields), "vxcreat", 0);
    check(vxicreat(kNameIndex, "NAME", kNameLength, 'C'), "vxicreat NAME", 0);
    check(vxicreat(kIdIndex, "ID", 8, 'N'), "vxicreat ID", 0);
    check(vxmcreat(kMemoFile), "vxmcreat", 0);
    vxDATA *db = nullptr;
    vxINDEX *by_name = nullptr;
    vxINDEX *by_id = nullptr;
    vxMEMO *notes = nullptr;
    check(vxopen(kDataFile, &db), "vxopen", 0);
    check(vxiopen(kNameIndex, &by_name), "vxiopen NAME", 0);
    check(vxiopen(kIdIndex, &by_id), "vxiopen ID", 0);
    check(vxmopen(kMemoFile, &notes), "vxmopen", 0);
    log_line("F 0 " + std::to_string(side_files(argv[4])));

    Workload work(seed);
    for (int done = 1; done <= steps; ++done) {
        const Step step = work.next();
        char memo_field[kMemoWidth];
        std::memset(memo_field, ' ', sizeof memo_field);
        if (!step.after.memo.empty() && step.after.memo != step.before.memo)
            check(vxputm(notes, step.after.memo.c_str(), memo_field), "vxputm", done);
        switch (step.kind) {
        case Kind::append: {
            const std::string record = record_bytes(step.after, memo_field);
            check(vxputr(db, -987, record.data()), "vxputr", done);
            check(vxakey(by_name, step.after.name.data(), _vexarecno), "vxakey NAME", done);
            check(vxakey(by_id, id_key(step.after.id).data(), _vexarecno), "vxakey ID", done);
            break;
        }
        case Kind::rename:
            if (step.before == step.after) break;
            {
                char old_record[kRecordLength];
                uint8_t status = 0;
                check(vxgetr(db, step.recno, old_record, &status), "vxgetr", done);
                std::memcpy(memo_field, old_record + kMemoOffset, kMemoWidth);
                const std::string record = record_bytes(step.after, memo_field);
                check(vxrmvkey(by_name, step.before.name.data(), step.recno), "vxrmvkey NAME", done);
                check(vxakey(by_name, step.after.name.data(), step.recno), "vxakey NAME", done);
                check(vxupdr(db, step.recno, record.data()), "vxupdr", done);
            }
            break;
        case Kind::new_memo: {
            const std::string record = record_bytes(step.after, memo_field);
            check(vxupdr(db, step.recno, record.data()), "vxupdr", done);
            break;
        }
        case Kind::remove:
            check(vxdelete(db, step.recno), "vxdelete", done);
            check(vxrmvkey(by_name, step.before.name.data(), step.recno), "vxrmvkey NAME", done);
            check(vxrmvkey(by_id, id_key(step.before.id).data(), step.recno), "vxrmvkey ID", done);
            break;
        }
        if (done % flush_every == 0) {
            check(vxflush(db), "vxflush", done);
            check(vxiflsh(by_name), "vxiflsh NAME", done);
            check(vxiflsh(by_id), "vxiflsh ID", done);
            log_line("F " + std::to_string(done) + " " + std::to_string(side_files(argv[4])));
        }
    }
    check(vxclose(db), "vxclose", steps);
    check(vxiclose(by_name), "vxiclose NAME", steps);
    check(vxiclose(by_id), "vxiclose ID", steps);
    check(vxmclose(notes), "vxmclose", steps);
    log_line("C " + std::to_string(steps) + " " + std::to_string(side_files(argv[4])));
    return 0;
}
