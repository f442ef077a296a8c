// vexa pack DATA.DBF [--memo FILE.DBT] [--index FILE.NDX]...: drops the
// records marked deleted.  With --memo the memos of the records kept are
// copied, byte for byte and without gaps, into a new memo file and their
// fields renumbered; every index named is rebuilt over the records kept.
//
// Every new file is built beside its old one under a scratch name and synced;
// only when all are complete do they take the old files' places, with the
// interrupting signals held back meanwhile, so an interruption or a failure
// at any earlier point leaves the old set whole.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "data_file.h"
#include "distinct_files.h"
#include "failure.h"
#include "index_build.h"
#include "index_walk.h"
#include "memo_blocks.h"
#include "output_file.h"
#include "progress.h"
#include "record_keys.h"

namespace vexatool {
namespace {

struct Options {
    std::string data;
    std::string memo;
    std::vector<std::string> indexes;
} options;

constexpr std::size_t kMemoBlock = 512;

// Writes a memo file from its first memo block on, memo by memo, each
// starting at a block boundary; the header goes in last, once the next free
// block is known.
class MemoWriter {
public:
    explicit MemoWriter(TemporaryFile &file) : file_(file) {}

    // Appends a memo of `text` (stored bytes, no end mark) and returns its block.
    uint32_t add(std::string_view text) {
        pad_to_block();
        const uint32_t block = next_;
        buffer_.append(text);
        buffer_.append("\x1A\x1A", 2);
        const uint64_t blocks = (text.size() + 2 + kMemoBlock - 1) / kMemoBlock;
        if (blocks > UINT32_MAX - next_) fail(file_.final_path(), "the memos do not fit 32-bit block numbers");
        next_ += static_cast<uint32_t>(blocks);
        written_ = block;
        if (buffer_.size() >= kFlushAt) drain();
        return block;
    }

    void finish() {
        // A memo file without memos is what vxmcreat makes: the header and one
        // end mark in block 1.
        if (written_ == 0) buffer_.push_back('\x1A');
        drain();
        uint8_t header[kMemoBlock] = {};
        for (int i = 0; i < 4; ++i) header[i] = static_cast<uint8_t>(next_ >> (8 * i));
        write_at(header, sizeof header, 0);
    }

private:
    static constexpr std::size_t kFlushAt = 1 << 20;

