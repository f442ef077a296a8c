// The public header as C++ callers see it, and its agreement with the C view.
#include "vexa.h"

#include <cstddef>
#include <type_traits>

#include <gtest/gtest.h>

// Checks vexa.h from C++ and asks the helpers in c99_check.c what C sees. Layout and variable
// types are settled by static_assert during the build, values and addresses by the tests. C
// linkage leaves the types out of the symbol names, so these declarations must be kept in step
// with the C definitions by hand.
extern "C" int c99_field_size(void);
extern "C" int c99_field_name_offset(void);
extern "C" int c99_field_type_offset(void);
extern "C" int c99_field_width_offset(void);
extern "C" int c99_field_decimal_offset(void);
extern "C" int c99_status_sum(void);
extern "C" int c99_function_count(void);
extern "C" int c99_variables_at(const void *, const void *, const void *, const void *, const void *,
                                const void *);

static_assert(sizeof(vxFIELD) == 14, "a field descriptor is 14 bytes");
// The last member starts at 13 and the size is 14, so it takes one byte and no padding follows.
static_assert(offsetof(vxFIELD, type) == 11 && offsetof(vxFIELD, width) == 12 &&
              offsetof(vxFIELD, decimal) == 13);
// decltype on a bare name yields the declared type, so an added const would fail too.
static_assert(std::is_same_v<decltype(_vexaerr), int16_t>);
static_assert(std::is_same_v<decltype(_vexarecno), int32_t>);
static_assert(std::is_same_v<decltype(_vexamemolimit), int16_t>);
static_assert(std::is_same_v<decltype(_vexamemowidth), int16_t>);
static_assert(std::is_same_v<decltype(_vexasync), int>);
static_assert(std::is_same_v<decltype(_vexacache), long>);

TEST(PublicHeader, StatusNamesHaveTheirValues) {
    // Listed in ascending order, since each index is the expected value: v_BADREC at index 3 must
    // be 3.
    const int values[] = {SUCCESS, v_ERROR, v_NODBF,  v_BADREC, v_WTFAIL, v_NONDX,
                          v_KYLONG, v_NOKEY, v_MAYBE, v_ENDKEY, v_NOSYNC, v_TOPKEY};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(values[i], i);
}

TEST(PublicHeader, CAndCppAgreeOnTheFieldLayout) {
    EXPECT_EQ(c99_field_size(), 14);
    EXPECT_EQ(c99_field_name_offset(), 0);
    EXPECT_EQ(c99_field_type_offset(), 11);
    EXPECT_EQ(c99_field_width_offset(), 12);
    EXPECT_EQ(c99_field_decimal_offset(), 13);
    EXPECT_EQ(c99_status_sum(), 66);
}

TEST(PublicHeader, CTakesTheAddressOfEveryFunctionAndVariable) {
    EXPECT_EQ(c99_function_count(), 39);
    EXPECT_TRUE(c99_variables_at(&_vexaerr, &_vexarecno, &_vexamemolimit, &_vexamemowidth, &_vexasync,
                                  &_vexacache));
}

// Nothing is reset first, so this holds only while no earlier test in the same process has changed
// these variables.
TEST(PublicHeader, LibraryVariablesStartAtTheirInitialValues) {
    EXPECT_EQ(_vexaerr, 0);
    EXPECT_EQ(_vexarecno, 0);
    EXPECT_EQ(_vexamemolimit, 5000);
    EXPECT_EQ(_vexamemowidth, 66);
    EXPECT_EQ(_vexasync, 0);
    EXPECT_EQ(_vexacache, 4194304L);
}
