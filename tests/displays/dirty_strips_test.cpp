/*
 * Checks DirtyStrips, which cuts each added rectangle along x into fixed strips and keeps, for
 * each strip, the bounding rectangle of all that was added to it. forEach hands out the kept
 * rectangles, empty says whether any is kept, and clear drops them all.
 */
#include "platform/dirty_strips.h"
#include "support/qt_print.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// Collects in forEach's order, so the comparisons also check order.
std::vector<QRect> rectsOf(const DirtyStrips& strips) {
    std::vector<QRect> out;
    strips.forEach([&](const QRect& r) { out.push_back(r); });
    return out;
}

struct StripCase {
    const char* name;
    std::vector<QRect> added;
    std::vector<QRect> expected;
};

class DirtyStripsTest : public testing::TestWithParam<StripCase> {};

TEST_P(DirtyStripsTest, KeepsOneRectanglePerStripAroundWhatChangedInIt) {
    DirtyStrips strips;
    for (const QRect& r : GetParam().added)
        strips.add(r);
    EXPECT_EQ(rectsOf(strips), GetParam().expected);
    EXPECT_EQ(strips.empty(), GetParam().expected.empty());
    strips.clear();
    EXPECT_TRUE(strips.empty());
}

// The cases fit strips 32 pixels wide from x 0, so a rectangle from 30 to 70 splits at 32 and 64.
// The strip from 480 on takes everything right of it, x below 0 stays in the first strip, and a
// null rectangle adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, DirtyStripsTest,
    testing::Values(StripCase{"nothing", {QRect()}, {}},
                    StripCase{"inside_one_strip", {QRect(3, 10, 5, 4)}, {QRect(3, 10, 5, 4)}},
                    StripCase{
                        "same_strip_grows", {QRect(0, 0, 1, 1), QRect(10, 20, 1, 1)}, {QRect(0, 0, 11, 21)}},
                    StripCase{"side_by_side_at_other_heights",
                              {QRect(5, 0, 1, 3), QRect(40, 50, 1, 4)},
                              {QRect(5, 0, 1, 3), QRect(40, 50, 1, 4)}},
                    StripCase{"across_strips",
                              {QRect(30, 5, 40, 2)},
                              {QRect(30, 5, 2, 2), QRect(32, 5, 32, 2), QRect(64, 5, 6, 2)}},
                    StripCase{"last_strip_takes_the_rest",
                              {QRect(470, 0, 200, 1)},
                              {QRect(470, 0, 10, 1), QRect(480, 0, 190, 1)}},
                    StripCase{"left_of_zero", {QRect(-5, 0, 10, 1)}, {QRect(-5, 0, 10, 1)}}),
    [](const testing::TestParamInfo<StripCase>& c) { return std::string(c.param.name); });

} // namespace
