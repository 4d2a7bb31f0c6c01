// The typing plan's table against the input records: what the system this program follows
// is sent for each stroke, and nothing left down at the end.
#include <gtest/gtest.h>

#include "fake_clock.h"
#include "recording_keyboard.h"
#include "stroke_cases.h"

namespace velmora {
namespace {

TEST(KeyboardStrokes, EachCaseSendsItsInputRecords) {
  for (const testing::StrokeCase& c : testing::stroke_cases()) {
    SCOPED_TRACE(c.name);
    testing::FakeClock clock;
    testing::RecordingKeyboard keyboard(clock);
    testing::run_strokes(keyboard, c.steps);
    EXPECT_EQ(keyboard.lines(), c.records);
    EXPECT_TRUE(keyboard.held().empty());
  }
}

}  // namespace
}  // namespace velmora
