// Dates of the proleptic Gregorian calendar and their Julian day numbers, the
// form in which date keys are stored.  Everything here runs in constant time:
// no loop over years or days.
#ifndef VEXA_CONVERT_JULIAN_H
#define VEXA_CONVERT_JULIAN_H

#include <cstdint>

namespace vexa::julian {

// The range of date keys: 0001-01-01 to 9999-12-31.
inline constexpr double kFirstDay = 1721426.0;
inline constexpr double kLastDay = 5373484.0;

// Day number of 0000-12-31, the day before the first.
inline constexpr double kDayZero = 1721425.0;

struct Date {
    int year;   // 1 to 9999
    int month;  // 1 to 12
    int day;    // 1 to the month's length
};

[[nodiscard]] bool is_leap(int year);

// Reads YYYYMMDD from the first 8 characters of text (stopping at the first
// non-digit, so nothing past a NUL is read).  False when the text is not a
// valid date: a non-digit, year 0, month outside 1-12, day beyond the month.
[[nodiscard]] bool parse(const char *text, Date &date);

// The Julian day number of a valid date, as a whole-numbered double.
[[nodiscard]] double day_number(const Date &date);

// The date of a whole day number from kFirstDay to kLastDay: an estimate from
// the 400-year cycle, corrected by at most one day.
[[nodiscard]] Date date_of(double day);

// The day after and the day before a valid date.
[[nodiscard]] Date next_day(Date date);
[[nodiscard]] Date previous_day(Date date);

// Writes the date as YYYYMMDD and a NUL: 9 bytes.
void format(const Date &date, char *text);

}  // namespace vexa::julian

#endif
