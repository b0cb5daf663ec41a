#include <string>
#include <vector>

#include "factory_test/mmibench/touch.h"
#include "factory_test/mmibench/ui.h"
#include "gtest/gtest.h"

namespace {

TEST(UiLayoutTest, Layout720x1280) {
  UiLayout l = ui_compute_layout(720, 1280);
  EXPECT_EQ(l.char_height, 36);
  EXPECT_EQ(l.text_row_height, 46);
  EXPECT_EQ(l.menu_row_height, 79);
  EXPECT_EQ(l.title_height, 118);
  EXPECT_EQ(l.button_width, 180);
  EXPECT_EQ(l.button_height, 144);
  EXPECT_EQ(l.max_items, 12);
  EXPECT_EQ(l.max_rows, 22);
  // Landscape takes the smaller side.
  UiLayout wide = ui_compute_layout(1280, 720);
  EXPECT_EQ(wide.char_height, 36);
  EXPECT_EQ(wide.max_items, (720 - 144 - 118) / 79);
}

TEST(VirtualKeysTest, SynthesisedLineCoversRowsAndButtons) {
  UiLayout l = ui_compute_layout(720, 1280);
  std::vector<virtual_key> keys = parse_virtual_keys({build_virtual_key_line(l)});
  ASSERT_EQ(keys.size(), 15u);
  EXPECT_EQ(keys[1].key, 2);
  EXPECT_EQ(keys[1].center_y, 118 + 79 + 39);
  EXPECT_EQ(keys[1].width, 720);
  EXPECT_EQ(keys[12].key, KEY_VIR_PASS);
  EXPECT_EQ(keys[12].center_x, 90);
  EXPECT_EQ(keys[12].center_y, 1280 - 72);
  EXPECT_EQ(keys[13].key, KEY_VIR_FAIL);
  EXPECT_EQ(keys[13].center_x, 720 - 90);
  EXPECT_EQ(keys[14].key, KEY_VIR_NEXT_PAGE);
  EXPECT_EQ(keys[14].center_x, 360);
}

TEST(VirtualKeysTest, ParsingSkipsForeignGroupsAndBoundsKeysAndTokens) {
  std::vector<virtual_key> keys =
      parse_virtual_keys({"0x01:139:50:1330:100:80:0x02:1:2:3:4:5:0x01:158:300:1330:100:80"});
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].key, 139);
  EXPECT_EQ(keys[1].key, 158);
  EXPECT_EQ(keys[1].center_x, 300);
  std::string many;
  for (int i = 0; i < 40; ++i) many += (i ? ":" : "") + std::string("0x01:1:2:3:4:5");
  EXPECT_EQ(parse_virtual_keys({many}).size(), 32u);
  EXPECT_TRUE(parse_virtual_keys({"0x01:1:2"}).empty());  // an incomplete group
}

}  // namespace
