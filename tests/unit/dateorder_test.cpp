// The order of pictures by the dates they were taken.

#include "media/dateorder.h"
#include "platform/background.h"
#include "platform/fake/fakeplatform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using testing::ElementsAreArray;

namespace {

class Progress : public platform::WorkProgress {
public:
    // Turns true once the latest count reaches cancelAfter: with 2 it is false at 0 and 1 and true
    // at 2. A negative value never cancels.
    bool isCancelled() const override { return cancelAfter >= 0 && reported >= cancelAfter; }
    void report(std::int64_t count) override { reported = count; }
    std::int64_t cancelAfter = -1;
    std::int64_t reported = 0;
};

struct OrderCase {
    const char* name;
    std::vector<std::pair<std::string, std::int64_t>> walked; // in walk order, with dates
    std::vector<std::string> expected;
};

// GoogleTest prints a parameter through this operator, so a failing case shows up by its name.
std::ostream& operator<<(std::ostream& out, const OrderCase& c) {
    return out << c.name;
}

class DateOrderTest : public testing::TestWithParam<OrderCase> {
protected:
    platform::fake::FakePlatform fake;
};

TEST_P(DateOrderTest, OldestFirstTiesByNaturalNameThenPath) {
    const OrderCase& c = GetParam();
    std::vector<std::string> list;
    for (const auto& [path, date] : c.walked) {
        list.push_back(path);
        // Dates are keyed by path, so both places of a repeated path share one date; a case that
        // repeats a path must give it the same date each time, as duplicates_kept does with 2.
        fake.dates.dates[path] = date;
    }
    Progress progress;
    ASSERT_TRUE(orderByDateTaken(list, progress));
    EXPECT_THAT(list, ElementsAreArray(c.expected));
    // The last count reported includes repeated paths: duplicates_kept has to end at 3.
    EXPECT_EQ(progress.reported, static_cast<std::int64_t>(list.size()));
}

// Paths that break a tie are compared naturally too: /p/2/a.jpg comes before /p/10/a.jpg, where a
// plain comparison of characters would put 10 first.
INSTANTIATE_TEST_SUITE_P(
    Orders, DateOrderTest,
    testing::Values(
        OrderCase{"dates_against_the_names",
                  {{"/p/a.jpg", 300}, {"/p/b.jpg", 200}, {"/p/c.jpg", 100}},
                  {"/p/c.jpg", "/p/b.jpg", "/p/a.jpg"}},
        // Names, not folders, break a tie; img2 before img10 as a file
        // manager shows them.
        OrderCase{"same_second_by_natural_name_across_folders",
                  {{"/a/img10.jpg", 5}, {"/b/img2.jpg", 5}, {"/c/IMG3.jpg", 5}, {"/d/x.jpg", 1}},
                  {"/d/x.jpg", "/b/img2.jpg", "/c/IMG3.jpg", "/a/img10.jpg"}},
        OrderCase{"same_name_same_second_by_path",
                  {{"/p/2/a.jpg", 7}, {"/p/10/a.jpg", 7}, {"/p/1/a.jpg", 7}},
                  {"/p/1/a.jpg", "/p/2/a.jpg", "/p/10/a.jpg"}},
        // A file reached twice stays twice, side by side.
        OrderCase{"duplicates_kept",
                  {{"/p/a.jpg", 2}, {"/p/b.jpg", 1}, {"/p/a.jpg", 2}},
                  {"/p/b.jpg", "/p/a.jpg", "/p/a.jpg"}},
        // Before 1970, and nothing known (0), still in order.
        OrderCase{"negative_and_unknown",
                  {{"/p/new.jpg", 1'700'000'000}, {"/p/none.jpg", 0}, {"/p/old.jpg", -100}},
                  {"/p/old.jpg", "/p/none.jpg", "/p/new.jpg"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DateOrderCancelTest, ACancelledReadingLeavesTheListAsItWasAndReadsNoMore) {
    platform::fake::FakePlatform fake;
    std::vector<std::string> list{"/p/c.jpg", "/p/b.jpg", "/p/a.jpg", "/p/d.jpg"};
    for (std::size_t i = 0; i < list.size(); ++i) {
        // c gets 4, b 3, a 2 and d 1, so a finished ordering would reverse the whole list and
        // could not be mistaken for one left alone.
        fake.dates.dates[list[i]] = static_cast<std::int64_t>(list.size() - i);
    }
    const std::vector<std::string> walked = list;
    Progress progress;
    progress.cancelAfter = 2;
    EXPECT_FALSE(orderByDateTaken(list, progress));
    EXPECT_EQ(list, walked);
    // With the cancel due at a count of 2, the third date must not be read.
    EXPECT_EQ(fake.dates.read.size(), 2u);
}

} // namespace
