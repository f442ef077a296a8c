// Every failure point of the flush and the record moves, reached by failing
// each seam call of a scenario in turn: the status, the detail and what is
// left on disk.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "data/dbf_fixture.h"
#include "data/record_move.h"
#include "frame/frame.h"
#include "support/fault_plan.h"

namespace vexa::test {
namespace {

constexpr int kRecords = 100000;  // 11-byte records: a tail of 2 pieces of 1 MiB near the start

// The moves here are of two pieces, whatever size the library takes by
// default; set for each scenario and put back after it.
class TwoPieceMoves {
public:
    TwoPieceMoves() : old_(data::move_settings()) {
        data::move_settings().piece = int64_t{1} << 20;
        data::move_settings().durable_piece = int64_t{1} << 20;
    }
    ~TwoPieceMoves() { data::move_settings() = old_; }
    TwoPieceMoves(const TwoPieceMoves &) = delete;
    TwoPieceMoves &operator=(const TwoPieceMoves &) = delete;

private:
    data::MoveSettings old_;
};

// What the file holds after a failed or finished operation.
enum class Disk {
    unchanged,     // byte for byte as before
    written_only,  // the new contents, the header still counting the old records
    done,          // the new contents and count
    partial,       // a move stopped part way: the records before it and the old count
};

struct Outcome {
    int16_t status;
    int16_t detail;
    Disk disk;
    // The move's journal stays beside the file: the next vxopen finishes the
    // operation, whatever the file holds now.
    bool journal_kept = false;
};

struct Scenario {
    const char *name;
    // Run on the freshly opened file before the plan is installed.
    std::function<void(vxDATA *)> setup;
    std::function<int16_t(vxDATA *)> operation;
    std::function<Outcome(const Injection &)> outcome;
    std::vector<int> done;  // the record ids the file holds when done
    int untouched_before;   // records 1 .. this stay whatever happens
};

std::vector<int> with_inserted(std::vector<int> v, int at, std::vector<int> ids) {
    v.insert(v.begin() + (at - 1), ids.begin(), ids.end());
    return v;
}

std::vector<int> without(std::vector<int> v, int at) {
    v.erase(v.begin() + (at - 1));
    return v;
}

// Writes shortened to half are finished by longwrite for the buffer's write;
// a shortened piece or count write is a short write.
Outcome append_flush(const Injection &inj) {
    if (inj.kind == Call::seek) return inj.nth == 1 ? Outcome{v_ERROR, 1201, Disk::unchanged}
                                                    : Outcome{v_ERROR, 11207, Disk::written_only};
    if (inj.kind == Call::write) {
        if (inj.nth == 1) return inj.shorten ? Outcome{SUCCESS, 0, Disk::done} : Outcome{v_WTFAIL, 1206, Disk::unchanged};
        return {v_WTFAIL, 11208, Disk::written_only};
    }
    return {v_ERROR, -1, Disk::unchanged};
}

// Insert of two records at 3: seek to the records, the transfer buffer, the
// journal, two pieces from the end (for each a positioned read, the journal's
// positioned write, the positioned write in place), the journal closed, the
// buffer's positioned write at the insertion point, the count, the journal
// removed.  The plan records each positioned call as a seek and a transfer.
// A failure before the first write in place leaves the file as it was and no
// journal; once a write in place was tried the journal stays (journal_kept)
// and the next vxopen finishes the insertion.
Outcome insert_flush(const Injection &inj) {
    switch (inj.kind) {
    case Call::allocate: return {kNoMemory, 1210, Disk::unchanged};
    case Call::create: return {v_WTFAIL, 1214, Disk::unchanged};
    case Call::seek:
        switch (inj.nth) {
        case 1: return {v_ERROR, 1202, Disk::unchanged};
        case 2: return {v_ERROR, 1211, Disk::unchanged};
        case 3: return {v_WTFAIL, 1214, Disk::unchanged};  // the journal's first record
        case 4: return {v_ERROR, 1213, Disk::unchanged, true};
        case 5: return {v_ERROR, 1215, Disk::partial, true};
        case 6: return {v_WTFAIL, 1214, Disk::partial, true};
        case 7: return {v_ERROR, 1213, Disk::partial, true};
        case 8: return {v_ERROR, 1216, Disk::partial, true};
        default: return {v_ERROR, 11207, Disk::written_only, true};
        }
    case Call::read: return {v_ERROR, 1212, inj.nth == 1 ? Disk::unchanged : Disk::partial, inj.nth > 1};
    case Call::write:
        switch (inj.nth) {
        case 1: return {v_WTFAIL, 1214, Disk::unchanged};
        case 2: return {v_WTFAIL, 1214, Disk::partial, true};
        case 3: return {v_WTFAIL, 1214, Disk::partial, true};
        case 4: return {v_WTFAIL, 1214, Disk::partial, true};
        case 5: return inj.shorten ? Outcome{SUCCESS, 0, Disk::done} : Outcome{v_WTFAIL, 1206, Disk::partial, true};
        default: return {v_WTFAIL, 11208, Disk::written_only, true};
        }
    // The journal's close comes when the move is done; a failing one has
    // nothing to lose.
    case Call::close: return {SUCCESS, 0, Disk::done};
    case Call::remove: return {v_WTFAIL, 1218, Disk::done, true};
    default: return {v_ERROR, -1, Disk::unchanged};
    }
}

Outcome update_flush(const Injection &inj) {
    if (inj.kind == Call::seek) return {v_ERROR, 1203, Disk::unchanged};
    if (inj.kind == Call::write)
        return inj.shorten ? Outcome{SUCCESS, 0, Disk::done} : Outcome{v_WTFAIL, 1206, Disk::unchanged};
    return {v_ERROR, -1, Disk::unchanged};
}

// Removal of record 2 through vxrmvr, which reports any flush failure as
// v_WTFAIL: seek to the records, the transfer buffer, the journal, two pieces
// (a positioned read from record 3 on, the journal's positioned write, a
// positioned write back), the journal closed, the seek back, the count, the
// cut behind the new end mark, the journal removed.  The plan records each
// positioned call as a seek and a transfer.
Outcome removal(const Injection &inj) {
    switch (inj.kind) {
    case Call::allocate: return {v_WTFAIL, 1220, Disk::unchanged};
    case Call::create: return {v_WTFAIL, 1224, Disk::unchanged};
    case Call::seek:
        switch (inj.nth) {
        case 1: return {v_WTFAIL, 1204, Disk::unchanged};
        case 2: return {v_WTFAIL, 1221, Disk::unchanged};
        case 3: return {v_WTFAIL, 1224, Disk::unchanged};
        case 4: return {v_WTFAIL, 1223, Disk::unchanged, true};
        case 5: return {v_WTFAIL, 1225, Disk::partial, true};
        case 6: return {v_WTFAIL, 1224, Disk::partial, true};
        case 7: return {v_WTFAIL, 1223, Disk::partial, true};
        case 8: return {v_WTFAIL, 1226, Disk::written_only, true};
        default: return {v_WTFAIL, 11207, Disk::written_only, true};
        }
    case Call::read: return {v_WTFAIL, 1222, inj.nth == 1 ? Disk::unchanged : Disk::partial, inj.nth > 1};
    case Call::write:
        switch (inj.nth) {
        case 1: return {v_WTFAIL, 1224, Disk::unchanged};
        case 2:
        case 3:
        case 4: return {v_WTFAIL, 1224, Disk::partial, true};
        default: return {v_WTFAIL, 11208, Disk::written_only, true};
        }
    case Call::close: return {SUCCESS, 0, Disk::done};
    // The records are moved and counted: only the stale copy behind the end
    // mark stays, until the next vxopen cuts it.
    case Call::truncate: return {v_WTFAIL, 602, Disk::done, true};
    case Call::remove: return {v_WTFAIL, 604, Disk::done, true};
    default: return {v_ERROR, -1, Disk::unchanged};
    }
}

std::string data(int id) { return record_data(id, 10); }

const std::vector<Scenario> &scenarios() {
    static const std::vector<Scenario> all = {
        {"append",
         [](vxDATA *h) {
             ASSERT_EQ(vxputr(h, -987, data(5001).c_str()), SUCCESS);
             ASSERT_EQ(vxputr(h, -987, data(5002).c_str()), SUCCESS);
         },
         [](vxDATA *h) { return vxflush(h); }, append_flush,
         [] { auto v = range(1, kRecords); v.push_back(5001); v.push_back(5002); return v; }(), kRecords},
        {"insert",
         [](vxDATA *h) {
             ASSERT_EQ(vxputr(h, 3, data(5003).c_str()), SUCCESS);
             ASSERT_EQ(vxputr(h, 4, data(5004).c_str()), SUCCESS);
         },
         [](vxDATA *h) { return vxflush(h); }, insert_flush, with_inserted(range(1, kRecords), 3, {5003, 5004}),
         2},
        {"update",
         [](vxDATA *h) {
             ASSERT_EQ(vxupdr(h, 5, data(5005).c_str()), SUCCESS);
             ASSERT_EQ(vxdelete(h, 6), SUCCESS);
             ASSERT_EQ(vxrecall(h, 6), SUCCESS);
         },
         [](vxDATA *h) { return vxflush(h); }, update_flush,
         [] { auto v = range(1, kRecords); v[4] = 5005; return v; }(), 4},
        {"removal", [](vxDATA *) {}, [](vxDATA *h) { return vxrmvr(h, 2); }, removal,
         without(range(1, kRecords), 2), 1},
    };
    return all;
}

class FlushFaults : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FlushFaults, EveryCallFailedInTurn) {
    const Scenario &sc = scenarios()[GetParam()];
    const TwoPieceMoves pieces;
    TempDir dir;
    make_file("P.DBF", one_field(10), kRecords);
    const Bytes pristine = read_file("P.DBF");
    vxDATA *h = nullptr;
    int passes = 0;
    sweep_faults(
        [&] {
            write_file("P.DBF", pristine);
            ASSERT_EQ(vxopen("P.DBF", &h), SUCCESS);
            sc.setup(h);
        },
        [&](FaultPlan &plan, const Injection *inj) {
            ++passes;
            _vexaerr = 0;
            const int16_t status = sc.operation(h);
            plan.heal();
            // A fault planned for a call of the checks below leaves the
            // operation itself alone.
            const bool hit = inj && plan.fired();
            const Outcome want = hit ? sc.outcome(*inj) : Outcome{SUCCESS, 0, Disk::done};
            const std::string at = std::string(sc.name) + ": " + (inj ? inj->describe() : "no fault");
            EXPECT_EQ(status, want.status) << at;
            if (want.status != SUCCESS) {
                EXPECT_EQ(_vexaerr, want.detail) << at;
            }
            // The transfer buffer is always given back.  The record buffer
            // keeps what was waiting when writing it again is safe (appends,
            // changes, an insertion whose move has not touched the file), and
            // stays, emptied, once the records are written; it is given up by
            // a failed removal and by an insertion that left its journal.
            const bool removal_scenario = std::string(sc.name) == "removal";
            const bool settled = want.detail == 602 || want.detail == 604 || want.detail == 11207 ||
                                 want.detail == 11208 || want.detail == 1218;
            const bool retried = want.status != SUCCESS && !settled && !removal_scenario && !want.journal_kept;
            const bool kept = want.status == SUCCESS || settled || retried;
            EXPECT_EQ(plan.live_blocks(), kept ? 0 : -1) << at;
            const Bytes b = read_file("P.DBF");
            const auto records = stored_records(b);
            const auto done = expected_records(sc.done, 10);
            switch (want.disk) {
            case Disk::unchanged: EXPECT_EQ(b, pristine) << at; break;
            case Disk::written_only: {
                // A shortened count write leaves part of the new count.
                if (!(inj->shorten && want.detail == 11208)) {
                    EXPECT_EQ(le32(b, 4), static_cast<uint32_t>(kRecords)) << at;
                }
                Bytes fixed = b;
                put_le32(fixed, 4, static_cast<uint32_t>(sc.done.size()));
                EXPECT_EQ(stored_records(fixed), done) << at;
                break;
            }
            case Disk::done:
                EXPECT_EQ(records, done) << at;
                EXPECT_EQ(b.at(66 + sc.done.size() * 11), 0x1A) << at;
                // A removal ends the file at its end mark, unless the cut failed.
                if (std::string(sc.name) == "removal") {
                    EXPECT_EQ(b.size(), 66 + sc.done.size() * 11 + (want.detail == 602 ? 12 : 1)) << at;
                }
                break;
            case Disk::partial:
                EXPECT_EQ(le32(b, 4), static_cast<uint32_t>(kRecords)) << at;
                for (int i = 0; i < sc.untouched_before; ++i)
                    EXPECT_EQ(records.at(static_cast<std::size_t>(i)), stored_record(i + 1, 10)) << at;
                break;
            }
            if (inj && !hit) {
                (void)vxclose(h);
                return;
            }
            // The entry stays usable: the next flush writes what was kept
            // waiting, and records already written are not written a second
            // time; a half-moved file is not written to, and its close says
            // the move is unfinished.
            const int writes = plan.count(Call::write);
            int32_t size = 0;
            EXPECT_EQ(vxsize(h, &size), SUCCESS) << at;
            EXPECT_EQ(vxflush(h), SUCCESS) << at;
            if (retried) {
                EXPECT_GT(plan.count(Call::write), writes) << at << ": the waiting records are written again";
            } else {
                EXPECT_EQ(plan.count(Call::write), writes) << at << ": nothing is flushed twice";
            }
            const int before_close = plan.count(Call::write);
            _vexaerr = 0;
            EXPECT_EQ(vxclose(h), want.journal_kept ? v_WTFAIL : SUCCESS) << at;
            if (want.journal_kept) {
                EXPECT_EQ(_vexaerr, 305) << at;
            }
            EXPECT_EQ(file_exists("P.DBF-journal"), want.journal_kept) << at;
            if (want.journal_kept) {
                EXPECT_EQ(plan.count(Call::write), before_close) << at << ": the close leaves a half-moved file alone";
            }
            // Reopened, the file is as before the operation or as after it:
            // after, whenever its journal stayed.
            vxDATA *again = nullptr;
            ASSERT_EQ(vxopen("P.DBF", &again), SUCCESS) << at;
            ASSERT_EQ(vxclose(again), SUCCESS) << at;
            EXPECT_FALSE(file_exists("P.DBF-journal")) << at;
            const bool finished = want.journal_kept || want.disk == Disk::done || want.detail == 11207 ||
                                  want.detail == 11208 || retried;
            const Bytes reopened = read_file("P.DBF");
            EXPECT_EQ(stored_records(reopened), finished ? done : stored_records(pristine)) << at;
            if (std::string(sc.name) == "removal" && finished) {
                EXPECT_EQ(reopened.size(), 66 + sc.done.size() * 11 + 1) << at << ": cut behind the end mark";
            }
        });
    EXPECT_GT(passes, 3) << "the sweep ran its faults";
}

INSTANTIATE_TEST_SUITE_P(Modes, FlushFaults, ::testing::Range<std::size_t>(0, 4),
                         [](const auto &info) { return std::string(scenarios()[info.param].name); });

// A read that must first write out a waiting change, then load: the flush's
// failures become v_WTFAIL with their detail, a failed positioning for the
// load is 402 and a failed read 403.
TEST(ReadFaults, FlushThenLoad) {
    TempDir dir;
    make_file("G.DBF", one_field(10), 100);
    const Bytes pristine = read_file("G.DBF");
    vxDATA *h = nullptr;
    sweep_faults(
        [&] {
            write_file("G.DBF", pristine);
            ASSERT_EQ(vxopen("G.DBF", &h), SUCCESS);
            ASSERT_EQ(vxupdr(h, 1, data(777).c_str()), SUCCESS);
        },
        [&](FaultPlan &plan, const Injection *inj) {
            char rec[10];
            uint8_t st = 9;
            _vexaerr = 0;
            const int16_t status = vxgetr(h, 90, rec, &st);
            plan.heal();
            const std::string at = inj ? inj->describe() : "no fault";
            if (inj && !plan.fired()) {
                EXPECT_EQ(status, SUCCESS) << at;
                (void)vxclose(h);
                return;
            }
            // Calls: seek and write for the update, seek and read for the load.
            struct W {
                int16_t status, detail;
                bool update_on_disk;
            } want{SUCCESS, 0, true};
            if (inj && inj->kind == Call::seek) want = inj->nth == 1 ? W{v_WTFAIL, 1203, false} : W{v_ERROR, 402, true};
            if (inj && inj->kind == Call::write && !inj->shorten) want = {v_WTFAIL, 1206, false};
            if (inj && inj->kind == Call::read) want = {v_ERROR, 403, true};
            EXPECT_EQ(status, want.status) << at;
            if (status == SUCCESS) {
                EXPECT_EQ(std::string(rec, 10), data(90)) << at;
            } else {
                EXPECT_EQ(_vexaerr, want.detail) << at;
                EXPECT_EQ(st, 9) << at;
            }
            EXPECT_EQ(stored_records(read_file("G.DBF"))[0], stored_record(want.update_on_disk ? 777 : 1, 10)) << at;
            // A fresh buffer serves the next read.
            EXPECT_EQ(vxgetr(h, 90, rec, &st), SUCCESS) << at;
            EXPECT_EQ(std::string(rec, 10), data(90)) << at;
            EXPECT_EQ(vxclose(h), SUCCESS) << at;
        });
}

// A change that must first write out a waiting append, then load the record:
// 702 for the load; after a failed removal left a removal buffer, 703.
TEST(ChangeFaults, FlushThenLoad) {
    TempDir dir;
    make_file("U.DBF", one_field(10), 100);
    const Bytes pristine = read_file("U.DBF");
    vxDATA *h = nullptr;
    for (const auto &[name, change] :
         std::vector<std::pair<const char *, std::function<int16_t(vxDATA *)>>>{
             {"vxupdr", [](vxDATA *x) { return vxupdr(x, 50, data(888).c_str()); }},
             {"vxdelete", [](vxDATA *x) { return vxdelete(x, 50); }},
             {"vxrecall", [](vxDATA *x) { return vxrecall(x, 50); }}}) {
        sweep_faults(
            [&] {
                write_file("U.DBF", pristine);
                ASSERT_EQ(vxopen("U.DBF", &h), SUCCESS);
                ASSERT_EQ(vxputr(h, -987, data(101).c_str()), SUCCESS);
            },
            [&](FaultPlan &plan, const Injection *inj) {
                _vexaerr = 0;
                const int16_t status = change(h);
                plan.heal();
                const std::string at = std::string(name) + ": " + (inj ? inj->describe() : "no fault");
                if (inj && !plan.fired()) {
                    EXPECT_EQ(status, SUCCESS) << at;
                    (void)vxclose(h);
                    return;
                }
                // Calls: seek, write (append and mark), seek, write (count),
                // then seek and read for the load.
                int16_t want_status = SUCCESS, want_detail = 0;
                if (inj && inj->kind == Call::seek) {
                    want_status = inj->nth == 3 ? v_ERROR : v_WTFAIL;
                    want_detail = inj->nth == 1 ? 1201 : inj->nth == 2 ? 11207 : 702;
                }
                if (inj && inj->kind == Call::write && !(inj->shorten && inj->nth == 1)) {
                    want_status = v_WTFAIL;
                    want_detail = inj->nth == 1 ? 1206 : 11208;
                }
                if (inj && inj->kind == Call::read) {
                    want_status = v_ERROR;
                    want_detail = 702;
                }
                EXPECT_EQ(status, want_status) << at;
                if (status != SUCCESS) {
                    EXPECT_EQ(_vexaerr, want_detail) << at;
                }
                EXPECT_EQ(vxclose(h), SUCCESS) << at;
                const auto records = stored_records(read_file("U.DBF"));
                if (status == SUCCESS) {
                    ASSERT_EQ(records.size(), 101u) << at;
                    EXPECT_EQ(records[49][0], std::string(name) == "vxdelete" ? '*' : ' ') << at;
                    if (std::string(name) == "vxupdr") {
                        EXPECT_EQ(records[49], stored_record(888, 10)) << at;
                    }
                } else {
                    EXPECT_EQ(records[49], stored_record(50, 10)) << at << ": the change is not made";
                }
            });
    }

    // 703: a removal that failed leaves an empty removal buffer behind; the
    // next change loads after flushing it.
    write_file("U.DBF", pristine);
    ASSERT_EQ(vxopen("U.DBF", &h), SUCCESS);
    {
        FaultPlan plan;
        plan.fail_nth(Call::seek, 1);
        EXPECT_EQ(vxrmvr(h, 5), v_WTFAIL);
        EXPECT_EQ(_vexaerr, 1204);
    }
    {
        FaultPlan plan;
        plan.fail_nth(Call::read, 1);
        EXPECT_EQ(vxdelete(h, 5), v_ERROR);
        EXPECT_EQ(_vexaerr, 703);
    }
    ASSERT_EQ(vxdelete(h, 5), SUCCESS);
    ASSERT_EQ(vxclose(h), SUCCESS);
    EXPECT_EQ(stored_records(read_file("U.DBF"))[4], stored_record(5, 10, '*'));
}

// The perbuf-th new record flushes at once; a failure there is the put's
// v_WTFAIL with the flush's detail: that record is not added, and the
// records waiting before it are kept for the next flush.
TEST(PutFaults, TheFlushOfAFullBuffer) {
    TempDir dir;
    make_file("Q.DBF", one_field(10), 0);
    const Bytes pristine = read_file("Q.DBF");
    vxDATA *h = nullptr;
    sweep_faults(
        [&] {
            write_file("Q.DBF", pristine);
            ASSERT_EQ(vxopen("Q.DBF", &h), SUCCESS);
            for (int i = 1; i <= 45; ++i) ASSERT_EQ(vxputr(h, -987, data(i).c_str()), SUCCESS);
        },
        [&](FaultPlan &plan, const Injection *inj) {
            _vexaerr = 0;
            const int16_t status = vxputr(h, -987, data(46).c_str());
            plan.heal();
            const std::string at = inj ? inj->describe() : "no fault";
            if (inj && !plan.fired()) {
                EXPECT_EQ(status, SUCCESS) << at;
                (void)vxclose(h);
                return;
            }
            int16_t want = 0;
            if (inj && inj->kind == Call::seek) want = inj->nth == 1 ? 1201 : 11207;
            if (inj && inj->kind == Call::write && !(inj->shorten && inj->nth == 1)) want = inj->nth == 1 ? 1206 : 11208;
            EXPECT_EQ(status, want ? v_WTFAIL : SUCCESS) << at;
            if (want) {
                EXPECT_EQ(_vexaerr, want) << at;
            }
            // The failed call's record is not added; the 45 before it stay
            // (waiting, or written with the count left to the close) and the
            // close writes them.
            int32_t size = 0;
            EXPECT_EQ(vxsize(h, &size), SUCCESS);
            EXPECT_EQ(size, want == 0 ? 46 : 45) << at;
            EXPECT_EQ(vxclose(h), SUCCESS) << at;
            EXPECT_EQ(stored_records(read_file("Q.DBF")), expected_records(range(1, want == 0 ? 46 : 45), 10)) << at;
        });
}

}  // namespace
}  // namespace vexa::test
