#include "platform/oauth2.h"
#include "platform/oauth2_response.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/console_text.h"
#include "support/test_server.h"

namespace {

using oauth2::AuthStyle;
using std::chrono::milliseconds;

constexpr int64_t kSecond = 1000000000;
constexpr char kSecret[] = "s3cret&+";

// A token endpoint and a data endpoint; the token endpoint's answer is set by
// each test, and every request both of them see is recorded.
class OAuth2Test : public ::testing::Test {
 protected:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  struct TokenRequest {
    std::string authorization;
    std::string content_type;
    std::string body;
  };

  void SetUp() override {
    token_server_.server().Post("/token", [this](const httplib::Request& req,
                                                 httplib::Response& res) {
      Handler reply;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        token_requests_.push_back({req.get_header_value("Authorization"),
                                   req.get_header_value("Content-Type"), req.body});
        reply = token_reply_;
      }
      reply(req, res);
    });
    data_server_.server().Get("/data", [this](const httplib::Request& req,
                                              httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      data_authorization_.push_back(req.get_header_value("Authorization"));
      res.set_content("data", "text/plain");
    });
    token_server_.Start();
    data_server_.Start();
    console::ForgetSecrets();
    config_ = std::make_shared<oauth2::Config>();
    config_->client_id = "id";
    config_->client_secret = kSecret;
    config_->token_url = token_server_.Url("/token");
    config_->scopes = {"QUARNEL-Basic"};
    Reply(200, "application/json", R"({"access_token":"tok","token_type":"bearer"})");
  }

  void SetReply(Handler reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    token_reply_ = std::move(reply);
  }

  // Every token request gets this answer.
  void Reply(int status, std::string content_type, std::string body) {
    SetReply([=](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, content_type.c_str());
    });
  }

  void SetStyle(AuthStyle style) {
    base::MutexLock lock(config_->style_mutex);
    config_->style = style;
  }
  AuthStyle Style() {
    base::MutexLock lock(config_->style_mutex);
    return config_->style;
  }

  std::vector<TokenRequest> TokenRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return token_requests_;
  }

  std::vector<std::string> DataAuthorization() {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_authorization_;
  }

  // Also forgets the credentials earlier clients hid, so that each case sees
  // the console text its own client produces.
  void ClearRecords() {
    std::lock_guard<std::mutex> lock(mutex_);
    token_requests_.clear();
    data_authorization_.clear();
    console::ForgetSecrets();
  }

  std::string DataUrl() const { return data_server_.Url("/data"); }

  // The text of a Get that must fail, checked for what it must never show.
  std::string FailedGet(oauth2::AuthorizedClient& client, const std::string& url) {
    http::Response response;
    const base::Status status = client.Get(url, &response);
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.text().find(kSecret), std::string::npos) << status.text();
    return status.text();
  }

  std::mutex mutex_;
  std::vector<TokenRequest> token_requests_;
  std::vector<std::string> data_authorization_;
  Handler token_reply_;
  TestServer token_server_;
  TestServer data_server_;
  std::shared_ptr<oauth2::Config> config_;
};

TEST_F(OAuth2Test, HeaderStyleAccepted) {
  oauth2::AuthorizedClient client(config_, 5 * kSecond);
  http::Response response;
  ASSERT_TRUE(client.Get(DataUrl(), &response).ok());
  EXPECT_EQ(response.body, "data");
  const std::vector<TokenRequest> requests = TokenRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].authorization, "Basic aWQ6czNjcmV0JTI2JTJC");  // id:s3cret%26%2B
  EXPECT_EQ(requests[0].content_type, "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].body, "grant_type=client_credentials&scope=QUARNEL-Basic");
  EXPECT_EQ(DataAuthorization(), std::vector<std::string>{"Bearer tok"});
  EXPECT_EQ(Style(), AuthStyle::kHeader);
}

