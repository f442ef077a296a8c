// vxstrerror and vxversion: the text of a failure, and the library's version.
#include <algorithm>
#include <array>

#include "frame/detail_table.h"
#include "frame/frame.h"
#include "vexa.h"

namespace vexa {
namespace {

// Each row of the .def file is a VX_DETAIL call giving routine before status; the macro swaps them
// into DetailText's member order. The array takes its length from the rows, so a new detail needs
// only a new line there.
constexpr std::array kDetails = {
#define VX_DETAIL(number, routine, status, text) DetailText{number, status, routine, text},
#include "frame/detail_table.def"
#undef VX_DETAIL
};

// Lookup is a binary search, so the rows must stay in order.
static_assert(std::is_sorted(kDetails.begin(), kDetails.end(),
                             [](const DetailText &a, const DetailText &b) { return a.number <= b.number; }),
              "detail_table.def must list each number once, in ascending order");

// Used by vxstrerror when neither the detail nor the status is known, so its caller gets a text
// and not a null pointer.
constexpr const char *kUnknownStatus = "The status is not one the library returns.";

}  // namespace

std::span<const DetailText> detail_table() { return kDetails; }

// lower_bound stops at the first row whose number is not below the one sought, which for a missing
// number is the next greater row or the end; hence both tests. With rows 5 and 8 adjacent, a
// search for 6 stops at 8 and gives nullptr.
const DetailText *find_detail(int16_t number) {
    const auto *at = std::lower_bound(kDetails.begin(), kDetails.end(), number,
                                      [](const DetailText &row, int16_t n) { return row.number < n; });
    return at != kDetails.end() && at->number == number ? &*at : nullptr;
}

const char *status_text(int16_t status) {
    // A new status needs a case here, or vxstrerror falls back to kUnknownStatus whenever the
    // detail has no row either.
    switch (status) {
    case SUCCESS: return "The operation succeeded.";
    case v_ERROR:
        return "The operation failed: a bad handle or argument, a full handle table, or a file that "
               "could not be created, opened, positioned, read or closed.";
    case v_NODBF: return "The file is not a valid data file.";
    case v_BADREC: return "The record number lies outside the data file's records.";
    case v_WTFAIL: return "A write to a file stored fewer bytes than asked.";
    case v_NONDX: return "The file is not a valid index file.";
    case v_KYLONG: return "The key expression is empty or too long for an index header.";
    case v_NOKEY: return "The index is empty, or the key sought is not in it.";
    case v_MAYBE: return "The key is not in the index; the position is at the nearest greater key.";
    case v_ENDKEY: return "There is no key beyond the position: the end of the index.";
    case v_NOSYNC: return "The index names a record that the data file does not have.";
    case v_TOPKEY: return "There is no key before the position: the top of the index.";
    case kNoMemory: return "The library could not obtain heap memory.";
    case kBadDate: return "A key conversion refused the date.";
    default: return nullptr;
    }
}

}  // namespace vexa

extern "C" {

// The texts have static storage, so the caller must not free them.
const char *vxstrerror(int16_t status, int16_t detail) {
    const char *general = vexa::status_text(status);
    // Success is settled before the detail is looked at, so a number left from an earlier failure
    // cannot turn it into an error text.
    if (status == SUCCESS) return general;
    // The detail is the more specific of the two, so its text wins over the general one.
    if (const vexa::DetailText *row = vexa::find_detail(detail)) return row->text;
    return general != nullptr ? general : vexa::kUnknownStatus;
}

const char *vxversion(void) { return VEXA_VERSION; }

}  // extern "C"
