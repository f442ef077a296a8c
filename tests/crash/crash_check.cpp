// Reopens what a killed crash_writer left in the current directory and says
// whether every file is whole and holds what the last completed flush wrote.
//
//   crash_check SEED STEPS FLUSH_EVERY LOG
//
// Prints one line: "whole" or "broken:" and the reasons, then the count of
// index pairs lost ("lost=N") and of records checked.  Exit status 0 when
// whole, 1 when broken, 2 on a usage error.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../index/tree_walker.h"
#include "crash_record.h"
#include "vexa.h"
#include "workload.h"

namespace {

using namespace vexa::crash;

// What the files may hold after a kill at some point past the last logged flush. A record or pair
// has to agree with a state the model passed through between that flush and the last step the
// writer can have reached, and each is judged on its own, so a step carried out only in part is
// still accepted.
struct Expectation {
    std::size_t min_count = 0;                      // records the last flush wrote
    std::size_t max_count = 0;                      // records that may have followed
    // Indexed by record number minus one, with equal states stored once.
    std::vector<std::vector<Version>> versions;     // what each record may hold
    // The must sets are pairs present in every one of those states, the may sets pairs present in
    // at least one. A rename after the flush takes the old pair out of must and puts the new one
    // into may.
    std::set<NamePair> names_must, names_may;
    std::set<IdPair> ids_must, ids_may;
};

// The last line of the log: the step count of the last completed flush, or -1
// when none completed; `closed` when the writer finished its closes; `sides`
// the side files the writer saw right after that flush or close.
int last_flush(const std::string &log, bool &closed, int &sides) {
    // A log that cannot be opened reads as an empty one, so the result stays -1.
    std::ifstream in(log);
    std::string line;
    int last = -1;
    closed = false;
    sides = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        char kind = 0;
        int step = -1;
        // A line that does not yield all three fields is passed over, leaving the step from the
        // line before it in force.
        if (!(fields >> kind >> step >> sides)) continue;
        last = step;
        closed = kind == 'C';
    }
    return last;
}

template <class Pair>
void intersect(std::set<Pair> &into, const std::set<Pair> &with) {
    // erase returns the element after the erased one, so the loop must not advance again in that
    // case.
    for (auto it = into.begin(); it != into.end();) it = with.count(*it) ? std::next(it) : into.erase(it);
}

// Replays the first `flushed` steps without recording anything, takes that state as the baseline,
// then widens the expectation after each step up to `until`. With 20 and 30 it merges eleven
// states, those after steps 20 to 30. When both are equal, must and may come out the same and the
// record count has to match exactly.
Expectation expect(uint64_t seed, int flushed, int until) {
    Workload work(seed);
    for (int i = 0; i < flushed; ++i) work.next();
    Expectation e;
    auto note_state = [&](bool first) {
        const auto &records = work.records();
        // The model only ever appends records, so this grows the list and never drops versions
        // already noted.
        e.versions.resize(std::max(e.versions.size(), records.size()));
        for (std::size_t r = 0; r < records.size(); ++r)
            if (std::find(e.versions[r].begin(), e.versions[r].end(), records[r]) == e.versions[r].end())
                e.versions[r].push_back(records[r]);
        const auto names = work.name_pairs();
        const auto ids = work.id_pairs();
        if (first) {
            e.names_must = names;
            e.ids_must = ids;
        } else {
            intersect(e.names_must, names);
            intersect(e.ids_must, ids);
        }
        e.names_may.insert(names.begin(), names.end());
        e.ids_may.insert(ids.begin(), ids.end());
    };
    note_state(true);
    e.min_count = work.records().size();
    for (int i = flushed; i < until; ++i) {
        work.next();
        note_state(false);
    }
    e.max_count = work.records().size();
    return e;
}

