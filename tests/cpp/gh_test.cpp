// Reading gh's pull-request listing: the fields of each entry, and every
// output that is not a well-formed listing counting as no pull request.
#include "git/pull_requests.h"

#include <gtest/gtest.h>

namespace quarnet {
namespace {

TEST(PrListing, ReadsEveryEntryInOrder) {
  auto prs = parse_pr_list(R"(  [{"url": "https://h/pr/3", "state": "CLOSED", "number": 3, "isDraft": true,
                                  "title": "ignored"},
                                 {"url": "https://h/pr/9", "state": "open", "number": 18446744073709551615}]
                          )");
  ASSERT_EQ(prs.size(), 2u);
  EXPECT_EQ(prs[0].url, "https://h/pr/3");
  EXPECT_EQ(prs[0].state, "CLOSED");
  EXPECT_EQ(prs[0].number, 3u);
  EXPECT_TRUE(prs[0].is_draft);
  EXPECT_EQ(prs[1].state, "open");
  EXPECT_EQ(prs[1].number, 18446744073709551615u);
  EXPECT_FALSE(prs[1].is_draft);  // no isDraft key
  EXPECT_TRUE(parse_pr_list("[]").empty());
}

TEST(PrListing, AnythingButAWellFormedArrayIsEmpty) {
  const char* entry = R"({"url": "u", "state": "OPEN", "number": 1})";
  ASSERT_EQ(parse_pr_list(std::string("[") + entry + "]").size(), 1u);
  for (std::string bad : {
           std::string("no pull requests found"),
           std::string(""),
           std::string(entry),                                   // an object, not an array
           std::string("[") + entry + "] trailing",              // something after the array
           std::string("[") + entry + ", 5]",                    // an entry that is not an object
           std::string(R"([{"state": "OPEN", "number": 1}])"),   // url missing
           std::string(R"([{"url": "u", "number": 1}])"),        // state missing
           std::string(R"([{"url": "u", "state": "OPEN"}])"),    // number missing
           std::string(R"([{"url": "u", "state": "OPEN", "number": -1}])"),
           std::string(R"([{"url": "u", "state": "OPEN", "number": 1.5}])"),
           std::string(R"([{"url": "u", "state": "OPEN", "number": "1"}])"),
           std::string(R"([{"url": 7, "state": "OPEN", "number": 1}])"),
           std::string(R"([{"url": "u", "state": "OPEN", "number": 1, "isDraft": "yes"}])"),
           std::string(R"([{"url": "u", "state": "OPEN", "number": 1, "isDraft": null}])"),
       }) {
    EXPECT_TRUE(parse_pr_list(bad).empty()) << bad;
  }
}

// One word for a pull request's checks, from check runs (status and a
// conclusion that is null until they finish) and commit statuses (state).
TEST(PrSummary, ChecksInOneWord) {
  const std::pair<const char*, const char*> cases[] = {
      {"[]", ""},
      {R"([{"status": "COMPLETED", "conclusion": "SUCCESS"}, {"state": "SUCCESS"}])", "passing"},
      {R"([{"status": "COMPLETED", "conclusion": "SKIPPED"}, {"status": "IN_PROGRESS", "conclusion": null}])",
       "pending"},
      {R"([{"state": "PENDING"}, {"status": "COMPLETED", "conclusion": "SUCCESS"}])", "pending"},
      {R"([{"status": "IN_PROGRESS", "conclusion": null}, {"status": "COMPLETED", "conclusion": "FAILURE"}])",
       "failing"},
      {R"([{"state": "ERROR"}, 5, null])", "failing"},
  };
  for (const auto& [rollup, word] : cases) {
    auto pr = parse_pr_summary(std::string(R"({"number": 4, "state": "open", "isDraft": true, "baseRefName": "b",)") +
                               R"("url": "u", "statusCheckRollup": )" + rollup + "}");
    ASSERT_TRUE(pr) << rollup;
    EXPECT_EQ(pr->checks, word) << rollup;
    EXPECT_EQ(pr->state, "OPEN");
    EXPECT_TRUE(pr->is_draft);
    EXPECT_EQ(pr->base, "b");
  }
  EXPECT_FALSE(parse_pr_summary(R"({"state": "OPEN"})"));
  EXPECT_FALSE(parse_pr_summary("no pull requests found"));
}

}  // namespace
}  // namespace quarnet
