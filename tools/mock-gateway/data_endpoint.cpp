#include "data_endpoint.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string>
#include <string_view>

#include "drop_connection.h"
#include "json_text.h"

namespace mock {

namespace {

// The whole text must be a number in range: "12x", an empty value or an overflow gives the
// fallback. `value` is read only after a successful parse.
int64_t IntParam(const httplib::Request& request, const char* name, int64_t fallback) {
  if (!request.has_param(name)) return fallback;
  std::string text = request.get_param_value(name);
  int64_t value;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() ? value : fallback;
}

// The token of "Authorization: <type> <token>"; the type is not checked.
std::string_view BearerToken(const std::string& authorization) {
  // The result is a view into the argument, so that string must outlive it; Handle keeps the
  // header in a local.
  size_t space = authorization.find(' ');
  if (space == std::string::npos) return "";
  return std::string_view(authorization).substr(space + 1);
}

}  // namespace

// Options, table and tokens are borrowed and must outlive this object; the canned responses are
// moved in.
DataEndpoint::DataEndpoint(const Options& options, const Table& table,
                           std::map<int64_t, RawResponse> page_responses, TokenEndpoint* tokens)
    : options_(options),
      table_(table),
      page_responses_(std::move(page_responses)),
      tokens_(tokens),
      hostile_pages_(options.hostile_pages) {}

void DataEndpoint::Stop() {
  // Setting the flag under the mutex means a waiter cannot miss it between testing the predicate
  // and going to sleep.
  std::lock_guard lock(stop_mutex_);
  stopping_ = true;
  stop_signal_.notify_all();
}

void DataEndpoint::Delay(const httplib::Request& request) {
  int delay_ms = options_.delay_ms;
  if (auto page = options_.page_delays_ms.find(IntParam(request, "pageNum", 1));
      page != options_.page_delays_ms.end()) {
    delay_ms = page->second;
  }
  if (delay_ms <= 0) return;
  std::unique_lock lock(stop_mutex_);
  stop_signal_.wait_for(lock, std::chrono::milliseconds(delay_ms),
                        [this] { return stopping_; });
}

void DataEndpoint::Refuse(const char* code, const char* message, httplib::Response* response) {
  response->status = 401;
  response->set_header("X-Ca-Error-Code", code);
  response->set_header("X-Ca-Error-Message", message);
  response->set_header("X-Ca-Request-Id", tokens_->RandomId(16));
}

void DataEndpoint::Handle(const httplib::Request& request, httplib::Response* response) {
  Delay(request);
  std::string authorization = request.get_header_value("Authorization");
  if (!tokens_->IsIssued(BearerToken(authorization))) {
    Refuse("A401AC", "invalid access token", response);
    return;
  }
  if (++requests_ <= options_.a401ot) {
    Refuse("A401OT", "token expired", response);
    return;
  }
  int64_t page = IntParam(request, "pageNum", 1);
  auto canned = page_responses_.find(page);
  if (canned != page_responses_.end()) {
    const RawResponse& raw = canned->second;
    if (raw.status == 0) {
      DropConnection(request);
      response->status = 500;  // never arrives: the connection is shut
      return;
    }
    response->status = raw.status;
    for (const auto& [name, value] : raw.headers) response->set_header(name, value);
    response->body = raw.body;
    return;
  }
  if (options_.ignore_page_num) page = 1;
  if (hostile_pages_.Answer(page, response)) return;
  page = hostile_pages_.RowsOfPage(page);
  int64_t page_size = IntParam(request, "pageSize", 0);
  if (options_.page_size_cap > 0 && page_size > options_.page_size_cap) {
    page_size = options_.page_size_cap;
  }
  ServePage(page, page_size, response);
}

void DataEndpoint::ServePage(int64_t page, int64_t page_size, httplib::Response* response) {
  if (options_.cache_pages) {
    std::lock_guard lock(cache_mutex_);
    auto cached = cache_.find({page, page_size});
    if (cached != cache_.end()) {
      response->status = 200;
      response->set_header("X-Ca-Request-Id", cached->second.second);
      response->set_header("Content-Type", "application/json; charset=utf-8");
      response->body = cached->second.first;
      return;
    }
  }
  int64_t first = 0, end = 0;  // rows [first, end)
  // Dividing first keeps the product below from overflowing on huge page numbers. With 25 rows and
  // a page size of 10, page 3 passes (2 <= 2) and gives rows 20 to 24; page 4 fails (3 > 2) and
  // stays empty.
  if (page >= 1 && page_size >= 1 && page - 1 <= table_.size() / page_size) {
    first = (page - 1) * page_size;
    // The inner min keeps first + page_size from overflowing when the page size is huge.
    end = std::min(table_.size(), first + std::min(page_size, table_.size()));
  }
  std::string request_id = tokens_->RandomId(16);
  std::string body = "{\"errCode\":0,\"errMsg\":\"\",\"requestId\":";
  AppendJsonString(request_id, &body);
  body.append(",\"data\":{\"totalNum\":").append(std::to_string(table_.size()));
  body.append(",\"pageSize\":").append(std::to_string(page_size));
  body.append(",\"pageNum\":").append(std::to_string(page));
  hostile_pages_.AppendStamp(&body);
  body.append(",\"rows\":[");
  for (int64_t i = first; i < end; ++i) {
    if (i > first) body.push_back(',');
    table_.AppendRow(i, &body);
  }
  body.append("]}}");
  response->status = 200;
  response->set_header("X-Ca-Request-Id", request_id);
  // The server library compresses only a bare "application/json" body, and
  // only for a client that accepts it.
  response->set_header("Content-Type",
                       options_.compress ? "application/json" : "application/json; charset=utf-8");
  if (options_.cache_pages) {
    // The lock is not held while rendering, so two threads may both build a missing page; the
    // later store wins. The body is copied here, so it must not be moved out before this.
    std::lock_guard lock(cache_mutex_);
    cache_[{page, page_size}] = {body, request_id};
  }
  response->body = std::move(body);
}

}  // namespace mock
