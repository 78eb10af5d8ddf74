// The result envelope and the examination of one data response: status,
// the gateway's error headers, and the headers as the debug dump shows them.
#include <gtest/gtest.h>

#include "sdk/model.h"

namespace {

// The data value is kept as raw JSON text, so its inner spaces survive. A missing data member
// gives an empty string, while an explicit null gives the four characters null. Member names match
// in any letter case, and a null errCode or errMsg reads as 0 or an empty string.
TEST(EnvelopeTest, DataIsKeptByteForByte) {
  const struct {
    const char* body;
    int64_t code;
    const char* msg;
    const char* data;
  } cases[] = {
      {R"({"errCode":0,"data":{ "rows" : [1, 2] } })", 0, "", R"({ "rows" : [1, 2] })"},
      {R"({"errCode":0})", 0, "", ""},
      {R"({"errCode":0,"data":null})", 0, "", "null"},
      {R"({"errCode":7,"errMsg":"quota exceeded","requestId":"r"})", 7, "quota exceeded", ""},
      {R"({"ERRCODE":3,"ErrMsg":"x","Data":[1]})", 3, "x", "[1]"},
      {R"({"errCode":null,"errMsg":null,"extra":{"a":[]}})", 0, "", ""},
      {"null", 0, "", ""},
  };
  for (const auto& c : cases) {
    // A fresh result for each case, so that an expected 0 or empty string cannot be a leftover
    // from the case before.
    sdk::APIResult r;
    base::Status s = sdk::decodeApiResult(c.body, &r);
    ASSERT_TRUE(s.ok()) << c.body << ": " << s.text();
    EXPECT_EQ(r.ErrCode, c.code) << c.body;
    EXPECT_EQ(r.ErrMsg, c.msg) << c.body;
    EXPECT_EQ(r.Data, c.data) << c.body;
  }
}

TEST(EnvelopeTest, UndecodableBodiesFail) {
  const struct {
    // A null error asks only that decoding fails and leaves the wording open. The other texts are
    // compared exactly, including the member and the type it could not be read into.
    const char* body;
    const char* error;
  } cases[] = {
      {R"({"errCode":1.5})", "json: cannot unmarshal number 1.5 into APIResult.errCode of type int64"},
      {R"({"errCode":"0"})", "json: cannot unmarshal string into APIResult.errCode of type int64"},
      {R"({"errMsg":5})", "json: cannot unmarshal number 5 into APIResult.errMsg of type string"},
      {"[]", "json: cannot unmarshal array into value of type APIResult"},
      {"", "unexpected end of JSON input"},
      {"<html>", nullptr},
  };
  for (const auto& c : cases) {
    sdk::APIResult r;
    base::Status s = sdk::decodeApiResult(c.body, &r);
    ASSERT_FALSE(s.ok()) << c.body;
    if (c.error != nullptr) {
      EXPECT_EQ(s.text(), c.error);
    }
  }
}

// Headers stay an ordered list of pairs, so repeated names and their spelling reach the code under
// test unchanged. Tests that need a refused redirect or a body error set that field on the
// returned response.
http::Response MakeResponse(int status, std::vector<std::pair<std::string, std::string>> headers,
                            std::string body = "") {
  http::Response r;
  r.status = status;
  r.headers = std::move(headers);
  r.body = std::move(body);
  return r;
}

// Header names match in any letter case and the first match wins, but the code's value is compared
// exactly: A401OT becomes the whole text, a401ot gets the long form. The HTTP suffix appears only
// when code and message are both absent or empty; a request id alone does not suppress it.
TEST(ParseApiResultTest, StatusOtherThan200UsesTheErrorHeaders) {
  const struct {
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* error;
  } cases[] = {
      {401, {{"X-Ca-Error-Code", "A401OT"}}, "A401OT"},
      {401, {{"x-ca-error-code", "A401OT"}, {"X-Ca-Error-Code", "later"}}, "A401OT"},
      {401,
       {{"X-Ca-Error-Code", "a401ot"}, {"X-Ca-Error-Message", "expired"}, {"X-Ca-Request-Id", "r1"}},
       "invoke api get fail, X-Ca-Error-Code: a401ot, X-Ca-Error-Message: expired,X-Ca-Request-Id: r1"},
      // Neither a code nor a message: the status tells what happened.
      {500, {}, "invoke api get fail, X-Ca-Error-Code: , X-Ca-Error-Message: ,X-Ca-Request-Id:  (HTTP 500)"},
      {201, {}, "invoke api get fail, X-Ca-Error-Code: , X-Ca-Error-Message: ,X-Ca-Request-Id:  (HTTP 201)"},
      {503, {{"X-Ca-Request-Id", "r1"}}, "invoke api get fail, X-Ca-Error-Code: , X-Ca-Error-Message: ,X-Ca-Request-Id: r1 (HTTP 503)"},
      {503, {{"X-Ca-Error-Code", ""}, {"X-Ca-Error-Message", ""}}, "invoke api get fail, X-Ca-Error-Code: , X-Ca-Error-Message: ,X-Ca-Request-Id:  (HTTP 503)"},
      // Either value present: the text as the gateway gave it.
      {429, {{"X-Ca-Error-Message", "slow down"}}, "invoke api get fail, X-Ca-Error-Code: , X-Ca-Error-Message: slow down,X-Ca-Request-Id: "},
      {429, {{"X-Ca-Error-Code", "E429"}}, "invoke api get fail, X-Ca-Error-Code: E429, X-Ca-Error-Message: ,X-Ca-Request-Id: "},
      // Server text is escaped; the layout of the message is not.
      {500,
       {{"X-Ca-Error-Code", "E\x1b[2J"}, {"X-Ca-Error-Message", "bad\xc2\x9b" "31m \xff"}, {"X-Ca-Request-Id", "r\x07"}},
       "invoke api get fail, X-Ca-Error-Code: E\\x1b[2J, X-Ca-Error-Message: bad\\u009b31m \\xff,X-Ca-Request-Id: r\\x07"},
  };
  for (const auto& c : cases) {
    sdk::APIResult r;
    // The body is empty here, yet no JSON error is expected: the status is judged before the body
    // is decoded.
    base::Status s = sdk::parseApiResult("https://gw/x", MakeResponse(c.status, c.headers), false, &r);
    EXPECT_EQ(s.text(), c.error);
    // Only the gateway's A401OT code is a refused token, whatever a text says.
    EXPECT_EQ(s.code() == base::Status::Code::kTokenRefused, s.text() == "A401OT") << c.error;
    EXPECT_FALSE(s.ok());
  }
}

TEST(ParseApiResultTest, RefusedRedirectIsNamed) {
  http::Response redirect = MakeResponse(302, {{"Location", "http://elsewhere/x"}});
  redirect.redirect_refused = true;
  sdk::APIResult r;
  EXPECT_EQ(sdk::parseApiResult("https://gw/x", redirect, false, &r).text(),
            "invoke api get fail, X-Ca-Error-Code: , X-Ca-Error-Message: ,X-Ca-Request-Id:  "
            "(HTTP 302, redirect to another origin refused)");
  // With a code present the suffix disappears, even though redirect_refused is still set.
  redirect.headers.emplace_back("X-Ca-Error-Code", "E302");
  EXPECT_EQ(sdk::parseApiResult("https://gw/x", redirect, false, &r).text(),
            "invoke api get fail, X-Ca-Error-Code: E302, X-Ca-Error-Message: ,X-Ca-Request-Id: ");
}

TEST(ParseApiResultTest, Status200IgnoresErrorHeaders) {
  sdk::APIResult r;
  // The envelope's data is a view into the response's body: keep it alive.
  const http::Response response =
      MakeResponse(200, {{"X-Ca-Error-Code", "A401OT"}}, R"({"errCode":0,"data":1})");
  base::Status s = sdk::parseApiResult("https://gw/x", response, false, &r);
  ASSERT_TRUE(s.ok()) << s.text();
  EXPECT_EQ(r.Data, "1");
}

TEST(ParseApiResultTest, BodyFaultsAreNamed) {
  sdk::APIResult r;
  http::Response partial = MakeResponse(200, {}, R"({"errCode":0,"da)");
  // The read error takes precedence over the cut-off JSON, which would otherwise be reported as a
  // parse failure.
  partial.body_error = "connection reset";
  EXPECT_EQ(sdk::parseApiResult("u", partial, false, &r).text(),
            "read getapi response body fail: connection reset");
  // The n of "not json" starts the literal null, so the fault is found at the o, where a u was
  // due.
  EXPECT_EQ(sdk::parseApiResult("u", MakeResponse(200, {}, "not json"), false, &r).text(),
            "parse getapi response body fail: invalid character 'o' in literal null (expecting 'u')");
}

// Names differing only in letter case fall under one canonical name. Names are sorted, but values
// within a group keep their order of arrival, so a=1 precedes b=2.
TEST(RenderHeadersTest, CanonicalSortedGrouped) {
  http::Response r = MakeResponse(200, {{"x-ca-request-id", "7f3a"},
                                        {"content-type", "application/json"},
                                        {"SET-COOKIE", "a=1"},
                                        {"set-cookie", "b=2"}});
  EXPECT_EQ(sdk::renderHeaders(r),
            "map[Content-Type:[application/json] Set-Cookie:[a=1 b=2] X-Ca-Request-Id:[7f3a]]");
  EXPECT_EQ(sdk::renderHeaders(MakeResponse(200, {})), "map[]");
}

}  // namespace