TEST_F(OAuth2Test, HeaderRefusedThenFormRemembered) {
  SetReply([](const httplib::Request& req, httplib::Response& res) {
    if (req.has_header("Authorization")) {
      res.status = 401;
      res.set_content(R"({"error":"invalid_client"})", "application/json");
    } else {
      res.set_content(R"({"access_token":"form-tok"})", "application/json");
    }
  });
  const std::string form_body =
      "client_id=id&client_secret=s3cret%26%2B&grant_type=client_credentials&scope=QUARNEL-Basic";
  {
    oauth2::AuthorizedClient client(config_, 5 * kSecond);
    http::Response response;
    ASSERT_TRUE(client.Get(DataUrl(), &response).ok());
    const std::vector<TokenRequest> requests = TokenRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].authorization, "");
    EXPECT_EQ(requests[0].body, "grant_type=client_credentials&scope=QUARNEL-Basic");
    EXPECT_EQ(requests[1].authorization, "");
    EXPECT_EQ(requests[1].body, form_body);
    EXPECT_EQ(DataAuthorization(), std::vector<std::string>{"Bearer form-tok"});
    EXPECT_EQ(Style(), AuthStyle::kForm);
  }
  ClearRecords();
  oauth2::AuthorizedClient second(config_, 5 * kSecond);
  http::Response response;
  ASSERT_TRUE(second.Get(DataUrl(), &response).ok());
  const std::vector<TokenRequest> requests = TokenRequests();
  ASSERT_EQ(requests.size(), 1u);  // form style at once
  EXPECT_EQ(requests[0].authorization, "");
  EXPECT_EQ(requests[0].body, form_body);
}

TEST_F(OAuth2Test, BothStylesRefusedReportsTheSecond) {
  SetReply([](const httplib::Request& req, httplib::Response& res) {
    res.status = req.has_header("Authorization") ? 401 : 400;
    res.set_content(req.has_header("Authorization")
                        ? R"({"error":"invalid_client"})"
                        : R"({"error":"unauthorized_client","error_description":"no"})",
                    "application/json");
  });
  oauth2::AuthorizedClient client(config_, 5 * kSecond);
  EXPECT_EQ(FailedGet(client, DataUrl()),
            "Get \"" + DataUrl() + "\": oauth2: \"unauthorized_client\" \"no\"");
  EXPECT_EQ(TokenRequests().size(), 2u);
  EXPECT_TRUE(DataAuthorization().empty());
  EXPECT_EQ(Style(), AuthStyle::kUnknown);
}

TEST_F(OAuth2Test, CredentialsAndScopesInTheTokenRequest) {
  const struct {
    std::string id;
    std::string secret;
    std::vector<std::string> scopes;
    AuthStyle style;
    std::string authorization;
    std::string body;
  } cases[] = {
      {"", "", {"QUARNEL-Basic"}, AuthStyle::kHeader, "Basic Og==",
       "grant_type=client_credentials&scope=QUARNEL-Basic"},
      {"", "", {"QUARNEL-Basic"}, AuthStyle::kForm, "",
       "grant_type=client_credentials&scope=QUARNEL-Basic"},
      {"id", "", {"x"}, AuthStyle::kForm, "", "client_id=id&grant_type=client_credentials&scope=x"},
      {"", "pw", {"x"}, AuthStyle::kForm, "",
       "client_secret=pw&grant_type=client_credentials&scope=x"},
      {"a b", "x:y", {"a", "b"}, AuthStyle::kHeader, "Basic YStiOnglM0F5",  // a+b:x%3Ay
       "grant_type=client_credentials&scope=a+b"},
      {"id", "s", {}, AuthStyle::kForm, "",
       "client_id=id&client_secret=s&grant_type=client_credentials&scope="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    ClearRecords();
    config_->client_id = c.id;
    config_->client_secret = c.secret;
    config_->scopes = c.scopes;
    SetStyle(c.style);
    oauth2::AuthorizedClient client(config_, 5 * kSecond);
    http::Response response;
    ASSERT_TRUE(client.Get(DataUrl(), &response).ok());
    const std::vector<TokenRequest> requests = TokenRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].authorization, c.authorization);
    EXPECT_EQ(requests[0].body, c.body);
  }
}

