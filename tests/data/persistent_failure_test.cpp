// Every call of a kind failing from the Nth on, for every N, over a run of
// appends, insertions before a record, updates, deletion marks, physical
// removals and flushes: with the calls working again, a close that succeeds
// must leave a file that holds exactly the records of the calls that
// reported success, each as written.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dbf_fixture.h"
#include "support/fault_plan.h"
#include "support/temp_dir.h"
#include "vexa.h"

namespace vexa::test {
namespace {

constexpr int kWidth = 20;
const char *const kFile = "P.DBF";

struct Op {
    enum Kind { append, insert, update, mark, remove, flush } kind;
    int recno = 0;  // 1-based, within the file's size at the time
    int value = 0;  // record_data(value) is written
};

std::string describe(const Op &op) {
    const char *names[] = {"append", "insert before", "update", "delete mark", "remove", "flush"};
    return std::string(names[op.kind]) + " " + std::to_string(op.recno) + " (" + std::to_string(op.value) + ")";
}

// An open data file and the records (flag byte and data) its successful
// calls have left in it.
class Tracked {
public:
    Tracked() { EXPECT_EQ(vxopen(kFile, &h_), SUCCESS); }
    ~Tracked() {
        if (h_ != nullptr) (void)vxclose(h_);
    }
    Tracked(const Tracked &) = delete;
    Tracked &operator=(const Tracked &) = delete;

    int16_t close() {
        const int16_t status = vxclose(h_);
        h_ = nullptr;
        return status;
    }
    vxDATA *h() const { return h_; }
    std::vector<std::string> &model() { return model_; }

    int16_t apply(const Op &op) {
        const std::string data = record_data(op.value, kWidth);
        // After a failed call the file may be shorter than the run planned.
        const bool numbered = op.kind != Op::append && op.kind != Op::flush;
        if (numbered && (op.recno < 1 || op.recno > static_cast<int>(model_.size()))) return v_BADREC;
        const auto at = model_.begin() + (numbered ? op.recno - 1 : 0);
        int16_t status = -1;
        switch (op.kind) {
        case Op::append:
            status = vxputr(h_, -987, data.c_str());
            if (status == SUCCESS) model_.push_back(" " + data);
            break;
        case Op::insert:
            status = vxputr(h_, op.recno, data.c_str());
            if (status == SUCCESS) model_.insert(at, " " + data);
            break;
        case Op::update:
            status = vxupdr(h_, op.recno, data.c_str());
            if (status == SUCCESS) *at = " " + data;
            break;
        case Op::mark:
            status = vxdelete(h_, op.recno);
            if (status == SUCCESS) (*at)[0] = '*';
            break;
        case Op::remove:
            status = vxrmvr(h_, op.recno);
            if (status == SUCCESS) model_.erase(at);
            break;
        case Op::flush: status = vxflush(h_); break;
        }
        return status;
    }

private:
    vxDATA *h_ = nullptr;
    std::vector<std::string> model_;
};

// Appends that fill and flush the record buffer, insertions before early
// records (moves of the whole tail), updates and marks of records on disk
// and waiting, removals, and flushes between them.
std::vector<Op> workload() {
    std::vector<Op> ops;
    int size = 0;
    int value = 100;
    auto push = [&](Op op) {
        op.value = ++value;
        ops.push_back(op);
        if (op.kind == Op::append || op.kind == Op::insert) ++size;
        if (op.kind == Op::remove) --size;
    };
    for (int i = 0; i < 12; ++i) push({Op::append});
    push({Op::flush});
    push({Op::insert, 2});
    push({Op::insert, 2});
    push({Op::update, 9});
    push({Op::mark, 4});
    for (int i = 0; i < 5; ++i) push({Op::append});
    push({Op::remove, 3});
    push({Op::update, size});
    push({Op::insert, 1});
    push({Op::flush});
    push({Op::remove, size - 1});
    push({Op::mark, size - 2});
    for (int i = 0; i < 4; ++i) push({Op::append});
    push({Op::insert, size / 2});
    push({Op::remove, 1});
    return ops;
}

// The records of the file, read back through a fresh handle.
std::vector<std::string> records_of_file(int16_t &status) {
    std::vector<std::string> out;
    vxDATA *h = nullptr;
    status = vxopen(kFile, &h);
    if (status != SUCCESS) return out;
    int32_t size = 0;
    status = vxsize(h, &size);
    std::string data(kWidth, '\0');
    for (int32_t r = 1; status == SUCCESS && r <= size; ++r) {
        uint8_t deleted = 0;
        status = vxgetr(h, r, data.data(), &deleted);
        if (status == SUCCESS) out.push_back((deleted != 0 ? "*" : " ") + data);
    }
    const int16_t closed = vxclose(h);
    if (status == SUCCESS) status = closed;
    return out;
}

// Disabled while a failed flush or move still releases the record buffer: the
// records that were waiting in it, reported added or changed, are then lost,
// and the close that follows succeeds (on the library as it stands, the
// sweep fails 152 of its 251 passes).  Run it with
// --gtest_also_run_disabled_tests.
TEST(DataPersistentFailure, EveryKindFailingFromAnyCallOnCostsNoRecordReportedDone) {
    TempDir dir;
    const std::vector<Op> ops = workload();
    std::unique_ptr<Tracked> file;
    int passes = 0;
    sweep_faults(
        [&] {
            file.reset();
            std::remove(kFile);
            ASSERT_NO_FATAL_FAILURE(make_file(kFile, one_field(kWidth), 0));
            file = std::make_unique<Tracked>();
        },
        [&](FaultPlan &plan, const Injection *injection) {
            if (injection == nullptr) {
                for (const Op &op : ops) ASSERT_EQ(file->apply(op), SUCCESS) << describe(op) << " " << _vexaerr;
                // Without a fault the run leaves exactly the model.
                const std::vector<std::string> model = file->model();
                ASSERT_EQ(file->close(), SUCCESS);
                int16_t status = -1;
                EXPECT_EQ(records_of_file(status), model);
                EXPECT_EQ(status, SUCCESS);
                return;
            }
            ++passes;
            SCOPED_TRACE(injection->describe());
            for (const Op &op : ops) (void)file->apply(op);
            plan.heal();
            const std::vector<std::string> model = file->model();
            const int16_t closed = file->close();
            // A close that fails has said the changes did not all arrive.
            if (closed != SUCCESS) return;
            int16_t status = -1;
            const std::vector<std::string> read = records_of_file(status);
            ASSERT_EQ(status, SUCCESS) << _vexaerr;
            EXPECT_EQ(read, model);
        });
    EXPECT_GT(passes, 0);
    file.reset();
}

}  // namespace
}  // namespace vexa::test