// A file that cannot be opened gives an empty vector, so callers check the size before they read
// fields from it.
std::vector<uint8_t> file_bytes(const char *path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads a little-endian number of up to four bytes, highest byte first: 0x10 0x02 gives 0x0210, or
// 528. The caller must make sure that at + width lies within the vector.
uint32_t le(const std::vector<uint8_t> &b, std::size_t at, int width) {
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
    return v;
}

// Drops CR LF pairs only; a CR or LF standing alone is kept and would make the comparison fail.
// The model's memo texts contain neither.
std::string without_breaks(std::string text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

// Compares the files with an Expectation and gathers faults instead of stopping at the first, so
// one run reports damage in several files.
class Checker {
public:
    explicit Checker(const Expectation &e) : e_(e) {}

    // The three checks open and close their own files, so the indexes are still examined when the
    // data check gives up early.
    void run() {
        check_data();
        check_index(kNameIndex, false);
        check_index(kIdIndex, true);
    }
    const std::vector<std::string> &faults() const { return faults_; }
    std::size_t lost() const { return lost_; }
    int32_t records() const { return records_; }

private:
    void fault(const std::string &what) { faults_.push_back(what); }

    void check_data() {
        const auto bytes = file_bytes(kDataFile);
        vxDATA *db = nullptr;
        if (vxopen(kDataFile, &db) != SUCCESS) {
            fault("data file does not open (detail " + std::to_string(_vexaerr) + ")");
            return;
        }
        vxsize(db, &records_);
        const auto count = static_cast<std::size_t>(records_);
        if (count < e_.min_count || count > e_.max_count)
            fault("data count " + std::to_string(count) + " outside " + std::to_string(e_.min_count) + ".." +
                  std::to_string(e_.max_count));
        // The file must be long enough for the records its count claims. With a header of 129
        // bytes and records of 43, ten records need 129 + 430 = 559 bytes. The 64-bit operands
        // keep the product from wrapping.
        if (bytes.size() >= 12) {
            const uint64_t header = le(bytes, 8, 2);
            const uint64_t length = le(bytes, 10, 2);
            if (header + count * length > bytes.size()) fault("data count runs past the end of the file");
        }
        vxMEMO *notes = nullptr;
        if (vxmopen(kMemoFile, &notes) != SUCCESS) {
            fault("memo file does not open (detail " + std::to_string(_vexaerr) + ")");
            vxclose(db);
            return;
        }
        const auto memo_bytes = file_bytes(kMemoFile);
        // A file too short to hold this number counts as having no used blocks, so every memo read
        // from it is then reported as lying beyond the end.
        const uint32_t next_free = memo_bytes.size() >= 4 ? le(memo_bytes, 0, 4) : 0;
        std::vector<std::pair<uint32_t, uint32_t>> spans;  // first block, blocks
        // vxgetm is given no buffer length, so the buffer has to be large enough beforehand.
        std::vector<char> memo(static_cast<std::size_t>(_vexamemolimit) + 200);
        // Each kind of damage: how many records show it, the first of them and its detail.
        struct Tally {
            int count = 0;
            int32_t first = 0;
            int detail = 0;
        } unread, memo_unread, mismatched;
        auto note = [](Tally &t, int32_t r) {
            if (t.count++ == 0) {
                // The detail is kept at the first hit, because the report is made only after the
                // loop's later library calls.
                t.first = r;
                t.detail = _vexaerr;
            }
        };
        auto report = [this](const Tally &t, const char *what) {
            if (t.count)
                fault(std::to_string(t.count) + " " + what + " (the first: record " + std::to_string(t.first) +
                      ", detail " + std::to_string(t.detail) + ")");
        };
        // Record numbers start at 1. The second bound keeps the versions lookup in range when the
        // file claims more records than the model ever had, which the count check has already
        // reported.
        for (int32_t r = 1; r <= records_ && static_cast<std::size_t>(r) <= e_.versions.size(); ++r) {
            char record[kRecordLength];
            uint8_t status = 0;
            if (vxgetr(db, r, record, &status) != SUCCESS) {
                note(unread, r);
                continue;
            }
            const std::string field(record + kMemoOffset, kMemoWidth);
            std::string text;
            // An all-blank field means the record has no memo; otherwise it holds the number of
            // the memo's first block.
            bool has_memo = field != std::string(kMemoWidth, ' ');
            if (has_memo) {
                if (vxgetm(notes, field.c_str(), memo.data()) != SUCCESS) {
                    note(memo_unread, r);
                    continue;
                }
                text = memo.data();
                const uint32_t first = static_cast<uint32_t>(std::atol(field.c_str()));
                // Rounds the text plus two further bytes up to whole 512-byte blocks: 510
                // characters fit in one block, 511 take two. The length is that of the text as
                // read back, with its inserted breaks.
                spans.push_back({first, static_cast<uint32_t>((text.size() + 2 + 511) / 512)});
            }
            bool matched = false;
            // Fields, deletion mark and memo must all agree with the same version; a mix of two
            // versions is a mismatch.
            for (const Version &v : e_.versions[static_cast<std::size_t>(r - 1)]) {
                // The model does not know block numbers, so the record's own memo field is put
                // into the expected bytes. This line therefore tests ID and name, and the memo is
                // judged by its text below.
                if (record_bytes(v, field.c_str()) != std::string(record, kRecordLength)) continue;
                if (v.deleted != (status != 0)) continue;
                // A version without a memo rules out any memo in the record. A version with one
                // also fails against a blank field, since text is then empty.
                if (v.memo.empty() ? has_memo : without_breaks(text) != v.memo) continue;
                matched = true;
                break;
            }
            if (!matched) note(mismatched, r);
        }
        report(unread, "records do not read");
        report(memo_unread, "memos do not read");
        report(mismatched, "records hold nothing they were written with");
        // Once sorted by first block, any overlap shows up between at least two neighbours, so
        // comparing each span with the one before it is enough to detect it.
        std::sort(spans.begin(), spans.end());
        std::size_t beyond = 0;
        std::size_t overlaps = 0;
        for (std::size_t i = 0; i < spans.size(); ++i) {
            // The end is exclusive: a memo at block 3 taking one block is fine when the next free
            // block is 4, while a memo at block 1 taking three blocks would overlap it, as 1 + 3 >
            // 3.
            beyond += spans[i].first + spans[i].second > next_free;
            overlaps += i > 0 && spans[i - 1].first + spans[i - 1].second > spans[i].first;
        }
        if (beyond)
            fault(std::to_string(beyond) + " memos lie at or past the memo file's next free block " +
                  std::to_string(next_free));
        if (overlaps) fault(std::to_string(overlaps) + " memos overlap another");
        vxmclose(notes);
        vxclose(db);
    }

    void check_index(const char *path, bool numeric) {
        // Opened first: the open is what puts a file back from its journal.
        vxINDEX *ix = nullptr;
        if (vxiopen(path, &ix) != SUCCESS) {
            fault(std::string(path) + " does not open (detail " + std::to_string(_vexaerr) + ")");
            return;
        }
        const vexa::test::IndexWalk walk = vexa::test::walk_index(path);
        if (!walk.sound()) {
            fault(std::string(path) + " is not a whole tree: " + walk.faults.front());
            vxiclose(ix);
            return;
        }
        // Pairs are told apart by key and record number together, so two records sharing a key are
        // not a duplicate.
        std::set<std::pair<std::string, int32_t>> found;
        for (const auto &entry : walk.all)
            if (!found.insert({entry.key, entry.recno}).second)
                fault(std::string(path) + " holds a pair twice (record " + std::to_string(entry.recno) + ")");
        auto key_of_name = [](const std::string &name) { return name; };
        auto key_of_id = [](int32_t id) { return id_key(id); };
        std::size_t missing = 0;
        std::size_t extra = 0;
        if (numeric) {
            for (const auto &[id, recno] : e_.ids_must) missing += !found.count({key_of_id(id), recno});
            // The tree yields keys as bytes, so the permitted IDs are converted to the same form
            // before the lookup. Names need no such step.
            std::set<std::pair<std::string, int32_t>> may;
            for (const auto &[id, recno] : e_.ids_may) may.insert({key_of_id(id), recno});
            for (const auto &pair : found) extra += !may.count(pair);
        } else {
            for (const auto &[name, recno] : e_.names_must) missing += !found.count({key_of_name(name), recno});
            for (const auto &pair : found) extra += !e_.names_may.count(pair);
        }
        // Adds up over both indexes; a record missing from each counts twice.
        lost_ += missing;
        if (missing) fault(std::string(path) + " lost " + std::to_string(missing) + " flushed pairs");
        if (extra) fault(std::string(path) + " holds " + std::to_string(extra) + " pairs never written");
        // The walk shows which keys are stored; this asks whether the library's own search reaches
        // each distinct one. The record number it returns is not compared, and the first failure
        // ends the loop.
        std::set<std::string> keys;
        for (const auto &entry : walk.all) keys.insert(entry.key);
        for (const std::string &key : keys) {
            int32_t recno = 0;
            if (vxtkey(ix, key.data(), &recno) != SUCCESS) {
                fault(std::string(path) + ": a key in the tree is not found by a search");
                break;
            }
        }
        vxiclose(ix);
    }

    // Held by reference, so the Expectation must outlive the Checker.
    const Expectation &e_;
    std::vector<std::string> faults_;
    std::size_t lost_ = 0;
    // Stays 0 when the data file does not open.
    int32_t records_ = 0;
};

}  // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: crash_check SEED STEPS FLUSH_EVERY LOG\n");
        return 2;
    }
    // Seed, steps and flush interval must be those given to the writer, or the replay produces a
    // different history.
    const uint64_t seed = std::strtoull(argv[1], nullptr, 10);
    const int steps = std::atoi(argv[2]);
    const int flush_every = std::atoi(argv[3]);
    bool closed = false;
    int sides = 0;
    const int flushed = last_flush(argv[4], closed, sides);
    // Step 0 is not this case: it is logged once all four files are created and open, so they are
    // checked from there on.
    if (flushed < 0) {
        // Killed while the files were being created: nothing was reported written.
        std::printf("whole (nothing flushed) lost=0 records=0\n");
        return 0;
    }
    // The writer may have been killed during the next flush, after its steps but before its log
    // line, so the whole interval counts as possible. With 25 steps and a flush every 10, a last
    // flush at 20 gives 25, not 30. After a logged close nothing can have followed.
    const int until = closed ? steps : std::min(steps, flushed + flush_every);
    const Expectation e = expect(seed, flushed, until);
    Checker checker(e);
    checker.run();
    std::string reasons;
    // Other programs must see only the three usual kinds of file once a
    // flush or close has returned.
    if (sides != 0) reasons += " " + std::to_string(sides) + " side files were left after the last completed flush;";
    for (const std::string &f : checker.faults()) reasons += (reasons.empty() ? " " : "; ") + f;
    const bool whole = checker.faults().empty() && sides == 0;
    std::printf("%s%s lost=%zu records=%d flushed=%d\n", whole ? "whole" : "broken:", reasons.c_str(),
                checker.lost(), checker.records(), flushed);
    return whole ? 0 : 1;
}