TEST_F(OAuth2Test, TokenResponses) {
  const std::string json = "application/json";
  const std::string form = "application/x-www-form-urlencoded";
  const std::string big = R"({"access_token":"t","pad":")" + std::string(2 << 20, 'p') + "\"}";
  const struct {
    int status;
    std::string content_type;
    std::string body;
    std::string want;  // the data request's Authorization, or the error after `Get "URL": `
  } cases[] = {
      // Accepted.
      {200, json, R"({"access_token":"t","token_type":"bearer","expires_in":60})", "Bearer t"},
      {200, "application/octet-stream", R"( {"access_token":"t", "error":""} )", "Bearer t"},
      {201, "application/json; charset=utf-8", R"({"access_token":"t"})", "Bearer t"},
      {200, form, "access_token=t%2Bu+v&token_type=mac&expires_in=x", "MAC t+u v"},
      {200, "Text/Plain; charset=utf-8", "access_token=first&access_token=second&&x", "Bearer first"},
      // An error code, whatever the status.
      {200, json, R"({"error":"invalid_scope","error_description":"bad \"x\"\n","error_uri":"u"})",
       R"(oauth2: "invalid_scope" "bad \"x\"\n" "u")"},
      {401, json, R"({"error":"invalid_client","access_token":"t"})", R"(oauth2: "invalid_client")"},
      {400, form, "error=invalid_grant&error_description=caf%C3%A9+%01%FF",
       R"(oauth2: "invalid_grant" "café \x01\xff")"},
      // Refused without an error code, decodable or not.
      {500, "text/html", "<html>oops</html>",
       "oauth2: cannot fetch token: 500 Internal Server Error\nResponse: <html>oops</html>"},
      {401, json, R"({"access_token":"t"})",
       "oauth2: cannot fetch token: 401 Unauthorized\nResponse: {\"access_token\":\"t\"}"},
      {503, form, "error=%zz", "oauth2: cannot fetch token: 503 Service Unavailable\nResponse: error=%zz"},
      // Undecodable with success.
      {200, json, "{", "oauth2: cannot parse json: unexpected end of JSON input"},
      {200, json, "[]", "oauth2: cannot parse json: expected an object, found array"},
      {200, json, R"({"access_token":5})",
       "oauth2: cannot parse json: access_token: expected a string, found number 5"},
      {200, json, R"({"access_token":"t","error":true})",
       "oauth2: cannot parse json: error: expected a string, found bool"},
      {200, form, "access_token=%zz", R"(oauth2: cannot parse response: invalid URL escape "%zz")"},
      {200, form, "access_token=t&x=%4", R"(oauth2: cannot parse response: invalid URL escape "%4")"},
      {200, json, big, "oauth2: cannot parse json: unexpected end of JSON input"},  // cut at 1 MiB
      // A token that cannot go into a header as it is.
      {200, json, R"({"access_token":"a\r\nGET /smuggled HTTP/1.1\r\nHost: victim"})",
       "oauth2: server response has a control character in access_token"},
      {200, json, R"({"access_token":"a\u0000"})",
       "oauth2: server response has a control character in access_token"},
      {200, json, R"({"access_token":"a\u007f"})",
       "oauth2: server response has a control character in access_token"},
      {200, form, "access_token=a%0Ab", "oauth2: server response has a control character in access_token"},
      {200, json, R"({"access_token":"a","token_type":"bearer\r\nX-Evil: 1"})",
       R"(oauth2: token_type "bearer\r\nX-Evil: 1" is not an HTTP token)"},
      {200, json, R"({"access_token":"a","token_type":"Bearer x"})",
       R"(oauth2: token_type "Bearer x" is not an HTTP token)"},
      {200, json, R"({"access_token":"a","token_type":"a\"b"})",
       R"(oauth2: token_type "a\"b" is not an HTTP token)"},
      {200, json, R"({"access_token":"a","token_type":"\u00e9"})",
       R"(oauth2: token_type "é" is not an HTTP token)"},
      // Opaque tokens outside RFC 6750's characters stay usable.
      {200, json, R"({"access_token":"a b\"é~","token_type":"x-Custom!#$%&'*+.^_`|~9"})",
       "x-Custom!#$%&'*+.^_`|~9 a b\"é~"},
      // No token.
      {200, json, "{}", "oauth2: server response missing access_token"},
      {200, json, R"({"access_token":null,"token_type":"bearer"})",
       "oauth2: server response missing access_token"},
      {200, form, "access_token=&token_type=bearer", "oauth2: server response missing access_token"},
  };
  SetStyle(AuthStyle::kHeader);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 80));
    ClearRecords();
    Reply(c.status, c.content_type, c.body);
    oauth2::AuthorizedClient client(config_, 5 * kSecond);
    if (c.want.starts_with("oauth2:")) {
      EXPECT_EQ(FailedGet(client, DataUrl()), "Get \"" + DataUrl() + "\": " + c.want);
      EXPECT_TRUE(DataAuthorization().empty());
    } else {
      http::Response response;
      const base::Status status = client.Get(DataUrl(), &response);
      ASSERT_TRUE(status.ok()) << status.text();
      EXPECT_EQ(DataAuthorization(), std::vector<std::string>{c.want});
    }
  }
}

