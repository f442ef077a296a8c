// How many records a data file has as its callers see them.
#ifndef VEXA_DATA_RECORD_COUNT_H
#define VEXA_DATA_RECORD_COUNT_H

#include <cstdint>

#include "data/data_table.h"

namespace vexa::data {

// The size as callers see it: records in the file plus those waiting in an
// append or insert buffer, minus those a removal buffer names.
[[nodiscard]] int16_t dbfsize(const vxDATA &e, int64_t *size);

}  // namespace vexa::data

#endif
