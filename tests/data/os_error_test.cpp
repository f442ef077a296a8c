// _vexaoserr: the system's reason for the call behind a failure, taken with the
// detail by the failure helper; 0 for a failure that had no system call.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "data/dbf_fixture.h"
#include "frame/seam.h"
#include "support/fault_plan.h"

namespace vexa::test {
namespace {

class OsError : public ::testing::Test {
protected:
    void SetUp() override {
        _vexaoserr = -1;
        sys::failed_call_errno = 0;
    }
    TempDir dir;
};

TEST_F(OsError, OpeningAMissingFileGivesEnoent) {
    vxDATA *h = nullptr;
    ASSERT_EQ(vxopen("MISSING.DBF", &h), v_ERROR);
    EXPECT_EQ(_vexaerr, 202);
    EXPECT_EQ(_vexaoserr, ENOENT);
}

TEST_F(OsError, CreatingInAMissingDirectoryGivesEnoent) {
    const vxFIELD fs[] = {field("NAME", 'C', 8)};
    ASSERT_EQ(vxcreat("NO/SUCH/DIR.DBF", 1, fs), v_ERROR);
    EXPECT_EQ(_vexaerr, 107);
    EXPECT_EQ(_vexaoserr, ENOENT);
}

TEST_F(OsError, AFileHeldByAnotherOpenGivesTheLockRefusal) {
    const vxFIELD fs[] = {field("NAME", 'C', 8)};
    ASSERT_EQ(vxcreat("HELD.DBF", 1, fs), SUCCESS);
    vxDATA *first = nullptr, *second = nullptr;
    ASSERT_EQ(vxopen("HELD.DBF", &first), SUCCESS);
    ASSERT_EQ(vxopen("HELD.DBF", &second), v_ERROR);
    EXPECT_EQ(_vexaerr, 202);
    EXPECT_EQ(_vexaoserr, EWOULDBLOCK);
    EXPECT_EQ(vxclose(first), SUCCESS);
}

TEST_F(OsError, AFailureWithoutASystemCallGivesZeroAndASuccessKeepsTheLast) {
    vxDATA *h = nullptr;
    ASSERT_EQ(vxopen("MISSING.DBF", &h), v_ERROR);
    ASSERT_EQ(_vexaoserr, ENOENT);
    int32_t size = 0;
    // A success leaves the last failure's values, as it leaves _vexaerr.
    const vxFIELD fs[] = {field("NAME", 'C', 8)};
    ASSERT_EQ(vxcreat("OK.DBF", 1, fs), SUCCESS);
    EXPECT_EQ(_vexaoserr, ENOENT);
    ASSERT_EQ(vxsize(nullptr, &size), v_ERROR);
    EXPECT_EQ(_vexaerr, 390);
    EXPECT_EQ(_vexaoserr, 0);
    ASSERT_EQ(vxcreat("BAD.DBF", 0, fs), v_ERROR);
    EXPECT_EQ(_vexaoserr, 0);
}

TEST_F(OsError, ADamagedHeaderIsNoSystemFailure) {
    write_file("SHORT.DBF", Bytes{0x03, 1, 2});
    vxDATA *h = nullptr;
    ASSERT_EQ(vxopen("SHORT.DBF", &h), v_ERROR);
    EXPECT_EQ(_vexaerr, 203);
    EXPECT_EQ(_vexaoserr, 0);
}

TEST_F(OsError, TheFaultPlanSetsTheErrnoOfTheCallItFails) {
    const vxFIELD fs[] = {field("NAME", 'C', 8)};
    {
        FaultPlan plan;
        plan.fail_nth(Call::create, 1, EACCES);
        ASSERT_EQ(vxcreat("A.DBF", 1, fs), v_ERROR);
        EXPECT_EQ(_vexaerr, 107);
        EXPECT_EQ(_vexaoserr, EACCES);
    }
    {
        FaultPlan plan;
        plan.fail_nth(Call::write, 1, ENOSPC);
        ASSERT_EQ(vxcreat("B.DBF", 1, fs), v_WTFAIL);
        EXPECT_EQ(_vexaerr, 108);
        EXPECT_EQ(_vexaoserr, ENOSPC);
    }
    {
        // A write that stores nothing and reports no error has no errno.
        FaultPlan plan;
        plan.shorten_nth_write(1, 0);
        ASSERT_EQ(vxcreat("C.DBF", 1, fs), v_WTFAIL);
        EXPECT_EQ(_vexaerr, 108);
        EXPECT_EQ(_vexaoserr, 0);
    }
    {
        FaultPlan plan;
        plan.fail_nth(Call::allocate, 1);
        ASSERT_EQ(vxcreat("D.DBF", 1, fs), v_ERROR);
        EXPECT_EQ(_vexaerr, 3301);
        EXPECT_EQ(_vexaoserr, ENOMEM);
    }
}

TEST_F(OsError, TheFirstFailedCallStandsOverItsCleanup) {
    const vxFIELD fs[] = {field("NAME", 'C', 8)};
    ASSERT_EQ(vxcreat("E.DBF", 1, fs), SUCCESS);
    FaultPlan plan;
    plan.fail_nth(Call::read, 1, EIO);
    plan.fail_nth(Call::close, 1, EBADF);
    vxDATA *h = nullptr;
    ASSERT_EQ(vxopen("E.DBF", &h), v_ERROR);
    EXPECT_EQ(_vexaerr, 203);
    EXPECT_EQ(_vexaoserr, EIO);
}

TEST_F(OsError, AFailedCloseTheLibraryIgnoresLeavesNoReasonBehind) {
    const vxFIELD fs[] = {field("NAME", 'C', 8)};
    {
        // The new file is complete on disk before its close, so vxcreat
        // succeeds whatever the close reports.
        FaultPlan plan;
        plan.fail_nth(Call::close, 1, EIO);
        ASSERT_EQ(vxcreat("F.DBF", 1, fs), SUCCESS);
        ASSERT_TRUE(plan.fired());
    }
    int32_t size = 0;
    ASSERT_EQ(vxsize(nullptr, &size), v_ERROR);
    EXPECT_EQ(_vexaoserr, 0);
    {
        // A short write (no errno) whose cleanup close also fails: the
        // failure had no system reason, and the close gives it none.
        FaultPlan plan;
        plan.shorten_nth_write(1, 0);
        plan.fail_nth(Call::close, 1, EBADF);
        ASSERT_EQ(vxcreat("G.DBF", 1, fs), v_WTFAIL);
        EXPECT_EQ(_vexaerr, 108);
        EXPECT_EQ(_vexaoserr, 0);
    }
}

TEST_F(OsError, ACloseThatFailsAfterAFailedFlushKeepsTheFlushsReason) {
    const vxFIELD fs[] = {field("NAME", 'C', 8)};
    ASSERT_EQ(vxcreat("H.DBF", 1, fs), SUCCESS);
    vxDATA *h = nullptr;
    ASSERT_EQ(vxopen("H.DBF", &h), SUCCESS);
    const std::string record = record_data(1, 8);
    ASSERT_EQ(vxputr(h, -987, record.c_str()), SUCCESS);
    {
        FaultPlan plan;
        plan.fail_nth(Call::write, 1, ENOSPC);
        plan.fail_nth(Call::close, 1, EBADF);
        EXPECT_NE(vxclose(h), SUCCESS);
        EXPECT_EQ(_vexaoserr, ENOSPC);
    }
    // The close's own errno went with its detail; none is left for a
    // failure that has no system call.
    int32_t size = 0;
    ASSERT_EQ(vxsize(nullptr, &size), v_ERROR);
    EXPECT_EQ(_vexaoserr, 0);
}

TEST_F(OsError, AFailedCutAfterARemovalCarriesTheTruncatesErrno) {
    const vxFIELD fs[] = {field("NAME", 'C', 8)};
    ASSERT_EQ(vxcreat("R.DBF", 1, fs), SUCCESS);
    vxDATA *h = nullptr;
    ASSERT_EQ(vxopen("R.DBF", &h), SUCCESS);
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(vxputr(h, -987, record_data(i, 8).c_str()), SUCCESS);
    ASSERT_EQ(vxflush(h), SUCCESS);
    {
        FaultPlan plan;
        plan.fail_nth(Call::truncate, 1, EFBIG);
        ASSERT_EQ(vxrmvr(h, 1), v_WTFAIL);
        EXPECT_EQ(_vexaerr, 602);
        EXPECT_EQ(_vexaoserr, EFBIG);
    }
    // The cut is left to the next vxopen, which finishes the removal.
    EXPECT_EQ(vxclose(h), v_WTFAIL);
    EXPECT_EQ(_vexaerr, 305);
}

TEST_F(OsError, AFailedSyncCarriesItsErrno) {
    const vxFIELD fs[] = {field("NAME", 'C', 8)};
    ASSERT_EQ(vxcreat("Y.DBF", 1, fs), SUCCESS);
    vxDATA *h = nullptr;
    ASSERT_EQ(vxopen("Y.DBF", &h), SUCCESS);
    ASSERT_EQ(vxputr(h, -987, record_data(1, 8).c_str()), SUCCESS);
    const int was = _vexasync;
    _vexasync = 1;
    {
        FaultPlan plan;
        plan.fail_nth(Call::sync, 1, EIO);
        ASSERT_EQ(vxflush(h), v_WTFAIL);
        EXPECT_EQ(_vexaerr, 1209);
        EXPECT_EQ(_vexaoserr, EIO);
    }
    _vexasync = was;
    EXPECT_EQ(vxclose(h), SUCCESS);
}

// Every system call of a create, open, append and close failed in turn (the
// sweep fails each with EIO): the failing step reports that errno, a failed
// allocation ENOMEM, and a shortened write none.
TEST_F(OsError, EverySweptFailureCarriesItsCallsErrno) {
    int failures = 0;
    sweep_faults([] { std::remove("S.DBF"); },
                 [&](FaultPlan &, const Injection *injection) {
                     sys::failed_call_errno = 0;
                     const vxFIELD fs[] = {field("NAME", 'C', 8)};
                     const std::string record = record_data(1, 8);
                     vxDATA *h = nullptr;
                     int16_t status = vxcreat("S.DBF", 1, fs);
                     if (status == SUCCESS) status = vxopen("S.DBF", &h);
                     for (int i = 0; i < 3 && status == SUCCESS; ++i) status = vxputr(h, -987, record.c_str());
                     if (h != nullptr) {
                         const int16_t closed = vxclose(h);
                         if (status == SUCCESS) status = closed;
                     }
                     if (injection == nullptr || status == SUCCESS) return;
                     ++failures;
                     SCOPED_TRACE(injection->describe() + ", detail " + std::to_string(_vexaerr));
                     if (injection->shorten)
                         EXPECT_EQ(_vexaoserr, 0);
                     else if (injection->kind == Call::allocate)
                         EXPECT_EQ(_vexaoserr, ENOMEM);
                     else
                         EXPECT_EQ(_vexaoserr, EIO);
                 });
    EXPECT_GT(failures, 10);
}

}  // namespace
}  // namespace vexa::test
