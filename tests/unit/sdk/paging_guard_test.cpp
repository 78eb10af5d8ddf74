// When the paging loop gives up on a gateway: pages that repeat, and far more
// rows than the gateway's own total.
#include "sdk/paging_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace {

struct Page {
  std::string text;  // the page's `data` text
  int64_t rows;
  int64_t totalNum = 0;
};

// Page `n` of a table: distinct texts, `rows` rows each.
Page Distinct(int n, int64_t rows, int64_t totalNum) {
  return {"{\"rows\":[" + std::to_string(n) + "]}", rows, totalNum};
}

// Feeds `pages` through a guard as the paging loop does; returns the error
// ("" when every page was admitted).
std::string PageThrough(int64_t pageSize, const std::vector<Page>& pages,
                sdk::PagingGuard::Digest digest = sdk::PagingGuard::DefaultDigest) {
  sdk::PagingGuard guard(pageSize, digest);
  sdk::RowList rows;
  for (size_t i = 0; i < pages.size(); ++i) {
    sdk::DataResult page;
    page.TotalNum = pages[i].totalNum;
    page.Rows.text = pages[i].text;
    page.Rows.rows.assign(static_cast<size_t>(pages[i].rows), sdk::RowSpan{0, 1});
    if (base::Status s = guard.Admit(static_cast<int64_t>(i) + 1, page, rows); !s.ok()) return s.text();
    rows.Append(std::move(page.Rows));
  }
  return "";
}

uint64_t Collide(std::string_view) { return 42; }

TEST(PagingGuardTest, RepeatedPages) {
  const Page a{"{\"rows\":[1,2]}", 2}, b{"{\"rows\":[3,4]}", 2}, c{"{\"rows\":[5,6]}", 2};
  const Page a_spaced{"{\"rows\":[1,2]} ", 2};
  // The client leaves spaces where the envelope before `data` stood.
  const Page a_after_longer_head{"      {\"rows\":[1,2]}", 2};
  // Long pages equal in their length and wherever a cheap look samples them,
  // which only a byte in the middle tells apart.
  std::string long_text(1 << 20, 'x');
  const Page long_a{long_text, 2};
  long_text[(1 << 19) + 7] = 'y';
  const Page long_b{long_text, 2};
  const struct {
    const char* name;
    std::vector<Page> pages;
    sdk::PagingGuard::Digest digest;
    std::string error;
  } cases[] = {
      {"the same page again", {a, a}, sdk::PagingGuard::DefaultDigest,
       "page 2 repeats page 1 byte for byte: the gateway ignores pageNum, stopping"},
      {"two pages alternating", {a, b, a}, sdk::PagingGuard::DefaultDigest,
       "page 3 repeats page 1 byte for byte: the gateway ignores pageNum, stopping"},
      {"a longer cycle", {a, b, c, b}, sdk::PagingGuard::DefaultDigest,
       "page 4 repeats page 2 byte for byte: the gateway ignores pageNum, stopping"},
      {"equal rows, other bytes", {a, a_spaced, b, c}, sdk::PagingGuard::DefaultDigest, ""},
      {"a repeat after a longer envelope", {a, b, a_after_longer_head},
       sdk::PagingGuard::DefaultDigest,
       "page 3 repeats page 1 byte for byte: the gateway ignores pageNum, stopping"},
      {"long pages that differ in one byte", {long_a, long_b}, sdk::PagingGuard::DefaultDigest,
       ""},
      {"long pages that differ in one byte, then one repeats", {long_a, long_b, c, long_b},
       sdk::PagingGuard::DefaultDigest,
       "page 4 repeats page 2 byte for byte: the gateway ignores pageNum, stopping"},
      // Equal digests alone prove nothing: the bytes decide.
      {"digests collide, pages differ", {a, b, c}, Collide, ""},
      {"digests collide, a page repeats", {a, b, c, b}, Collide,
       "page 4 repeats page 2 byte for byte: the gateway ignores pageNum, stopping"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PageThrough(2, c.pages, c.digest), c.error) << c.name;
  }
}

TEST(PagingGuardTest, RowsFarBeyondTheTotal) {
  const auto pages = [](int count, int64_t rows, std::vector<int64_t> totals) {
    std::vector<Page> out;
    for (int n = 1; n <= count; ++n) {
      const int64_t total = totals[std::min<size_t>(static_cast<size_t>(n - 1), totals.size() - 1)];
      out.push_back(Distinct(n, rows, total));
    }
    return out;
  };
  constexpr int64_t kHuge = std::numeric_limits<int64_t>::max();
  const struct {
    const char* name;
    int64_t pageSize;
    std::vector<Page> pages;
    std::string error;
  } cases[] = {
      // 2 x 10 + 2 = 22 rows may arrive; page 12 brings 24.
      {"pages past twice the total", 2, pages(12, 2, {10}),
       "page 12 brings the rows received to 24, more than twice the totalNum of 10 plus a "
       "page: the paging does not end, stopping"},
      {"up to twice the total plus a page", 2, pages(11, 2, {10}), ""},
      {"the largest total so far counts", 2, pages(12, 2, {10, 0, 3}),
       "page 12 brings the rows received to 24, more than twice the totalNum of 10 plus a "
       "page: the paging does not end, stopping"},
      {"a table that grows", 2, pages(20, 2, {10, 12, 16, 20, 24, 28}), ""},
      {"a total of one page's rows is not a total", 2, pages(40, 2, {2}), ""},
      {"no total", 2, pages(40, 2, {0}), ""},
      {"page size 0: rule off", 0, pages(40, 2, {10}), ""},
      {"negative page size: rule off", -1, pages(40, 2, {10}), ""},
      {"a total too large to double", 2, pages(5, 2, {kHuge}), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PageThrough(c.pageSize, c.pages), c.error) << c.name;
  }
}

}  // namespace
