// vxstrerror and vxversion: a text for every detail the library sets, the
// status's meaning for any other number, and the version the header names.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "frame/detail_table.h"
#include "frame/frame.h"
#include "vexa.h"

namespace vexa {
namespace {

TEST(ErrorText, EveryDetailOfTheTableGivesItsOwnSentence) {
    ASSERT_GT(detail_table().size(), 150u);
    std::map<std::string, int16_t> seen;
    for (const DetailText &row : detail_table()) {
        SCOPED_TRACE(row.number);
        // The row's own status goes in with its number, so the answer must be the row's sentence
        // and not the meaning of the status.
        const char *text = vxstrerror(row.status, row.number);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, row.text);
        EXPECT_GT(std::strlen(text), 10u);
        EXPECT_EQ(text[std::strlen(text) - 1], '.');
        EXPECT_NE(row.status, SUCCESS);
        EXPECT_NE(status_text(row.status), nullptr) << "a row's status must be one the library returns";
        // Two failure points that mean different things read differently.
        const auto [at, fresh] = seen.emplace(text, row.number);
        EXPECT_TRUE(fresh) << row.number << " reads the same as " << at->second;
    }
}

TEST(ErrorText, TheTableIsInOrderAndEveryRoutineBelongsToItsNumber) {
    // Starting from 0 with a strict comparison proves that the numbers are positive, ascending and
    // free of duplicates.
    int16_t previous = 0;
    for (const DetailText &row : detail_table()) {
        EXPECT_GT(row.number, previous);
        previous = row.number;
        // Compares addresses: find_detail must return the table's own row, so detail_table has to
        // hand out the same storage on each call.
        EXPECT_EQ(find_detail(row.number), &row);
        EXPECT_GT(std::strlen(row.routine), 0u);
    }
}

TEST(ErrorText, KnownDetailsNameTheFailurePoint) {
    // The full sentence is pinned here, so rewording this row or the next means changing the test
    // too; the two checks after them look for one word.
    EXPECT_STREQ(vxstrerror(v_ERROR, 390), "The data file handle is null, not from vxopen, or already closed.");
    EXPECT_STREQ(vxstrerror(v_ERROR, 2707), "The index file holds a damaged node.");
    EXPECT_NE(std::strstr(vxstrerror(v_ERROR, 202), "vxopen"), nullptr);
    EXPECT_NE(std::strstr(vxstrerror(kNoMemory, 4303), "memory"), nullptr);
    // The status a detail goes with by mapping (a keyed read's v_NOSYNC over
    // the record read's 401) still gets the failure point's text.
    EXPECT_STREQ(vxstrerror(v_NOSYNC, 401), vxstrerror(v_BADREC, 401));
}

TEST(ErrorText, AnUnknownDetailGivesTheStatusMeaning) {
    // Zero, negatives, numbers that fall between known details (405 lies between 401 and 2707) and
    // both ends of int16_t.
    for (const int16_t unknown : {int16_t{0}, int16_t{-1}, int16_t{100}, int16_t{405}, int16_t{2502},
                                  int16_t{9999}, int16_t{32767}, int16_t{-32768}}) {
        SCOPED_TRACE(unknown);
        ASSERT_EQ(find_detail(unknown), nullptr);
        for (int16_t status = v_ERROR; status <= kBadDate; ++status)
            if (status_text(status) != nullptr) {
                EXPECT_STREQ(vxstrerror(status, unknown), status_text(status));
            }
    }
}

TEST(ErrorText, EveryStatusHasATextAndOnlyTheOnesReturnedHaveTheirOwn) {
    const std::set<int16_t> returned = {SUCCESS,  v_ERROR, v_NODBF,  v_BADREC, v_WTFAIL, v_NONDX,   v_KYLONG,
                                        v_NOKEY,  v_MAYBE, v_ENDKEY, v_NOSYNC, v_TOPKEY, kNoMemory, kBadDate};
    std::set<std::string> texts;
    // 13 is not in the set above and detail 0 has no row, so this is the shared fallback that a
    // status outside the set must give.
    const char *unknown_status = vxstrerror(13, 0);
    for (int status = -2; status <= 20; ++status) {
        SCOPED_TRACE(status);
        const char *text = vxstrerror(static_cast<int16_t>(status), 0);
        ASSERT_NE(text, nullptr);
        EXPECT_GT(std::strlen(text), 10u);
        if (returned.count(static_cast<int16_t>(status)) != 0) {
            EXPECT_TRUE(texts.insert(text).second) << "two statuses read the same";
            EXPECT_STRNE(text, unknown_status);
        } else {
            EXPECT_STREQ(text, unknown_status);
        }
    }
    // Holds only if the loop from -2 to 20 reaches each member of the set; a new status above 20
    // needs a wider loop.
    EXPECT_EQ(texts.size(), returned.size());
    EXPECT_STREQ(vxstrerror(32767, 1), unknown_status);
    EXPECT_STREQ(vxstrerror(-32768, 12345), unknown_status);
}

TEST(ErrorText, SuccessSaysSoWhateverTheStaleDetail) {
    // Detail 390 has its own sentence under v_ERROR, but SUCCESS outranks it. _vexaerr keeps its
    // value through later successes, so a caller can well pass an old detail here.
    EXPECT_STREQ(vxstrerror(SUCCESS, 390), vxstrerror(SUCCESS, 0));
    EXPECT_NE(std::strstr(vxstrerror(SUCCESS, 390), "succeeded"), nullptr);
}

TEST(ErrorText, TextsAreStaticAndReadNoState) {
    const char *first = vxstrerror(v_ERROR, 1590);
    _vexaerr = 101;
    _vexaoserr = 5;
    // EXPECT_EQ on two char pointers compares addresses, so the same static text must come back
    // although both globals changed. The next line shows that the fallback is not composed from
    // the unknown number.
    EXPECT_EQ(vxstrerror(v_ERROR, 1590), first);
    EXPECT_EQ(vxstrerror(v_NOKEY, 9999), vxstrerror(v_NOKEY, 8888));
    _vexaoserr = 0;
}

TEST(Version, TheLibraryAndTheHeaderSayOnePointZeroPointZero) {
    EXPECT_STREQ(VEXA_VERSION, "1.0.0");
    EXPECT_STREQ(vxversion(), VEXA_VERSION);
    // Rebuilds the string from the three numeric macros, so the text and the numbers cannot drift
    // apart. A version change has to update the literal above and the static_assert below.
    const std::string composed = std::to_string(VEXA_VERSION_MAJOR) + "." + std::to_string(VEXA_VERSION_MINOR) +
                                 "." + std::to_string(VEXA_VERSION_PATCH);
    EXPECT_EQ(composed, VEXA_VERSION);
    static_assert(VEXA_VERSION_MAJOR == 1 && VEXA_VERSION_MINOR == 0 && VEXA_VERSION_PATCH == 0);
}

}  // namespace
}  // namespace vexa
