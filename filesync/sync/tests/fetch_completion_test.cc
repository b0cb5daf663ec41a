/*
 * Exercises how the answers of several polls become one: a pure fold of (status, summary) pairs, a
 * collector that hands out one completion per poll, and the fetch completion that puts both to
 * use. Results flow from the registered completions into the collector, which passes them on in
 * registration order once all have reported and the final callback is set. The fold then turns
 * that list into a single status and summary. Everything runs synchronously on the test's thread,
 * so the order of calls in a test is the order of reports.
 */
#include "filesync/sync/client/sync/fetch_completion.h"

#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace vasko {
namespace {

PollSummary Summary(int32_t count, int64_t largest, std::unordered_set<std::string> ids = {}) {
  PollSummary summary;
  summary.change_count = count;
  summary.largest_change_id = largest;
  summary.ids = std::move(ids);
  return summary;
}

// Records every answer handed to it.
struct Answers {
  // The callback captures `this`, so the Answers object must stay in place and outlive every
  // callback taken from it. Both vectors grow together: one index names one answer.
  PollCallback Callback() {
    return [this](Status status, PollSummary summary) {
      statuses.push_back(status);
      summaries.push_back(std::move(summary));
    };
  }
  std::vector<Status> statuses;
  std::vector<PollSummary> summaries;
};

TEST(CombinePollSummariesTest, StatusRanks) {
  struct Case {
    const char* name;
    std::vector<Status> statuses;
    Status expected;
  };
  // Together the rows give three ranks: an unavailability beats an ordinary failure, which beats
  // success. Within a rank the later result wins, so GENERIC_ERROR then AUTH_ERROR gives
  // AUTH_ERROR. CANCELLED has no rank, and an empty list counts as success.
  const Case cases[] = {
      {"all succeed", {Status::SUCCESS, Status::SUCCESS}, Status::SUCCESS},
      {"unavailability outranks a later failure",
       {Status::UNAVAILABLE_WHILE_OFFLINE, Status::GENERIC_ERROR},
       Status::UNAVAILABLE_WHILE_OFFLINE},
      {"unavailability outranks an earlier failure",
       {Status::GENERIC_ERROR, Status::TEMPORARILY_UNAVAILABLE}, Status::TEMPORARILY_UNAVAILABLE},
      {"later ordinary failure wins", {Status::GENERIC_ERROR, Status::AUTH_ERROR},
       Status::AUTH_ERROR},
      {"later unavailability wins", {Status::DOWNLOAD_PAUSED, Status::UNAVAILABLE_WHILE_OFFLINE},
       Status::UNAVAILABLE_WHILE_OFFLINE},
      {"download paused is an unavailability", {Status::DOWNLOAD_PAUSED, Status::AUTH_ERROR},
       Status::DOWNLOAD_PAUSED},
      {"cancelled is skipped", {Status::SUCCESS, Status::CANCELLED, Status::SUCCESS},
       Status::SUCCESS},
      {"cancelled does not hide a failure", {Status::GENERIC_ERROR, Status::CANCELLED},
       Status::GENERIC_ERROR},
      {"nothing at all", {}, Status::SUCCESS},
  };
  for (const Case& c : cases) {
    std::vector<PollResult> results;
    for (Status status : c.statuses) results.emplace_back(status, Summary(1, 1));
    Answers answers;
    CombinePollSummaries(std::move(results), answers.Callback());
    // An ASSERT, because the next line indexes the vector; it also rejects a second answer.
    ASSERT_EQ(answers.statuses.size(), 1u) << c.name;
    EXPECT_EQ(answers.statuses[0], c.expected) << c.name;
  }
}

TEST(CombinePollSummariesTest, SumsCountsKeepsTheLargestIdAndUnitesIds) {
  std::vector<PollResult> results;
  results.emplace_back(Status::SUCCESS, Summary(3, 40, {"a", "b"}));
  // A failed result still contributes its summary: the count is 3 + 2 + 1 = 6, the largest id 90
  // comes from this failure, and the shared "b" appears once. Only the cancelled result is left
  // out whole, or its 100 and 1000 would show.
  results.emplace_back(Status::GENERIC_ERROR, Summary(2, 90, {"b", "c"}));
  results.emplace_back(Status::CANCELLED, Summary(100, 1000, {"skipped"}));
  results.emplace_back(Status::SUCCESS, Summary(1, 70, {"d"}));
  Answers answers;
  CombinePollSummaries(std::move(results), answers.Callback());
  ASSERT_EQ(answers.summaries.size(), 1u);
  EXPECT_EQ(answers.summaries[0].change_count, 6);
  EXPECT_EQ(answers.summaries[0].largest_change_id, 90);
  EXPECT_EQ(answers.summaries[0].ids, (std::unordered_set<std::string>{"a", "b", "c", "d"}));
}

TEST(CombinePollSummariesTest, TheLargestChangeIdNeverFallsBelowZero) {
  std::vector<PollResult> results;
  // A plain maximum of the inputs would be -1; the fold's floor of zero makes it 0.
  results.emplace_back(Status::SUCCESS, Summary(0, -1));
  results.emplace_back(Status::SUCCESS, Summary(0, -5));
  Answers answers;
  CombinePollSummaries(std::move(results), answers.Callback());
  ASSERT_EQ(answers.summaries.size(), 1u);
  EXPECT_EQ(answers.summaries[0].largest_change_id, 0);
}

class FetchAggregatorTest : public ::testing::Test {
 protected:
  // Counts each firing, so a repeated final callback shows up in `finals_` even though `results_`
  // keeps just the latest list.
  FetchAggregator::FinalCallback Final() {
    return [this](std::vector<PollResult> results) {
      ++finals_;
      results_ = std::move(results);
    };
  }
  int finals_ = 0;
  std::vector<PollResult> results_;
};

TEST_F(FetchAggregatorTest, FiresOnceAfterTheLastReportInIndexOrder) {
  std::shared_ptr<FetchAggregator> aggregator = FetchAggregator::Create();
  PollCallback first = aggregator->Register();
  PollCallback second = aggregator->Register();
  PollCallback third = aggregator->Register();
  aggregator->SetFinal(Final());
  // Reports arrive third, first, second, while the results must follow the order of Register().
  third(Status::GENERIC_ERROR, Summary(3, 3));
  first(Status::SUCCESS, Summary(1, 1));
  EXPECT_EQ(finals_, 0);
  // A cancelled report still completes its slot and is kept in the list; skipping it is left to
  // CombinePollSummaries.
  second(Status::CANCELLED, Summary(2, 2));
  EXPECT_EQ(finals_, 1);
  ASSERT_EQ(results_.size(), 3u);
  EXPECT_EQ(results_[0].first, Status::SUCCESS);
  EXPECT_EQ(results_[1].first, Status::CANCELLED);
  EXPECT_EQ(results_[2].first, Status::GENERIC_ERROR);
  EXPECT_EQ(results_[2].second.change_count, 3);
}

TEST_F(FetchAggregatorTest, FiresWhenEveryReportCameBeforeSetFinal) {
  std::shared_ptr<FetchAggregator> aggregator = FetchAggregator::Create();
  // After this line every completion registered so far has reported. Nothing may fire yet, since
  // more can be registered until SetFinal is called.
  aggregator->Register()(Status::SUCCESS, Summary(1, 1));
  aggregator->Register()(Status::SUCCESS, Summary(2, 2));
  EXPECT_EQ(finals_, 0);
  aggregator->SetFinal(Final());
  EXPECT_EQ(finals_, 1);
  EXPECT_EQ(results_.size(), 2u);
}

TEST_F(FetchAggregatorTest, ASecondReportOfOneCompletionIsDropped) {
  std::shared_ptr<FetchAggregator> aggregator = FetchAggregator::Create();
  PollCallback first = aggregator->Register();
  PollCallback second = aggregator->Register();
  aggregator->SetFinal(Final());
  first(Status::SUCCESS, Summary(1, 1));
  first(Status::GENERIC_ERROR, Summary(9, 9));  // must not stand in for `second`
  EXPECT_EQ(finals_, 0);
  // The count covers distinct completions, not calls: two calls of `first` make 1.
  EXPECT_EQ(aggregator->completed(), 1);
  second(Status::SUCCESS, Summary(2, 2));
  EXPECT_EQ(finals_, 1);
  ASSERT_EQ(results_.size(), 2u);
  // The first report stands: 1, not the 9 of the repeat.
  EXPECT_EQ(results_[0].second.change_count, 1);
  // A repeat after the final callback must not fire it again.
  second(Status::SUCCESS, Summary(2, 2));
  EXPECT_EQ(finals_, 1);
}

CloudResult FetchResult(Status status, int32_t count, int64_t largest,
                        std::vector<int64_t> further_poll_ids = {}) {
  CloudResult result(status);
  result.change_count = count;
  result.largest_change_id = largest;
  // Fixed ids, so a test can tell the fetch's own ids from those the further polls add.
  result.ids = {"x", "y"};
  for (int64_t id : further_poll_ids) {
    torvy::ds::PollForChangesOptions options;
    options.set_change_id(id);
    result.further_polls.push_back(options);
  }
  return result;
}

TEST(OnFetchTaskCompleteTest, WithoutFurtherPollsAnswersTheResultAsItIs) {
  Answers answers;
  int polls = 0;
  OnFetchTaskComplete(
      FetchResult(Status::AUTH_ERROR, 4, -1),
      [&](const torvy::ds::PollForChangesOptions&, PollCallback) { ++polls; },
      answers.Callback());
  EXPECT_EQ(polls, 0);
  ASSERT_EQ(answers.statuses.size(), 1u);
  EXPECT_EQ(answers.statuses[0], Status::AUTH_ERROR);
  EXPECT_EQ(answers.summaries[0].change_count, 4);
  // The -1 comes through untouched, which shows that this path bypasses the fold and its floor of
  // zero.
  EXPECT_EQ(answers.summaries[0].largest_change_id, -1);
  EXPECT_EQ(answers.summaries[0].ids, (std::unordered_set<std::string>{"x", "y"}));
}

TEST(OnFetchTaskCompleteTest, RunsEachFurtherPollAndAnswersOnceWithTheCombination) {
  Answers answers;
  std::vector<int64_t> polled_ids;
  std::vector<PollCallback> pending;
  OnFetchTaskComplete(
      FetchResult(Status::SUCCESS, 2, -1, {10, 20, 30}),
      [&](const torvy::ds::PollForChangesOptions& options, PollCallback done) {
        polled_ids.push_back(options.change_id());
        if (options.change_id() == 10) {
          done(Status::SUCCESS, Summary(1, 15, {"z"}));  // answers before SetFinal
        } else {
          // Keeps the poll open after the call returns. `pending[0]` belongs to id 20 and
          // `pending[1]` to id 30; they are answered in reverse below.
          pending.push_back(std::move(done));
        }
      },
      answers.Callback());
  EXPECT_EQ(polled_ids, (std::vector<int64_t>{10, 20, 30}));
  EXPECT_TRUE(answers.statuses.empty());
  ASSERT_EQ(pending.size(), 2u);
  pending[1](Status::GENERIC_ERROR, Summary(5, 35));
  EXPECT_TRUE(answers.statuses.empty());
  pending[0](Status::TEMPORARILY_UNAVAILABLE, Summary(0, 25));
  ASSERT_EQ(answers.statuses.size(), 1u);
  // The unavailability of poll 20 outranks the GENERIC_ERROR of poll 30, although the latter was
  // reported first.
  EXPECT_EQ(answers.statuses[0], Status::TEMPORARILY_UNAVAILABLE);
  // The fetch's own result is part of the combination: 2 + 1 + 5 + 0 = 8. The largest id is the
  // maximum of -1, 15, 35 and 25.
  EXPECT_EQ(answers.summaries[0].change_count, 8);
  EXPECT_EQ(answers.summaries[0].largest_change_id, 35);
  EXPECT_EQ(answers.summaries[0].ids, (std::unordered_set<std::string>{"x", "y", "z"}));
}

TEST(OnFetchTaskCompleteTest, FurtherPollsAnsweringAtOnceStillAnswerOnce) {
  Answers answers;
  OnFetchTaskComplete(
      FetchResult(Status::SUCCESS, 1, -1, {1, 2}),
      [](const torvy::ds::PollForChangesOptions&, PollCallback done) {
        // Each poll completes inside the call that starts it, so the first is done before the
        // final callback can be due.
        done(Status::CANCELLED, Summary(50, 50));
      },
      answers.Callback());
  ASSERT_EQ(answers.statuses.size(), 1u);
  EXPECT_EQ(answers.statuses[0], Status::SUCCESS);
  // Both cancelled polls are skipped with their 50s, leaving the fetch's own count of 1. Its -1
  // becomes 0 here because further polls send the result through the fold.
  EXPECT_EQ(answers.summaries[0].change_count, 1);
  EXPECT_EQ(answers.summaries[0].largest_change_id, 0);
}

}  // namespace
}  // namespace vasko