TEST_F(OAuth2Test, ExpiresIn) {
  const struct {
    std::string content_type;
    std::string expires_in;  // a JSON value or a form value; "" for none
    size_t token_requests;   // for three Gets
  } cases[] = {
      {"application/json", "3600", 1},
      {"application/json", "\"3600\"", 1},
      {"application/json", "99999999999", 1},  // a long lifetime, cut to 2^31-1
      {"application/json", "99999999999999999999999", 1},
      {"application/json", "0", 1},             // 0: no expiry
      {"application/json", "", 1},
      {"application/json", "null", 1},
      {"application/json", "5", 3},             // inside the 10-second margin
      {"application/json", "-5", 3},
      {"application/json", "\"5\"", 3},
      {"text/plain", "3600", 1},
      {"text/plain", "5", 3},
      {"text/plain", "soon", 1},                // unparsable: no expiry
  };
  SetStyle(AuthStyle::kHeader);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content_type + " " + c.expires_in);
    ClearRecords();
    std::string body;
    if (c.content_type == "text/plain") {
      body = "access_token=t&expires_in=" + c.expires_in;
    } else if (c.expires_in.empty()) {
      body = R"({"access_token":"t"})";
    } else {
      body = R"({"access_token":"t","expires_in":)" + c.expires_in + "}";
    }
    Reply(200, c.content_type, body);
    oauth2::AuthorizedClient client(config_, 5 * kSecond);
    for (int i = 0; i < 3; ++i) {
      http::Response response;
      ASSERT_TRUE(client.Get(DataUrl(), &response).ok());
    }
    EXPECT_EQ(TokenRequests().size(), c.token_requests);
    EXPECT_EQ(DataAuthorization().size(), 3u);
  }

  const struct {
    std::string expires_in;
    std::string shown;
  } bad[] = {
      {"1e3", "number 1e3"}, {"1.5", "number 1.5"}, {"\"1.5\"", "string"},
      {"\"soon\"", "string"}, {"\"\"", "string"},   {"true", "bool"},
      {"{}", "object"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.expires_in);
    Reply(200, "application/json", R"({"access_token":"t","expires_in":)" + c.expires_in + "}");
    oauth2::AuthorizedClient client(config_, 5 * kSecond);
    EXPECT_EQ(FailedGet(client, DataUrl()),
              "Get \"" + DataUrl() +
                  "\": oauth2: cannot parse json: expires_in: expected an integer, found " +
                  c.shown);
  }
}

TEST_F(OAuth2Test, TokenTypeInTheHeader) {
  const struct {
    std::string member;  // the token_type member, or "" for none
    std::string want;
  } cases[] = {
      {R"("bearer")", "Bearer"}, {R"("BEARER")", "Bearer"}, {R"("Mac")", "MAC"},
      {R"("basic")", "Basic"},   {R"("")", "Bearer"},       {"", "Bearer"},
      {R"("Custom")", "Custom"},
  };
  SetStyle(AuthStyle::kHeader);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    ClearRecords();
    Reply(200, "application/json",
          c.member.empty() ? R"({"access_token":"t"})"
                           : R"({"access_token":"t","token_type":)" + c.member + "}");
    oauth2::AuthorizedClient client(config_, 5 * kSecond);
    http::Response response;
    ASSERT_TRUE(client.Get(DataUrl(), &response).ok());
    EXPECT_EQ(DataAuthorization(), std::vector<std::string>{c.want + " t"});
  }
}

// The data request's time limit also bounds the token request. The token
// endpoint stalls until the server stops, so only that limit can end the wait;
// and since the limit is spent, no second attempt (the form after the header
// style) goes out with time of its own.
TEST_F(OAuth2Test, SlowTokenEndpoint) {
  const std::string before = "Post \"" + config_->token_url +
                             "\": time limit exceeded while awaiting headers";
  const std::string during = "oauth2: cannot fetch token: time limit exceeded while reading body (";
  const struct {
    bool stall_in_body;
    AuthStyle style;
    std::string want_prefix;  // after `Get "URL": `
  } cases[] = {
      {false, AuthStyle::kUnknown, before},
      {false, AuthStyle::kForm, before},
      {true, AuthStyle::kHeader, during},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want_prefix);
    ClearRecords();
    SetStyle(c.style);
    SetReply([this, stall_in_body = c.stall_in_body](const httplib::Request&,
                                                     httplib::Response& res) {
      if (!stall_in_body) {
        token_server_.Stall();
        return;
      }
      res.set_chunked_content_provider("application/octet-stream",
                                       [this](size_t offset, httplib::DataSink& sink) {
                                         if (offset == 0) return sink.write("{", 1);
                                         token_server_.Stall();
                                         return false;
                                       });
    });
    oauth2::AuthorizedClient client(config_, kSecond / 2);
    const auto start = std::chrono::steady_clock::now();
    const std::string text = FailedGet(client, DataUrl());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const std::string prefix = "Get \"" + DataUrl() + "\": " + c.want_prefix;
    EXPECT_EQ(text.substr(0, prefix.size()), prefix);
    EXPECT_GE(elapsed, milliseconds(490));
    EXPECT_LE(TokenRequests().size(), 1u);
    EXPECT_TRUE(DataAuthorization().empty());
  }
}

