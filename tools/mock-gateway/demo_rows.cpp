#include "demo_rows.h"

#include <cstdio>
#include <iterator>

#include "json_text.h"

namespace mock {

namespace {

// A fixed pseudo-random sequence per row (splitmix64 seeded from the id), so
// rows can be made in any order.
class RowRandom {
 public:
  // Mixing the seed keeps neighbouring ids from starting at neighbouring states.
  explicit RowRandom(int64_t id) : state_(Mix(static_cast<uint64_t>(id))) {}
  uint64_t Next() { return Mix(state_ += 0x9E3779B97F4A7C15u); }
  // n must not be zero. Each call uses exactly one draw, whatever n is.
  int Below(size_t n) { return static_cast<int>(Next() % n); }

 private:
  static uint64_t Mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  uint64_t state_;
};

// Changing the length of this table changes which names existing ids get, but not their later
// members.
const char* const kNames[] = {"张伟",
                              "王芳",
                              "李娜",
                              "刘洋",
                              "陈静",
                              "欧阳娜娜",
                              "赵磊",
                              "孙悦",
                              "Smith, John",
                              "O'Brien",
                              "Anna \"Annie\" Lee",
                              "Zoë Müller",
                              "José García",
                              "周杰",
                              "吴敏"};
const char* const kNotes[] = {"转专业", "优秀学生干部", "休学一年后复学", "Exchange student",
                              "line one\nline two"};
const char* const kTags[] = {"班委", "竞赛", "sports", "music", "a", "b"};

// Longer results are cut to 63 characters. Formats with fewer than three conversions ignore the
// spare arguments.
std::string Format(const char* format, int a, int b = 0, int c = 0) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, a, b, c);
  return buf;
}

}  // namespace

void AppendDemoRow(int64_t id, std::string* out) {
  RowRandom random(id);
  int serial = static_cast<int>(id % 100000);
  out->push_back('{');
  AppendJsonMember("id", out);
  out->append(std::to_string(id));
  AppendJsonMember("student_no", out);
  AppendJsonString(Format("S2024%05d", serial), out);
  AppendJsonMember("name", out);
  AppendJsonString(kNames[random.Below(std::size(kNames))], out);
  AppendJsonMember("gender", out);
  AppendJsonString(random.Below(2) == 0 ? "男" : "女", out);
  AppendJsonMember("birth_date", out);
  AppendJsonString(
      Format("%04d-%02d-%02d", 2004 + random.Below(4), 1 + random.Below(12), 1 + random.Below(28)),
      out);
  int half_points = 100 + random.Below(101);  // 50.0 .. 100.0 in halves
  AppendJsonMember("score", out);
  out->append(std::to_string(half_points / 2));
  if (half_points % 2 != 0) out->append(".5");
  AppendJsonMember("enrolled", out);
  out->append(random.Below(10) == 0 ? "false" : "true");
  AppendJsonMember("credits", out);
  out->append(std::to_string(random.Below(161)));
  if (id % 13 != 0) {
    AppendJsonMember("tags", out);
    out->push_back('[');
    int count = random.Below(3);
    for (int i = 0; i < count; ++i) {
      if (i > 0) out->push_back(',');
      AppendJsonString(kTags[random.Below(std::size(kTags))], out);
    }
    out->push_back(']');
  }
  if (id % 7 != 0) {
    AppendJsonMember("contact", out);
    out->push_back('{');
    AppendJsonMember("email", out);
    AppendJsonString(Format("s2024%05d@example.edu.cn", serial), out);
    AppendJsonMember("phone", out);
    AppendJsonString(
        Format("1%02d%04d%04d", 30 + random.Below(60), random.Below(10000), random.Below(10000)),
        out);
    out->push_back('}');
  }
  if (id % 11 != 0) {
    AppendJsonMember("note", out);
    if (random.Below(3) == 0) {
      AppendJsonString(kNotes[random.Below(std::size(kNotes))], out);
    } else {
      out->append("null");
    }
  }
  AppendJsonMember("updated_at", out);
  out->append(Format("202312%02d", 1 + random.Below(28)));
  out->push_back('}');
}

}  // namespace mock
