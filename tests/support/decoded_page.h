// A page's rows as the retrieval holds them, decoded from a JSON array, for
// tests of what keeps and reads pages.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "sdk/api.h"
#include "sdk/row_list.h"

inline sdk::PageRows DecodedPage(const std::string& array) {
  sdk::DataResult page;
  const base::Status s = sdk::decodeDataResult("{\"rows\":" + array + "}", &page);
  EXPECT_TRUE(s.ok()) << array << ": " << s.text();
  return std::move(page.Rows);
}