TEST_F(OAuth2Test, UnreachableEndpoints) {
  const struct {
    std::string token_url;
    std::string data_url;
    std::string want_prefix;
  } cases[] = {
      {"http://user:pw@127.0.0.1:1/token", DataUrl(),
       "Get \"" + DataUrl() + "\": Post \"http://user:***@127.0.0.1:1/token\": connection refused ("},
      {"ftp://127.0.0.1/token", DataUrl(),
       "Get \"" + DataUrl() + "\": Post \"ftp://127.0.0.1/token\": unsupported protocol scheme \"ftp\""},
      {"", DataUrl(), "Get \"" + DataUrl() + "\": Post \"\": malformed URL ("},
      {config_->token_url, "http://u:pw@127.0.0.1:1/x",
       "Get \"http://u:***@127.0.0.1:1/x\": connection refused ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want_prefix);
    config_->token_url = c.token_url;
    oauth2::AuthorizedClient client(config_, 5 * kSecond);
    const std::string text = FailedGet(client, c.data_url);
    EXPECT_EQ(text.substr(0, c.want_prefix.size()), c.want_prefix) << text;
    EXPECT_EQ(text.find("pw@"), std::string::npos);
  }
}

// Authorize sends the token request alone and tells what kind of failure it
// met: the endpoint's refusal when it names no OAuth error, nothing otherwise,
// and the code of a failure with no answer kept through the texts put before it.
TEST_F(OAuth2Test, AuthorizeTellsTheRefusalApart) {
  const struct {
    const char* name;
    int status;
    std::string body;
    int refusal_status;  // what Authorize leaves in its refusal
  } cases[] = {
      {"unavailable", 503, "busy", 503},
      {"unavailable with an OAuth error", 503, R"({"error":"temporarily_unavailable"})", 0},
      {"invalid client", 401, R"({"error":"invalid_client"})", 0},
      {"undecodable success", 200, "<html>", 200},
      {"no access token", 200, R"({"token_type":"bearer"})", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearRecords();
    SetStyle(AuthStyle::kHeader);
    Reply(c.status, "application/json", c.body);
    oauth2::AuthorizedClient client(config_, 5 * kSecond);
    http::Response refusal;
    const base::Status s = client.Authorize(DataUrl(), &refusal);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.text(), FailedGet(client, DataUrl()));
    EXPECT_EQ(refusal.status, c.refusal_status);
    EXPECT_EQ(s.code(), base::Status::Code::kOther);
    EXPECT_TRUE(DataAuthorization().empty());
  }
  // A good token is fetched once, and the GET then uses it.
  ClearRecords();
  Reply(200, "application/json", R"({"access_token":"tok","token_type":"bearer"})");
  oauth2::AuthorizedClient client(config_, 5 * kSecond);
  http::Response refusal;
  ASSERT_TRUE(client.Authorize(DataUrl(), &refusal).ok());
  http::Response response;
  ASSERT_TRUE(client.Get(DataUrl(), &response).ok());
  EXPECT_EQ(TokenRequests().size(), 1u);
  EXPECT_EQ(DataAuthorization(), std::vector<std::string>{"Bearer tok"});

  config_->token_url = "http://127.0.0.1:1/token";
  oauth2::AuthorizedClient unreachable(config_, 5 * kSecond);
  const base::Status s = unreachable.Authorize(DataUrl(), &refusal);
  EXPECT_EQ(s.code(), base::Status::Code::kUnavailable);
  EXPECT_EQ(s.text().rfind("Get \"" + DataUrl() + "\": Post \"http://127.0.0.1:1/token\": "
                           "connection refused (", 0),
            0u)
      << s.text();
  EXPECT_EQ(refusal.status, 0);
}

// A token refused for what it holds is like any failed attempt: the form
// style follows once, and a remembered style is not tried again.
TEST_F(OAuth2Test, UnusableTokenInTheHeaderStyleFallsBackToTheForm) {
  SetReply([](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.has_header("Authorization")
                        ? R"({"access_token":"a\r\nHost: victim"})"
                        : R"({"access_token":"form-tok"})",
                    "application/json");
  });
  oauth2::AuthorizedClient client(config_, 5 * kSecond);
  http::Response response;
  ASSERT_TRUE(client.Get(DataUrl(), &response).ok());
  EXPECT_EQ(TokenRequests().size(), 2u);
  EXPECT_EQ(DataAuthorization(), std::vector<std::string>{"Bearer form-tok"});

  ClearRecords();
  SetStyle(AuthStyle::kHeader);
  oauth2::AuthorizedClient remembered(config_, 5 * kSecond);
  EXPECT_EQ(FailedGet(remembered, DataUrl()),
            "Get \"" + DataUrl() +
                "\": oauth2: server response has a control character in access_token");
  EXPECT_EQ(TokenRequests().size(), 1u);
  EXPECT_TRUE(DataAuthorization().empty());
}

