// The operand writers that the engine's CHECK_op failures use.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "base/logging.h"

namespace {

// The parameter type picks the unsigned char writer: the int literals passed by the tests convert
// here, so 65 comes out as a quoted character and not as the number an int would print.
std::string Written(unsigned char value) {
  std::ostringstream out;
  base_logging::MakeCheckOpValueString(&out, value);
  return out.str();
}

TEST(CheckOpValueTest, BytesPrintAsCharactersOrNumbers) {
  EXPECT_EQ(Written(65), "'A'");
  // A space (32) and a tilde (126) are the two ends of printable ASCII. One step past the upper
  // end, 127 already takes the numeric form.
  EXPECT_EQ(Written(32), "' '");
  EXPECT_EQ(Written(126), "'~'");
  EXPECT_EQ(Written(10), "unsigned char value 10");
  EXPECT_EQ(Written(127), "unsigned char value 127");
  EXPECT_EQ(Written(255), "unsigned char value 255");
}

TEST(CheckOpValueTest, NullPointerPrintsAsNullptr) {
  std::ostringstream out;
  base_logging::MakeCheckOpValueString(&out, nullptr);
  EXPECT_EQ(out.str(), "nullptr");
}

TEST(CheckOpValueTest, EqualityCheckTexts) {
  EXPECT_EQ(base_logging::Check_EQImpl(7, 7, "7 == 7"), nullptr);
  // A failed comparison returns a heap string that the caller owns, hence the unique_ptr; a
  // passing one returns null.
  std::unique_ptr<std::string> text(base_logging::Check_EQImpl(0, 3, "0 == (this->n_outputs)"));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(*text, "0 == (this->n_outputs) (0 vs. 3)");
  const unsigned char a = 'x', b = 1;
  std::unique_ptr<std::string> bytes(base_logging::Check_EQImpl(a, b, "a == b"));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(*bytes, "a == b ('x' vs. unsigned char value 1)");
  int object = 0;
  int* address = &object;
  std::unique_ptr<std::string> pointers(
      base_logging::Check_EQImpl(address, address, "idata->initializer_obj == init"));
  EXPECT_EQ(pointers, nullptr);
}

}  // namespace
