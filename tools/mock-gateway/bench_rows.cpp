#include "bench_rows.h"

#include <cstdio>
#include <iterator>

#include "json_text.h"

namespace mock {

namespace {

// Spreads neighbouring ids over all 64 bits. Unsigned arithmetic wraps by definition, so no id
// overflows here.
uint64_t Mix(uint64_t z) {
  z += 0x9E3779B97F4A7C15u;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

const char* const kCustomers[] = {"张伟",        "王芳",         "欧阳娜娜",
                                  "Smith, John", "O'Brien",      "Anna \"Annie\" Lee",
                                  "Zoë Müller",  "José García",  "陈静"};
const char* const kCities[] = {"北京", "上海", "深圳", "杭州", "Chengdu", "Wuhan"};
const char* const kStreets[] = {"科技园南路 88 号", "Nanjing Road 1200, Unit 5",
                                "人民路 1 号院 3 栋", "West Lake Ave. 7"};
const char* const kRemarks[] = {
    "客户要求周末送货，请提前电话联系；放门卫处。",
    "Deliver to the back door, \"ring twice\", then wait; fragile, keep upright.",
    "line one of the note\nline two, with a comma\nline three",
    "发票抬头：某某科技有限公司，税号见附件，邮寄地址同收货地址。",
};

}  // namespace

void AppendBenchRow(int64_t id, std::string* out) {
  const uint64_t r = Mix(static_cast<uint64_t>(id));
  char buf[160];
  out->push_back('{');
  AppendJsonMember("id", out);
  out->append(std::to_string(id));
  AppendJsonMember("order_no", out);
  std::snprintf(buf, sizeof buf, "ORD%08lld", static_cast<long long>(id));
  AppendJsonString(buf, out);
  AppendJsonMember("amount", out);
  std::snprintf(buf, sizeof buf, "%llu.%02llu", static_cast<unsigned long long>(r % 100000),
                static_cast<unsigned long long>((r >> 20) % 100));
  out->append(buf);
  AppendJsonMember("rate", out);
  std::snprintf(buf, sizeof buf, "0.%04llu", static_cast<unsigned long long>((r >> 8) % 10000));
  out->append(buf);
  AppendJsonMember("paid", out);
  out->append((r >> 12) % 5 == 0 ? "false" : "true");
  AppendJsonMember("customer", out);
  AppendJsonString(kCustomers[(r >> 16) % std::size(kCustomers)], out);
  AppendJsonMember("city", out);
  AppendJsonString(kCities[(r >> 24) % std::size(kCities)], out);
  AppendJsonMember("remark", out);
  std::snprintf(buf, sizeof buf, "#%lld ", static_cast<long long>(id));
  AppendJsonString(buf + std::string(kRemarks[(r >> 28) % std::size(kRemarks)]), out);
  AppendJsonMember("discount", out);
  if ((r >> 32) % 3 == 0) {
    out->append("null");
  } else {
    std::snprintf(buf, sizeof buf, "%llu.5", static_cast<unsigned long long>((r >> 36) % 50));
    out->append(buf);
  }
  AppendJsonMember("address", out);
  out->push_back('{');
  AppendJsonMember("city", out);
  AppendJsonString(kCities[(r >> 40) % std::size(kCities)], out);
  AppendJsonMember("street", out);
  AppendJsonString(kStreets[(r >> 44) % std::size(kStreets)], out);
  out->push_back('}');
  AppendJsonMember("created_at", out);
  std::snprintf(buf, sizeof buf, "\"2024-%02llu-%02lluT%02llu:%02llu:%02lluZ\"",
                static_cast<unsigned long long>(1 + (r >> 3) % 12),
                static_cast<unsigned long long>(1 + (r >> 7) % 28),
                static_cast<unsigned long long>((r >> 11) % 24),
                static_cast<unsigned long long>((r >> 17) % 60),
                static_cast<unsigned long long>((r >> 23) % 60));
  out->append(buf);
  AppendJsonMember("version", out);
  std::snprintf(buf, sizeof buf, "202312%02llu", static_cast<unsigned long long>(1 + (r >> 29) % 28));
  out->append(buf);
  out->push_back('}');
}

}  // namespace mock