// What a token endpoint sends back is shown escaped, cut short, and without
// the client's credentials or any token obtained.
TEST(OAuth2ResponseTest, RefusalsAreSafeToPrint) {
  console::ForgetSecrets();
  auto config = std::make_shared<oauth2::Config>();
  config->client_id = "id";
  config->client_secret = "s3cret&+";
  oauth2::AuthorizedClient client(config, kSecond);  // hides the secret's spellings
  console::HideSecret("tok-obtained-earlier");
  const std::string kib(console::kShownBytes, 'x');
  const struct {
    const char* name;
    std::string reason, content_type, body;
    std::string want;
  } cases[] = {
      {"escape sequences", "Bad\x1b[2J", "text/html", "<h1>\x1b[2J\x1b]0;pwned\x07</h1>\n",
       "oauth2: cannot fetch token: 401 Bad\\x1b[2J\nResponse: <h1>\\x1b[2J\\x1b]0;pwned\\x07</h1>\\n"},
      {"long page", "Service Unavailable", "text/html", kib + std::string(4000, 'y'),
       "oauth2: cannot fetch token: 401 Service Unavailable\nResponse: " + kib +
           "... (4000 more bytes)"},
      {"echoed form", "Unauthorized", "application/json",
       "client_id=id&client_secret=s3cret%26%2B&grant_type=client_credentials",
       "oauth2: cannot fetch token: 401 Unauthorized\nResponse: "
       "client_id=id&client_secret=***&grant_type=client_credentials"},
      {"echoed headers", "Unauthorized", "text/plain",
       "Authorization: Basic aWQ6czNjcmV0JTI2JTJC\nsecret: s3cret&+ token: tok-obtained-earlier",
       "oauth2: cannot fetch token: 401 Unauthorized\nResponse: "
       "Authorization: Basic ***\\nsecret: *** token: ***"},
      {"error members", "Unauthorized", "application/json",
       R"({"error":"s3cret&+","error_description":"\u001b[2J","error_uri":"tok-obtained-earlier"})",
       R"(oauth2: "***" "\x1b[2J" "***")"},
  };
  for (const auto& c : cases) {
    http::Response response;
    response.status = 401;
    response.reason = c.reason;
    response.headers.emplace_back("Content-Type", c.content_type);
    response.body = c.body;
    oauth2::Token token;
    EXPECT_EQ(oauth2::ReadTokenResponse(response, http::Clock::now(), &token).text(), c.want)
        << c.name;
  }
  console::ForgetSecrets();
}

// The test server always sends a Content-Type, so this case is read directly.
TEST(OAuth2ResponseTest, NoContentTypeMeansJson) {
  http::Response response;
  response.status = 200;
  response.body = R"({"access_token":"t","token_type":"mac","expires_in":60})";
  const auto now = http::Clock::now();
  oauth2::Token token;
  ASSERT_TRUE(oauth2::ReadTokenResponse(response, now, &token).ok());
  EXPECT_EQ(token.access_token, "t");
  EXPECT_EQ(token.token_type, "MAC");
  EXPECT_EQ(token.expiry, now + std::chrono::seconds(60));
}

}  // namespace
