// Failed additions and removals never cost what the calls before them
// reported done.  Each case makes some successful calls that stay unwritten,
// then one more call under a planned fault (each call of the operation failed
// once, each write cut short, and each call failed together with every later
// one of its kind); with the calls working again, the handle must still find
// and step through exactly the pairs of the successful calls, and the file,
// once flushed or closed, must be a whole tree holding exactly those pairs.
// A longer run then fails every call of a kind from the Nth on, for every N,
// over a workload of additions that split up to the root and removals that
// bypass inner nodes and collapse the root.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fault_plan.h"
#include "support/temp_dir.h"
#include "tree_walker.h"
#include "vexa.h"

namespace vexa::test {
namespace {

// 100-byte keys give nodes of 4 entries, so that a few dozen keys make a tree
// of four levels.
constexpr int kKeylen = 100;
const char *const kFile = "F.NDX";

std::string key_of_number(int number) { return numbered(number, kKeylen); }

// One call of a run: add or remove (key number, record number), or flush.
struct Op {
    enum Kind { add, remove, flush } kind;
    int number = 0;
    int32_t recno = 0;
};

std::string describe(const Op &op) {
    if (op.kind == Op::flush) return "vxiflsh";
    return std::string(op.kind == Op::add ? "vxakey " : "vxrmvkey ") + std::to_string(op.number) + "/" +
           std::to_string(op.recno);
}

// An open index and the pairs its successful calls have left in it.
class Tracked {
public:
    Tracked() { open(); }
    ~Tracked() {
        if (h_ != nullptr) (void)vxiclose(h_);
    }
    Tracked(const Tracked &) = delete;
    Tracked &operator=(const Tracked &) = delete;

    static void create() { ASSERT_EQ(vxicreat(kFile, "KEY", kKeylen, 'C'), SUCCESS); }

    void open() { ASSERT_EQ(vxiopen(kFile, &h_), SUCCESS); }
    int16_t close() {
        const int16_t status = vxiclose(h_);
        h_ = nullptr;
        return status;
    }
    vxINDEX *h() const { return h_; }
    IndexModel &model() { return model_; }
    const IndexModel &model() const { return model_; }