    void pad_to_block() {
        const uint64_t end = offset_ + buffer_.size();
        if (written_ != 0 && end % kMemoBlock != 0) buffer_.append(kMemoBlock - end % kMemoBlock, '\0');
    }
    void drain() {
        write_at(buffer_.data(), buffer_.size(), offset_);
        offset_ += buffer_.size();
        buffer_.clear();
    }
    void write_at(const void *bytes, std::size_t n, uint64_t at) {
        const auto *p = static_cast<const char *>(bytes);
        std::size_t done = 0;
        while (done < n) {
            const ssize_t w = ::pwrite(file_.descriptor(), p + done, n - done, static_cast<off_t>(at + done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) fail_system(file_.final_path(), "write", w < 0 ? errno : ENOSPC);
            done += static_cast<std::size_t>(w);
        }
    }

    TemporaryFile &file_;
    std::string buffer_;
    uint64_t offset_ = kMemoBlock;  // memos start at block 1
    uint32_t next_ = 1;
    uint32_t written_ = 0;  // block of the last memo, 0 before the first
};

// One index to rebuild: its file, what it is built over, the keys so far.
struct Rebuild {
    std::string path;
    std::string expression;
    IndexKey index_key;
    KeyPairs keys;
};

// Holds back the signals that would end the program while the new files
// take their places, so the set is not left half old and half new.
class HeldSignals {
public:
    HeldSignals() {
        sigset_t held;
        sigemptyset(&held);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, s);
        sigprocmask(SIG_BLOCK, &held, &before_);
    }
    ~HeldSignals() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
    HeldSignals(const HeldSignals &) = delete;
    HeldSignals &operator=(const HeldSignals &) = delete;

private:
    sigset_t before_;
};

void configure(CLI::App &sub) {
    sub.add_option("DATA", options.data, "Data file (.DBF)")->required()->type_name("DATA.DBF");
    sub.add_option("--memo", options.memo,
                   "Memo file (.DBT): the memos of the records kept are rewritten without gaps")
        ->type_name("FILE.DBT");
    sub.add_option("--index", options.indexes, "Index file (.NDX) to rebuild over the records kept; repeat for more")
        ->type_name("FILE.NDX");
    sub.footer("Without --memo the memo fields keep their blocks and the memo file is left as it is.\n");
}

int run() {
    std::vector<std::string> named = {options.data};
    if (!options.memo.empty()) named.push_back(options.memo);
    named.insert(named.end(), options.indexes.begin(), options.indexes.end());
    require_distinct_files(named);
    DataFile data(options.data);
    const std::vector<FieldInfo> &fields = data.fields();

    std::vector<Rebuild> rebuilds;
    for (const std::string &path : options.indexes) {
        const IndexWalk header = walk_index_file(path, {false, -1, false});
        if (!header.header_usable)
            fail(path, "its header cannot be used to rebuild it (" +
                           (header.problems.empty() ? std::string("?") : header.problems.front()) + ")");
        Rebuild r{path, header.header.expression, index_key_of(path, header.header, fields), KeyPairs()};
        r.keys = KeyPairs(r.index_key.keylen);
        rebuilds.push_back(std::move(r));
    }
    std::unique_ptr<MemoBlocks> old_memos;
    if (!options.memo.empty()) {
        if (!data.has_memo_fields()) fail(options.data, "has no memo fields, but --memo names a memo file");
        old_memos = std::make_unique<MemoBlocks>(options.memo);
        const std::string problem = old_memos->header_problem();
        if (!problem.empty()) fail(options.memo, problem + "; vexa check tells more");
    }

    // The new data file, through the library.
    TemporaryFile new_data(options.data);
    new_data.release_descriptor();
    std::vector<vxFIELD> described;
    for (const FieldInfo &f : fields) {
        vxFIELD d{};
        std::strncpy(d.name, f.name.c_str(), sizeof d.name - 1);
        d.type = f.type;
        d.width = static_cast<uint8_t>(f.width);
        d.decimal = static_cast<uint8_t>(f.decimals);
        described.push_back(d);
    }
    require(vxcreat(new_data.temp_path().c_str(), static_cast<uint8_t>(described.size()), described.data()),
            options.data, "vxcreat of the packed copy");
    vxDATA *out = nullptr;
    require(vxopen(new_data.temp_path().c_str(), &out), options.data, "vxopen of the packed copy");
    struct Closer {
        vxDATA *&h;
        ~Closer() {
            if (h != nullptr) vxclose(h);
        }
    } closer{out};
    // vxcreat gives logical, date and memo fields their standard widths; a
    // file whose own differ cannot be copied record for record.
    {
        int16_t reclen = 0;
        uint8_t month = 0, day = 0, year = 0, count = 0;
        std::vector<vxFIELD> check(described.size());
        require(vxgetf(out, &reclen, &month, &day, &year, &count, check.data()), options.data,
                "vxgetf of the packed copy");
        if (reclen != data.record_length())
            fail(options.data, "its logical, date or memo fields are not of the standard widths (1, 8, 10), "
                               "which a new data file gives them; it cannot be packed record for record");
    }

    std::unique_ptr<TemporaryFile> new_memo_file;
    std::unique_ptr<MemoWriter> new_memos;
    if (old_memos) {
        new_memo_file = std::make_unique<TemporaryFile>(options.memo);
        new_memos = std::make_unique<MemoWriter>(*new_memo_file);
    }

    Progress progress("pack", static_cast<uint64_t>(data.count()));
    std::string record;
    int32_t kept = 0;
    for (int32_t recno = 1; recno <= data.count(); ++recno) {
        progress.advance();
        bool deleted = false;
        const std::string_view bytes = data.read(recno, deleted);
        if (deleted) continue;
        record.assign(bytes);
        if (new_memos) {
            for (const FieldInfo &f : fields) {
                if (f.type != 'M') continue;
                const std::string where = "record " + std::to_string(recno) + ", memo field " + f.name;
                const std::string_view field = std::string_view(record).substr(f.offset, static_cast<std::size_t>(f.width));
                uint32_t block = 0;
                const MemoField kind = memo_field_block(field, block);
                if (kind == MemoField::None) continue;
                if (kind == MemoField::Malformed)
                    fail(options.data, where + ": \"" + std::string(field) + "\" is no block number; vexa check tells more");
                const std::string problem = old_memos->problem(block);
                if (!problem.empty()) fail(options.data, where + ": " + problem + "; vexa check tells more");
                bool ended = false;
                const uint32_t moved = new_memos->add(old_memos->stored(block, ended));
                const std::string text = memo_field_text(moved);
                if (text.size() > static_cast<std::size_t>(f.width))
                    fail(options.data, where + ": block " + std::to_string(moved) + " does not fit its field");
                record.replace(f.offset, static_cast<std::size_t>(f.width),
                               std::string(static_cast<std::size_t>(f.width) - text.size(), ' ') + text);
            }
        }
        require(vxputr(out, -987, record.data()), options.data, "vxputr of the packed copy");
        ++kept;
        for (Rebuild &r : rebuilds) r.keys.add(record_key(data, r.index_key, record, recno), kept);
    }
    progress.finish();
    vxDATA *closing = out;
    out = nullptr;
    require(vxclose(closing), options.data, "vxclose of the packed copy");
    if (new_memos) new_memos->finish();

    std::vector<std::unique_ptr<TemporaryFile>> new_indexes;
    for (Rebuild &r : rebuilds) {
        sort_pairs(r.keys, r.index_key.numeric);
        auto file = std::make_unique<TemporaryFile>(r.path);
        file->release_descriptor();
        std::string error;
        if (!write_index(file->temp_path(), r.expression, r.index_key.keylen, r.index_key.numeric,
                         r.keys, error))
            fail(r.path, "writing the rebuilt index: " + error);
        new_indexes.push_back(std::move(file));
    }
    data.close();

    // Every new file is made durable first, so the renames that put the set
    // in place follow one another with nothing slow between them, with the
    // signals held, the data file last.
    for (auto &file : new_indexes) file->make_durable();
    if (new_memo_file) new_memo_file->make_durable();
    new_data.make_durable();
    std::vector<std::string> replaced;
    for (auto &file : new_indexes) replaced.push_back(file->final_path());
    if (new_memo_file) replaced.push_back(new_memo_file->final_path());
    replaced.push_back(new_data.final_path());
    const HeldOpen old_files(replaced);
    HeldSignals held;
    for (auto &file : new_indexes) file->take_place();
    if (new_memo_file) new_memo_file->take_place();
    new_data.take_place();
    return kExitOk;
}

const Registration registration({"pack", "Drop deleted records; rewrite live memos compactly; rebuild indexes",
                                 configure, run});

}  // namespace
}  // namespace vexatool
