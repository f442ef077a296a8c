#include "convert/julian.h"

#include <array>
#include <cmath>

namespace vexa::julian {

namespace {

// Days before the first day of each month.
constexpr std::array<uint16_t, 12> kOrdinaryYear = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr std::array<uint16_t, 12> kLeapYear = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335};

// Days in 400 Gregorian years: the calendar repeats after them.
constexpr double kCycleDays = 146097.0;
constexpr double kCycleYears = 400.0;

const std::array<uint16_t, 12> &days_before(int year) { return is_leap(year) ? kLeapYear : kOrdinaryYear; }

int month_length(int year, int month) {
    switch (month) {
    case 2: return is_leap(year) ? 29 : 28;
    case 4: case 6: case 9: case 11: return 30;
    default: return 31;
    }
}

// Digits of text[from, from + count) as a number, or -1 at a non-digit.
int digits(const char *text, int from, int count) {
    int value = 0;
    for (int i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// The integer part, plus one when there is a fraction: how many started units.
double started_units(double x) {
    const double whole = std::trunc(x);
    return x != whole ? whole + 1.0 : whole;
}

}  // namespace

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool parse(const char *text, Date &date) {
    // Each field is read only when every character before it was a digit, so
    // a short text is refused at its NUL.
    const int year = digits(text, 0, 4);
    if (year <= 0) return false;
    const int month = digits(text, 4, 2);
    if (month < 1 || month > 12) return false;
    const int day = digits(text, 6, 2);
    if (day < 1 || day > month_length(year, month)) return false;
    date = Date{year, month, day};
    return true;
}

double day_number(const Date &date) {
    const double y = date.year - 1;
    return y * 365.0 + std::trunc(y / 4.0) - std::trunc(y / 100.0) + std::trunc(y / 400.0) +
           days_before(date.year)[static_cast<std::size_t>(date.month - 1)] + date.day + kDayZero;
}

Date date_of(double day) {
    const double d = day - kDayZero;  // 0001-01-01 is day 1
    const int year = static_cast<int>(started_units(d * kCycleYears / kCycleDays));
    int day_of_year = static_cast<int>(started_units(std::fmod(d * kCycleYears, kCycleDays) / kCycleYears));
    if (day_of_year == 0) day_of_year = 366;

    // The month is the last one starting before the day of the year.
    const auto &table = days_before(year);
    std::size_t low = 0, high = 11;
    while (low < high) {
        const std::size_t middle = (low + high + 1) / 2;
        if (table[middle] < day_of_year)
            low = middle;
        else
            high = middle - 1;
    }
    int day_of_month = day_of_year - table[low];
    if (day_of_month > 31) day_of_month = 31;  // day 366 of an ordinary year
    const Date estimate{year, static_cast<int>(low) + 1, day_of_month};

    // The estimate is at most one day off; one conversion back tells which way.
    const double estimated_day = day_number(estimate);
    if (day > estimated_day) return next_day(estimate);
    if (day < estimated_day) return previous_day(estimate);
    return estimate;
}

Date next_day(Date date) {
    if (++date.day > month_length(date.year, date.month)) {
        date.day = 1;
        if (++date.month > 12) {
            date.month = 1;
            ++date.year;
        }
    }
    return date;
}

Date previous_day(Date date) {
    if (--date.day == 0) {
        if (--date.month == 0) {
            date.month = 12;
            --date.year;
        }
        date.day = month_length(date.year, date.month);
    }
    return date;
}

void format(const Date &date, char *text) {
    // Exactly four digits of year: a date outside 1-9999 never reaches here,
    // and the cut keeps the text at 9 bytes if one ever did.
    unsigned year = static_cast<unsigned>(date.year) % 10000u;
    for (int i = 3; i >= 0; --i, year /= 10) text[i] = static_cast<char>('0' + year % 10);
    text[4] = static_cast<char>('0' + date.month / 10 % 10);
    text[5] = static_cast<char>('0' + date.month % 10);
    text[6] = static_cast<char>('0' + date.day / 10 % 10);
    text[7] = static_cast<char>('0' + date.day % 10);
    text[8] = '\0';
}

}  // namespace vexa::julian