    // Makes the call; the model follows it when it reports success.
    int16_t apply(const Op &op) {
        const std::string key = key_of_number(op.number);
        switch (op.kind) {
        case Op::add: {
            const int16_t status = vxakey(h_, key.data(), op.recno);
            if (status == SUCCESS) model_.insert({key, op.recno});
            return status;
        }
        case Op::remove: {
            const int16_t status = vxrmvkey(h_, key.data(), op.recno);
            if (status == SUCCESS) model_.erase({key, op.recno});
            return status;
        }
        case Op::flush: return vxiflsh(h_);
        }
        return -1;
    }
    void apply_all(const std::vector<Op> &ops) {
        for (const Op &op : ops) ASSERT_EQ(apply(op), SUCCESS) << describe(op) << " detail " << _vexaerr;
    }

private:
    vxINDEX *h_ = nullptr;
    IndexModel model_{EntryLess{false}};
};

// The handle finds and steps through exactly the model's pairs: both scans,
// and a search for every key giving its lowest record number.
void expect_handle_holds(vxINDEX *h, const IndexModel &model) {
    const std::vector<KeyEntry> want = entries_of(model);
    const Scan forward = scan_index(h, kKeylen, true);
    EXPECT_TRUE(forward.entries == want) << "forward scan: " << forward.entries.size() << " of " << want.size();
    EXPECT_TRUE(forward.status == v_ENDKEY || (want.empty() && forward.status == v_NOKEY)) << forward.status;
    const Scan backward = scan_index(h, kKeylen, false);
    EXPECT_TRUE(backward.entries == want) << "backward scan: " << backward.entries.size() << " of " << want.size();
    std::string previous;
    for (const KeyEntry &e : want) {
        if (e.key == previous) continue;
        previous = e.key;
        int32_t recno = 0;
        EXPECT_EQ(vxtkey(h, e.key.data(), &recno), SUCCESS) << e.key.substr(0, 4) << " detail " << _vexaerr;
        EXPECT_EQ(recno, e.recno) << e.key.substr(0, 4);
    }
}

// The file as it lies on the disk is a whole tree holding exactly the model.
void expect_file_holds(const IndexModel &model) {
    const IndexWalk walk = walk_index(kFile);
    ASSERT_TRUE(walk.sound()) << walk.report();
    const std::vector<KeyEntry> want = entries_of(model);
    EXPECT_TRUE(walk.all == want) << walk.all.size() << " entries in the file, " << want.size() << " reported done";
}

bool failure_status(int status) { return status == v_ERROR || status == v_WTFAIL || status == 12; }

// Both scans, each stopping at the first failure: the entries before it are
// the model's first (last) ones, and the scan ends at the far end or with a
// failure status.
void expect_scans_until_failure(vxINDEX *h, const IndexModel &model) {
    const std::vector<KeyEntry> want = entries_of(model);
    for (const bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "forward" : "backward");
        const Scan scan = scan_index(h, kKeylen, forward);
        ASSERT_LE(scan.entries.size(), want.size());
        const auto from = forward ? want.begin() : want.end() - static_cast<std::ptrdiff_t>(scan.entries.size());
        EXPECT_TRUE(std::equal(scan.entries.begin(), scan.entries.end(), from));
        if (scan.entries.size() == want.size()) {
            const int end = forward ? v_ENDKEY : v_TOPKEY;
            EXPECT_TRUE(scan.status == end || (want.empty() && scan.status == v_NOKEY) || failure_status(scan.status))
                << scan.status;
        } else {
            EXPECT_TRUE(failure_status(scan.status)) << scan.status << " detail " << scan.detail;
        }
    }
}

struct Shape {
    std::size_t nodes = 0;
    int height = 0;
};

Shape shape_of_file() {
    const IndexWalk walk = walk_index(kFile);
    EXPECT_TRUE(walk.sound()) << walk.report();
    return {walk.nodes.size(), walk.height};
}

// The shape a new index has after `base` (then closed), `earlier` and, when
// given, `last`.
Shape shape_after(const std::vector<Op> &base, const std::vector<Op> &earlier, const std::optional<Op> &last) {
    Tracked::create();
    {
        Tracked ix;
        ix.apply_all(base);
    }
    Tracked ix;
    ix.apply_all(earlier);
    if (last) {
        EXPECT_EQ(ix.apply(*last), SUCCESS) << describe(*last);
    }
    EXPECT_EQ(ix.close(), SUCCESS);
    return shape_of_file();
}

// --- one failing call after unwritten earlier ones ---------------------------------

struct Scenario {
    std::string name;
    std::vector<Op> base;     // written and closed
    std::vector<Op> earlier;  // successful, not flushed
    Op failing;
};

// Ascending keys 10, 20, ... 10n; then, unwritten, the first key removed, keys
// added near the end and in the middle, and a middle key removed; the call
// under test adds 10(n + 1).  The n chosen is the first for which that call
// creates `new_nodes` nodes and makes the tree `taller` levels higher.
std::optional<Scenario> addition(const std::string &name, std::size_t new_nodes, int taller) {
    for (int n = 4; n <= 200; ++n) {
        Scenario s{name, {}, {}, {Op::add, 10 * (n + 1), 10 * (n + 1)}};
        for (int i = 1; i <= n; ++i) s.base.push_back({Op::add, 10 * i, 10 * i});
        s.earlier = {{Op::remove, 10, 10},
                     {Op::add, 10 * n - 5, 10 * n - 5},
                     {Op::add, 10 * (n / 2) + 5, 10 * (n / 2) + 5},
                     {Op::remove, 10 * (n / 2), 10 * (n / 2)},
                     {Op::add, 10 * n, 7}};
        const Shape before = shape_after(s.base, s.earlier, std::nullopt);
        const Shape after = shape_after(s.base, s.earlier, s.failing);
        if (after.nodes == before.nodes + new_nodes && after.height == before.height + taller) return s;
    }
    return std::nullopt;
}

// Ascending keys 10 to 10n, closed; then, unwritten, a key added at the far
// end and keys removed from the smallest on; the call under test removes the
// next one.  Of those removals, the first whose shape change is `fewer` nodes
// and `lower` levels is the call under test.
std::optional<Scenario> removal(const std::string &name, int n, std::size_t fewer, int lower) {
    std::vector<Op> base;
    for (int i = 1; i <= n; ++i) base.push_back({Op::add, 10 * i, 10 * i});
    std::vector<Op> earlier = {{Op::add, 10 * n + 5, 3}};
    for (int j = 1; j < n; ++j) {
        const Op op{Op::remove, 10 * j, 10 * j};
        const Shape before = shape_after(base, earlier, std::nullopt);
        const Shape after = shape_after(base, earlier, op);
        if (after.nodes + fewer == before.nodes && after.height + lower == before.height)
            return Scenario{name, base, earlier, op};
        earlier.push_back(op);
    }
    return std::nullopt;
}

const std::vector<Scenario> &scenarios() {
    static const std::vector<Scenario> all = [] {
        TempDir dir;
        std::vector<Scenario> out;
        const std::optional<Scenario> found[] = {
            addition("addition splitting a leaf", 1, 0),
            addition("addition splitting a leaf and its parent", 2, 0),
            addition("addition splitting three levels below the root", 3, 0),
            addition("addition splitting a leaf, its parent and the root", 4, 1),
            addition("addition splitting four levels up to the root", 5, 1),
            removal("removal bypassing an inner node", 40, 2, 0),
            removal("removal collapsing the root", 40, 2, 1),
        };
        for (const std::optional<Scenario> &s : found) {
            EXPECT_TRUE(s.has_value()) << "no tree of the shape wanted";
            if (s) out.push_back(*s);
        }
        return out;
    }();
    return all;
}

enum class Ending { close_at_once, search_then_flush };

void run_failing_call(const Scenario &s, Ending ending) {
    SCOPED_TRACE(s.name + ": " + describe(s.failing));
    TempDir dir;
    std::unique_ptr<Tracked> ix;
    int failures = 0;
    sweep_faults(
        [&] {
            ix.reset();
            std::remove(kFile);
            Tracked::create();
            IndexModel written{EntryLess{false}};
            {
                Tracked built;
                built.apply_all(s.base);
                written = built.model();
            }
            ix = std::make_unique<Tracked>();
            ix->model() = written;
            ix->apply_all(s.earlier);
        },
        [&](FaultPlan &plan, const Injection *injection) {
            _vexaerr = 0;
            const int16_t status = ix->apply(s.failing);
            plan.heal();
            if (injection == nullptr) {
                ASSERT_EQ(status, SUCCESS) << _vexaerr;
                return;
            }
            SCOPED_TRACE(injection->describe());
            if (status != SUCCESS) {
                ++failures;
                EXPECT_NE(_vexaerr, 0);
                std::string key(kKeylen, '\0');
                int32_t recno = 0;
                EXPECT_EQ(vxckey(ix->h(), key.data(), &recno), v_TOPKEY) << "before the first key";
            }
            if (ending == Ending::search_then_flush) {
                expect_handle_holds(ix->h(), ix->model());
                EXPECT_EQ(vxiflsh(ix->h()), SUCCESS) << _vexaerr;
            }
            EXPECT_EQ(ix->close(), SUCCESS) << _vexaerr;
            ASSERT_NO_FATAL_FAILURE(expect_file_holds(ix->model()));
            // Reopened, the index holds the same, and takes the call again.
            ix->open();
            expect_handle_holds(ix->h(), ix->model());
            if (status != SUCCESS) {
                EXPECT_EQ(ix->apply(s.failing), SUCCESS) << _vexaerr;
            }
            EXPECT_EQ(ix->close(), SUCCESS) << _vexaerr;
            expect_file_holds(ix->model());
        });
    EXPECT_GT(failures, 0) << "the sweep failed no call";
    ix.reset();
}

class FailedCall : public testing::TestWithParam<std::size_t> {};

TEST_P(FailedCall, EarlierUnwrittenCallsReachTheFileAtClose) {
    ASSERT_LT(GetParam(), scenarios().size());
    run_failing_call(scenarios()[GetParam()], Ending::close_at_once);
}

TEST_P(FailedCall, TheHandleStillHoldsEveryPairAndTheFlushWritesThem) {
    ASSERT_LT(GetParam(), scenarios().size());
    run_failing_call(scenarios()[GetParam()], Ending::search_then_flush);
}

std::string shape_name(const testing::TestParamInfo<std::size_t> &info) {
    static const char *const names[] = {"LeafSplit",          "TwoLevelSplit", "ThreeLevelSplit", "ThreeLevelRootSplit",
                                        "FourLevelRootSplit", "InnerBypass",   "RootCollapse"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Shapes, FailedCall, testing::Range<std::size_t>(0, 7), shape_name);

// --- every call of a kind failing from the Nth on, over a whole run ----------------

// Additions in an order that grows the tree to four levels (ascending runs
// split chains up to the root), flushes now and then, then removals from the
// smallest key on, which empty leaves, bypass inner nodes and collapse the
// root, with a few additions at the far end among them.
std::vector<Op> workload() {
    std::vector<Op> ops;
    int since_flush = 0;
    auto push = [&](const Op &op) {
        ops.push_back(op);
        if (++since_flush == 17) {
            ops.push_back({Op::flush});
            since_flush = 0;
        }
    };
    for (int i = 1; i <= 36; ++i) push({Op::add, 10 * i, i});
    for (int i = 1; i <= 6; ++i) push({Op::add, 60 * i - 5, 100 + i});
    for (int i = 1; i <= 34; ++i) {
        push({Op::remove, 10 * i, i});
        if (i % 5 == 0) push({Op::remove, 60 * (i / 5) - 5, 100 + i / 5});
        if (i % 8 == 0) push({Op::add, 360 + i, 200 + i});
    }
    ops.push_back({Op::flush});
    return ops;
}

// Runs the workload; under the plan, a call that fails leaves the model as it
// was.  With `heights`, the tree's height at every flush is recorded.
void run_workload(Tracked &ix, const std::vector<Op> &ops, std::vector<int> *heights) {
    for (const Op &op : ops) {
        const int16_t status = ix.apply(op);
        if (heights != nullptr) {
            ASSERT_EQ(status, SUCCESS) << describe(op) << " detail " << _vexaerr;
            if (op.kind == Op::flush) heights->push_back(shape_of_file().height);
        }
    }
}

TEST(PersistentFailure, EveryKindFailingFromAnyCallOnCostsNoPairReportedDone) {
    TempDir dir;
    const std::vector<Op> ops = workload();
    std::unique_ptr<Tracked> ix;
    int passes = 0;
    sweep_faults(
        [&] {
            ix.reset();
            std::remove(kFile);
            Tracked::create();
            ix = std::make_unique<Tracked>();
        },
        [&](FaultPlan &plan, const Injection *injection) {
            if (injection == nullptr) {
                std::vector<int> heights;
                ASSERT_NO_FATAL_FAILURE(run_workload(*ix, ops, &heights));
                // The run reaches four levels and comes down again.
                const int tallest = *std::max_element(heights.begin(), heights.end());
                EXPECT_GE(tallest, 4);
                EXPECT_LT(heights.back(), tallest);
                return;
            }
            ++passes;
            SCOPED_TRACE(injection->describe());
            run_workload(*ix, ops, nullptr);
            // With the fault still there, steps and searches either work or
            // fail cleanly: what a scan returns before it stops is the
            // model's beginning (or end), in order.
            expect_scans_until_failure(ix->h(), ix->model());
            plan.heal();
            EXPECT_EQ(ix->close(), SUCCESS) << _vexaerr;
            ASSERT_NO_FATAL_FAILURE(expect_file_holds(ix->model()));
            ix->open();
            expect_handle_holds(ix->h(), ix->model());
            EXPECT_EQ(ix->close(), SUCCESS);
        });
    EXPECT_GT(passes, 0);
    ix.reset();
}

}  // namespace
}  // namespace vexa::test
