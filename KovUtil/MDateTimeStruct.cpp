#include "KovUtil/MDateTimeStruct.h"

namespace {

bool isLeap(long long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

const int kMonthLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Days from 0000-03-01 (as the formula counts them) to 1970-01-01.
const long long kEpochDays = 719499;

// Division rounding toward minus infinity: for years from 0 on it is the plain
// truncating division, and it keeps dates before 0000-03-01 on their own day.
long long floorDiv(long long a, long long b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }

}  // namespace

void MDateTimeStruct::setCurrent() { m_seconds = static_cast<long long>(std::time(nullptr)); }

void MDateTimeStruct::updateLocalTime(tm& brokenDown) { m_seconds = mk_time(brokenDown); }

long long MDateTimeStruct::mk_time(tm& brokenDown) {
  // Months counted from March put the leap day at the end of the counted year.
  long long m = static_cast<long long>(brokenDown.tm_mon) - 2;
  long long y = brokenDown.tm_year;
  if (m <= 0) {
    m += 12;
    y -= 1;
  }
  const long long d = floorDiv(y, 4) - floorDiv(y, 100) + floorDiv(y, 400) + 367 * m / 12 + brokenDown.tm_mday;
  const long long days = d + 365 * y;
  return ((days * 24 + brokenDown.tm_hour) * 60 + brokenDown.tm_min) * 60 + brokenDown.tm_sec -
         kEpochDays * 86400;
}

void MDateTimeStruct::to_tm(long long seconds, tm* brokenDown) {
  long long days = seconds / 86400;
  long long secondOfDay = seconds % 86400;
  if (secondOfDay < 0) {
    secondOfDay += 86400;
    days -= 1;
  }

  // Whole 400-year cycles (146097 days each) first, then a walk of at most 400 years.
  long long year = 1970;
  const long long cycle = 146097;
  if (days >= cycle || days < 0) {
    long long cycles = days / cycle;
    if (days % cycle < 0) cycles -= 1;
    days -= cycles * cycle;
    year += cycles * 400;
  }
  for (;;) {
    const long long length = isLeap(year) ? 366 : 365;
    if (days < length) break;
    days -= length;
    ++year;
  }

  int month = 1;
  for (; month < 12; ++month) {
    const long long length = kMonthLength[month - 1] + ((month == 2 && isLeap(year)) ? 1 : 0);
    if (days < length) break;
    days -= length;
  }

  brokenDown->tm_year = static_cast<int>(year);
  brokenDown->tm_mon = month;
  brokenDown->tm_mday = static_cast<int>(days) + 1;
  brokenDown->tm_hour = static_cast<int>(secondOfDay / 3600);
  brokenDown->tm_min = static_cast<int>(secondOfDay % 3600 / 60);
  brokenDown->tm_sec = static_cast<int>(secondOfDay % 60);
}
