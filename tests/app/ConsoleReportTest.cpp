// The console's bar: what it shows and what its rate and time left say, from nothing done to
// all of it.
#include <gtest/gtest.h>

#include <string>

#include "app/ConsoleReport.h"

namespace tvx::app {
namespace {

TEST(ConsoleBar, RateAndTimeLeftFromTheFirstPercentToTheLast) {
  const struct {
    int percent;
    double elapsed;
    double bytesPerSecond;
    double secondsLeft;
    const char* course;
    const char* fields;
  } cases[] = {
      // Nothing done yet, or no time passed: nothing is known, and JSON gets numbers still.
      {0, 2.0, 0, 0, "", "\"progress\": 0, \"bytes_per_second\": 0, \"seconds_left\": 0.0"},
      {50, 0.0, 0, 0, "", "\"progress\": 50, \"bytes_per_second\": 0, \"seconds_left\": 0.0"},
      {1, 1.0, 20480, 99, "    20.0 KiB/s  noch 1:39",
       "\"progress\": 1, \"bytes_per_second\": 20480, \"seconds_left\": 99.0"},
      {50, 4.0, 256000, 4, "   250.0 KiB/s  noch 0:04",
       "\"progress\": 50, \"bytes_per_second\": 256000, \"seconds_left\": 4.0"},
      {100, 8.0, 256000, 0, "   250.0 KiB/s  noch 0:00",
       "\"progress\": 100, \"bytes_per_second\": 256000, \"seconds_left\": 0.0"},
  };
  constexpr double kTotal = 2048000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.percent);
    const BarRate rate = RateOf(kTotal, c.percent, c.elapsed);
    EXPECT_DOUBLE_EQ(rate.bytesPerSecond, c.bytesPerSecond);
    EXPECT_DOUBLE_EQ(rate.secondsLeft, c.secondsLeft);
    EXPECT_EQ(CourseText(rate), c.course);
    EXPECT_EQ(ProgressFields(c.percent, rate), c.fields);
  }
}

TEST(ConsoleBar, FillsInProportionAndNeverBeyondItsWidth) {
  const struct {
    int percent;
    const char* text;
  } cases[] = {
      {-5, "[..........]  -5 %"},  {0, "[..........]   0 %"},  {9, "[..........]   9 %"},
      {10, "[#.........]  10 %"},  {99, "[#########.]  99 %"}, {100, "[##########] 100 %"},
      {120, "[##########] 120 %"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BarText(c.percent, 10), c.text) << c.percent;
}

}  // namespace
}  // namespace tvx::app
