#include <gtest/gtest.h>
#include <morvik/MorvikVerify.h>
#include <morvik/api/APIManager.h>
#include <morvik/platform/dispatch.h>
#include <morvik/platform/foundation/Console.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ApiTestSupport.h"
#include "fixtures/host/ConfigureSDK.h"
#include "fixtures/server/LoopbackServer.h"

using fixtures::LoopbackServer;
using fixtures::ScriptedReply;
using morvik::APIManager;
using morvik::ImagePart;
using morvik::Parameters;
using namespace apitest;
using namespace std::chrono_literals;

namespace {

constexpr const char* kGeneric = "Something went wrong, please Try again later";
constexpr const char* kSessionExpired = "Session expired. Please login again";

[[maybe_unused]] const auto* const kPathEnvironment =
    ::testing::AddGlobalTestEnvironment(new SatisfiedPathEnvironment);

class APIManagerTest : public ::testing::TestWithParam<LoopbackServer::Scheme> {
 protected:
  void SetUp() override {
    server_ = std::make_unique<LoopbackServer>(GetParam());
    manager_ = APIManager::create(server_->baseURL());
    manager_->setTrustedCertificateForTesting(server_->caCertificatePEM());
  }

  Outcome upload(std::array<ImagePart, 3> parts = {}, std::optional<Parameters> params = std::nullopt) {
    Outcome out;
    APIManager::Success success;
    APIManager::Failure failure;
    bind(out, success, failure);
    manager_->uploadMultipart(server_->baseURL() + "/upload", std::move(parts), std::move(params), success,
                              failure);
    await(out);
    EXPECT_TRUE(out.finished);
    EXPECT_EQ(out.calls, 1);
    EXPECT_TRUE(out.onMainThread) << "outcomes arrive on the main queue";
    return out;
  }

  std::unique_ptr<LoopbackServer> server_;
  std::shared_ptr<APIManager> manager_;
};

INSTANTIATE_TEST_SUITE_P(Schemes, APIManagerTest,
                         ::testing::Values(LoopbackServer::Scheme::http, LoopbackServer::Scheme::https),
                         [](const auto& info) {
                           return info.param == LoopbackServer::Scheme::http ? "http" : "https";
                         });

struct Row {
  const char* what;
  ScriptedReply reply;
  std::optional<int> successStatus;  // success expected with this status
  std::string message;               // otherwise this failure message ("*" = any library text)
  bool decodingLine = false;         // "Decoding error: " printed
};

TEST_P(APIManagerTest, EveryWayARequestEndsMapsToOneOutcome) {
  const std::string verdict = R"({"message":"ok","data":{}})";
  const std::vector<Row> rows = {
      {"200 with an envelope", ScriptedReply::json(200, verdict), 200, ""},
      {"422 decodable goes to success", ScriptedReply::json(422, R"({"message":"bad"})"), 422, ""},
      {"500 decodable goes to success", ScriptedReply::json(500, R"({"message":"down"})"), 500, ""},
      {"500 empty", ScriptedReply::empty(500), std::nullopt, "Server error (500)"},
      {"503 cut short", ScriptedReply::cut(503, verdict, 5), std::nullopt, "Server error (503)"},
      {"401 with message", ScriptedReply::json(401, R"({"message":"Token revoked"})"), std::nullopt,
       "Token revoked"},
      {"401 without message", ScriptedReply::json(401, "{}"), std::nullopt, kSessionExpired},
      {"401 empty", ScriptedReply::empty(401), std::nullopt, kSessionExpired},
      {"401 undecodable", ScriptedReply::json(401, "<html>"), std::nullopt, kGeneric, true},
      {"204 empty reaches the decoder", ScriptedReply::empty(204), std::nullopt, kGeneric, true},
      {"200 not JSON", ScriptedReply::json(200, "not json"), std::nullopt, kGeneric, true},
      {"200 wrong member type", ScriptedReply::json(200, R"({"success":"true"})"), std::nullopt, kGeneric,
       true},
      {"200 array", ScriptedReply::json(200, "[]"), std::nullopt, kGeneric, true},
      {"200 empty is a library failure", ScriptedReply::empty(200), std::nullopt, "*"},
      {"200 cut short", ScriptedReply::cut(200, verdict, 5), std::nullopt, "*"},
      {"status outside 200..599", ScriptedReply::json(600, "{}"), std::nullopt, "*"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    server_->enqueueReply(row.reply);
    foundation::ScopedConsoleCapture console;
    Outcome out = upload();
    bool printedDecodingError = false;
    for (const auto& line : console.lines()) printedDecodingError |= line.rfind("Decoding error: ", 0) == 0;
    EXPECT_EQ(printedDecodingError, row.decodingLine);
    if (row.successStatus) {
      ASSERT_TRUE(out.status.has_value()) << out.message.value_or("");
      EXPECT_EQ(*out.status, *row.successStatus);
      continue;
    }
    ASSERT_TRUE(out.message.has_value());
    if (row.message == "*") {
      EXPECT_FALSE(out.message->empty());
      EXPECT_NE(*out.message, kGeneric);
      EXPECT_EQ(out.message->find("Server error"), std::string::npos);
    } else {
      EXPECT_EQ(*out.message, row.message);
    }
  }
  Outcome ok = upload();
  ASSERT_TRUE(ok.response.has_value());
  EXPECT_FALSE(ok.response->documentVerificationData.has_value());
}

TEST_P(APIManagerTest, TheBodyCarriesImagePartsInSlotOrderThenTextParts) {
  const auto front = bytes(300'000, 1), live = bytes(1'000, 3);
  upload({ImagePart{"documentFront", front}, ImagePart{"documentBack", std::nullopt},
          ImagePart{"livePhoto", live}},
         Parameters{{"age", std::int64_t{23}}, {"ratio", 2.0}, {"flag", true}, {"email", "a@b.c"}});
  ASSERT_EQ(server_->requestCount(), 1u);
  const auto request = server_->requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/api/upload");
  ASSERT_TRUE(request.multipartWellFormed);
  ASSERT_EQ(request.parts.size(), 6u);
  EXPECT_EQ(request.parts[0].name, "documentFront");
  EXPECT_EQ(request.parts[0].fileName, "documentFront.jpg");
  EXPECT_EQ(request.parts[0].contentType, "image/jpeg");
  EXPECT_TRUE(request.parts[0].bytes == text(front));
  EXPECT_EQ(request.parts[1].name, "livePhoto");
  EXPECT_EQ(request.parts[1].fileName, "livePhoto.jpg");
  EXPECT_TRUE(request.parts[1].bytes == text(live));
  std::map<std::string, std::string> texts;
  for (std::size_t i = 2; i < request.parts.size(); ++i) {
    const auto& part = request.parts[i];
    EXPECT_FALSE(part.fileName.has_value()) << part.name;
    EXPECT_FALSE(part.contentType.has_value()) << part.name;
    texts[part.name] = part.bytes;
  }
  EXPECT_EQ(texts, (std::map<std::string, std::string>{
                       {"age", "23"}, {"ratio", "2.0"}, {"flag", "true"}, {"email", "a@b.c"}}));
  EXPECT_EQ(request.header("Content-Type")->rfind("multipart/form-data; boundary=", 0), 0u);
}

TEST_P(APIManagerTest, SlotsWithoutNameOrDataProduceNoPart) {
  upload({ImagePart{"", bytes(10, 1)}, ImagePart{"documentBack", std::nullopt}, ImagePart{"", std::nullopt}});
  const auto request = server_->requests().at(0);
  EXPECT_TRUE(request.multipartWellFormed || request.parts.empty());
  EXPECT_TRUE(request.parts.empty());
}

TEST_P(APIManagerTest, AKeyAndATokenAreSentOnlyWhenPresentAndNotEmpty) {
  struct Case {
    const char* what;
    std::optional<std::string> key;
    std::optional<foundation::PropertyListValue> user;
    std::optional<std::string> expectKey, expectAuthorization;
  };
  foundation::PropertyListDictionary unreadable{
      {"latitude", 37.5}, {"auth", foundation::PropertyListDictionary{{"accessToken", "t"}}}};
  const std::vector<Case> cases = {
      {"neither", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"empty key, empty token", "", userWithToken(""), std::nullopt, std::nullopt},
      {"key and token", "k-123", userWithToken("tok-9"), "k-123", "Bearer tok-9"},
      {"unreadable record", "k", foundation::PropertyListValue(unreadable), "k", std::nullopt},
      {"record as JSON text is not read", "k",
       foundation::PropertyListValue(R"({"auth":{"accessToken":"t"}})"), "k", std::nullopt},
      {"record without auth", "k", foundation::PropertyListDictionary{{"email", "x"}}, "k", std::nullopt},
      // A control character anywhere makes the value count as absent: it could split the header.
      {"CR LF in key and token", "k\r\nX-Injected: 1", userWithToken("t\r\nX-Injected: 2"), std::nullopt,
       std::nullopt},
      {"bare LF in key, bare CR in token", "k\nX-Injected: 3", userWithToken("t\rX-Injected: 4"),
       std::nullopt, std::nullopt},
      {"tab in key, DEL in token", std::string("k\tk"), userWithToken(std::string("t\x7Ft")), std::nullopt,
       std::nullopt},
      {"NUL in token, clean key", "k-1", userWithToken(std::string("t\0X", 3)), "k-1", std::nullopt},
      {"clean key, token ending in LF", "k-2", userWithToken("tok\n"), "k-2", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server_->clearRequests();
    manager_->setApiKey(c.key);
    StoredUser user(c.user);
    upload();
    const auto request = server_->requests().at(0);
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("x-secret-key"), c.expectKey);
    EXPECT_EQ(request.header("Authorization"), c.expectAuthorization);
    EXPECT_EQ(request.headerCount("Accept"), 1u);
    EXPECT_EQ(request.headerCount("Expect"), 0u);
    EXPECT_EQ(request.headerCount("X-Injected"), 0u);
    // Our headers keep their order on the wire.
    std::vector<std::string> ours;
    for (const auto& [name, value] : request.headers) {
      if (name == "Accept" || name == "x-secret-key" || name == "Authorization") ours.push_back(name);
    }
    std::vector<std::string> expected{"Accept"};
    if (c.expectKey) expected.push_back("x-secret-key");
    if (c.expectAuthorization) expected.push_back("Authorization");
    EXPECT_EQ(ours, expected);
  }
}

TEST_P(APIManagerTest, SecretsNeverReachTheConsole) {
  manager_->setApiKey("key-SECRET-1");
  StoredUser user(userWithToken("token-SECRET-2"));
  foundation::ScopedConsoleCapture console;
  for (auto reply : {ScriptedReply::json(200, "{"), ScriptedReply::json(200, "{}"), ScriptedReply::empty(500),
                     ScriptedReply::json(401, "{}")}) {
    server_->enqueueReply(reply);
    upload();
  }
  EXPECT_FALSE(console.lines().empty());
  for (const auto& line : console.lines()) {
    EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
  }
}

TEST_P(APIManagerTest, AKeyOrTokenLeftOutIsSaidOnceWithoutItsValue) {
  manager_->setApiKey("key-SECRET-1\r\nX-Injected: 1");
  StoredUser user(userWithToken("token-SECRET-2\nX-Injected: 2"));
  foundation::ScopedConsoleCapture console;
  upload();
  upload();
  EXPECT_EQ(console.lines(),
            (std::vector<std::string>{
                "x-secret-key left out: the API key holds a control character",
                "Authorization left out: the stored access token holds a control character"}));
  for (const auto& request : server_->requests()) {
    EXPECT_EQ(request.headerCount("X-Injected"), 0u);
    EXPECT_FALSE(request.header("x-secret-key").has_value());
    EXPECT_FALSE(request.header("Authorization").has_value());
  }
}

TEST_P(APIManagerTest, OfflineFailsAtOnceOnTheCallersThreadWithoutARequest) {
  ASSERT_TRUE(setPath(*manager_, false));
  for (bool fromMain : {true, false}) {
    Outcome out;
    APIManager::Success success;
    APIManager::Failure failure;
    bind(out, success, failure);
    std::thread::id caller;
    auto call = [&] {
      caller = std::this_thread::get_id();
      manager_->uploadMultipart(server_->baseURL() + "/upload", {}, std::nullopt, success, failure);
      EXPECT_TRUE(out.finished) << "answered before returning";
    };
    if (fromMain)
      call();
    else
      std::thread(call).join();
    EXPECT_EQ(out.message, "No internet connection available");
    EXPECT_EQ(out.thread, caller);
    dispatch::MainLoop::drain();
    EXPECT_EQ(out.calls, 1);
  }
  EXPECT_EQ(server_->requestCount(), 0u);
  ASSERT_TRUE(setPath(*manager_, true));
  EXPECT_TRUE(upload().status.has_value());
}

TEST_P(APIManagerTest, AConnectionClosedWithoutAReplyIsARequestWithoutResponse) {
  server_->setDefaultReply(ScriptedReply::hangUp());  // libcurl retries once on a fresh connection
  EXPECT_EQ(upload().message, kGeneric);
}

TEST_P(APIManagerTest, AServerThatNeverAnswersTimesOutAsARequestWithoutResponse) {
  server_->setDefaultReply(ScriptedReply::silence());
  manager_->setTimeoutsForTesting(30'000ms, 300ms);  // resource time-out
  EXPECT_EQ(upload().message, kGeneric);
  manager_->setTimeoutsForTesting(400ms, 60'000ms);  // no progress for 0.4 s
  EXPECT_EQ(upload().message, kGeneric);
  EXPECT_EQ(server_->requestCount(), 2u);
}

TEST_P(APIManagerTest, ARepliesLargerThan32MiBAreRefusedAsUndecodable) {
  std::string huge = "{\"message\":\"" + std::string(33u * 1024 * 1024, 'x') + "\"}";
  server_->enqueueReply(ScriptedReply::json(200, std::move(huge)));
  foundation::ScopedConsoleCapture console;
  EXPECT_EQ(upload().message, kGeneric);
  ASSERT_EQ(console.lines().size(), 1u);
  EXPECT_EQ(console.lines()[0].rfind("Decoding error: ", 0), 0u);
  // The client is still usable afterwards.
  EXPECT_EQ(upload().status, 200);
}

TEST_P(APIManagerTest, TheDecodingErrorLineKeepsKindAndPathButNotTheReply) {
  const std::vector<std::pair<std::string, std::string>> replies = {
      {R"({"message":")" + std::string(1u << 20, 'x') + "\xff\"}", "Decoding error: dataCorrupted: "},
      {R"({"message":"Jane Q Public, 1985-02-03, 1200 Long Street\x80"})", "Decoding error: dataCorrupted: "},
      {R"({"data":{"diveResponse":{"externalVerificationResults":[{"status":"Jane Q Public"}]}}})",
       R"(Decoding error: typeMismatch at "data.diveResponse.externalVerificationResults[0].status": )"},
  };
  for (const auto& [body, start] : replies) {
    server_->enqueueReply(ScriptedReply::json(200, body));
    foundation::ScopedConsoleCapture console;
    EXPECT_EQ(upload().message, kGeneric);
    ASSERT_EQ(console.lines().size(), 1u);
    const std::string line = console.lines()[0];
    EXPECT_EQ(line.rfind(start, 0), 0u) << line;
    EXPECT_LE(line.size(), 220u);
    EXPECT_EQ(line.find("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"), std::string::npos);
    EXPECT_EQ(line.find("Jane"), std::string::npos) << line;
  }
}

TEST_P(APIManagerTest, ALargeImageIsStreamedAndArrivesIntact) {
  const auto big = bytes(12'000'000, 7), small = bytes(4'000, 8);
  EXPECT_EQ(upload({ImagePart{"documentFront", big}, ImagePart{"livePhoto", small}, ImagePart{}},
                   Parameters{{"age", "23"}})
                .status,
            200);
  const auto request = server_->requests().at(0);
  ASSERT_TRUE(request.multipartWellFormed);
  ASSERT_EQ(request.parts.size(), 3u);
  EXPECT_EQ(request.parts[0].bytes.size(), big.count());
  EXPECT_TRUE(request.parts[0].bytes == text(big));
  EXPECT_TRUE(request.parts[1].bytes == text(small));
  EXPECT_EQ(request.parts[2].bytes, "23");
}

// Only a 307 or 308 to the same origin is followed, with the whole upload (a streamed one
// included); every other redirect fails with a message, and another origin (another host, or
// another port) receives nothing at all: no key, no token, no image.
TEST_P(APIManagerTest, RedirectsKeepTheUploadAndItsSecretsOnTheConfiguredOrigin) {
  const auto big = bytes(12'000'000, 5), small = bytes(3'000, 6);
  manager_->setApiKey("redirect-key");
  StoredUser user(userWithToken("redirect-token"));
  LoopbackServer otherPort(GetParam());
  const std::string scheme = GetParam() == LoopbackServer::Scheme::http ? "http://" : "https://";
  enum class Target { sameOrigin, otherHost, otherPort };
  for (const int status : {301, 302, 303, 307, 308}) {
    for (const Target target : {Target::sameOrigin, Target::otherHost, Target::otherPort}) {
      SCOPED_TRACE(std::to_string(status) + " to target " + std::to_string(static_cast<int>(target)));
      server_->clearRequests();
      otherPort.clearRequests();
      // The same server answers as 127.0.0.1 and as localhost: two hosts, one port.
      const std::string location =
          target == Target::sameOrigin ? "/api/moved"
          : target == Target::otherHost
              ? scheme + "localhost:" + std::to_string(server_->port()) + "/api/moved"
              : otherPort.baseURL() + "/moved";
      server_->setHandler([&](const fixtures::ReceivedRequest& r) {
        if (r.path != "/api/upload") return ScriptedReply::json(200, R"({"message":"moved","data":{}})");
        ScriptedReply reply = ScriptedReply::empty(status);
        reply.extraHeaders = {{"Location", location}};
        return reply;
      });
      otherPort.setDefaultReply(ScriptedReply::json(200, R"({"message":"moved","data":{}})"));
      const Outcome out =
          upload({ImagePart{"documentFront", big}, ImagePart{"livePhoto", small}, ImagePart{}},
                 Parameters{{"age", "23"}});
      auto requests = server_->requests();
      std::size_t atOtherOrigin = otherPort.requestCount();
      for (const auto& r : requests)
        atOtherOrigin += r.header("Host").value_or("").rfind("localhost", 0) == 0;
      EXPECT_EQ(atOtherOrigin, 0u) << "another origin received a request";
      const bool resent = target == Target::sameOrigin && (status == 307 || status == 308);
      if (!resent) {
        ASSERT_TRUE(out.message.has_value()) << "a redirect that cannot resend the upload is a failure";
        EXPECT_NE(*out.message, kGeneric);
        EXPECT_NE(out.message->find("redirected"), std::string::npos) << *out.message;
        EXPECT_EQ(requests.size(), 1u);
        continue;
      }
      ASSERT_EQ(out.status, 200) << out.message.value_or("");
      ASSERT_EQ(requests.size(), 2u);
      const auto& moved = requests[1];
      EXPECT_EQ(moved.path, "/api/moved");
      EXPECT_EQ(moved.method, "POST");
      EXPECT_EQ(moved.header("x-secret-key"), "redirect-key");
      EXPECT_EQ(moved.header("Authorization"), "Bearer redirect-token");
      ASSERT_TRUE(moved.multipartWellFormed);
      ASSERT_EQ(moved.parts.size(), 3u);
      EXPECT_TRUE(moved.parts[0].bytes == text(big));
      EXPECT_TRUE(moved.parts[1].bytes == text(small));
      EXPECT_EQ(moved.parts[2].bytes, "23");
    }
  }
  server_->clearRequests();
  server_->setHandler([](const fixtures::ReceivedRequest&) {
    ScriptedReply reply = ScriptedReply::empty(307);
    reply.extraHeaders = {{"Location", "/api/upload"}};
    return reply;
  });
  const Outcome loop = upload();
  ASSERT_TRUE(loop.message.has_value());
  EXPECT_NE(*loop.message, "The server's reply had an empty body.");
  EXPECT_NE(*loop.message, kGeneric);
  EXPECT_LE(server_->requestCount(), 17u);
}

// A request sent over HTTPS is not redirected to plain HTTP: nothing reaches the plain server.
TEST(APIManagerTLS, NoRedirectFromHttpsToPlainHttp) {
  LoopbackServer secure(LoopbackServer::Scheme::https), plain(LoopbackServer::Scheme::http);
  ScriptedReply reply = ScriptedReply::empty(307);
  reply.extraHeaders = {{"Location", plain.baseURL() + "/upload"}};
  secure.setDefaultReply(reply);
  auto manager = APIManager::create(secure.baseURL());
  manager->setTrustedCertificateForTesting(secure.caCertificatePEM());
  Outcome out;
  APIManager::Success success;
  APIManager::Failure failure;
  bind(out, success, failure);
  manager->uploadMultipart(secure.baseURL() + "/upload", {ImagePart{"livePhoto", bytes(1'000, 2)}, {}, {}},
                           std::nullopt, success, failure);
  await(out);
  ASSERT_TRUE(out.message.has_value());
  EXPECT_NE(*out.message, "The server's reply had an empty body.");
  EXPECT_EQ(plain.requestCount(), 0u);
}

TEST_P(APIManagerTest, ADestroyedClientCallsNothing) {
  int calls = 0;
  manager_->uploadMultipart(
      server_->baseURL() + "/upload", {}, std::nullopt, [&](int, const morvik::Response&) { ++calls; },
      [&](const std::string&) { ++calls; });
  ASSERT_TRUE(server_->waitForRequestCount(1, 5s));
  manager_.reset();
  dispatch::MainLoop::drain();
  EXPECT_EQ(calls, 0);
}

TEST_P(APIManagerTest, ConcurrentCallersEachGetOneOutcome) {
  constexpr int kThreads = 4, kEach = 8;
  std::atomic<int> successes{0}, failures{0}, offMain{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        if (i % 4 == 3) manager_->setIsConnected(true);
        manager_->uploadMultipart(
            server_->baseURL() + "/upload", {ImagePart{"livePhoto", bytes(2'000, t * 100 + i)}, {}, {}},
            Parameters{{"i", std::int64_t{i}}},
            [&](int, const morvik::Response&) {
              offMain += !dispatch::isMainThread();
              ++successes;
            },
            [&](const std::string&) { ++failures; });
      }
    });
  }
  for (auto& t : threads) t.join();
  dispatch::MainLoop::runUntil([&] { return successes + failures == kThreads * kEach; }, 20);
  EXPECT_EQ(successes.load(), kThreads * kEach);
  EXPECT_EQ(offMain.load(), 0);
  EXPECT_EQ(server_->requestCount(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(APIManagerTLS, AnUntrustedCertificateFailsAsARequestWithoutResponse) {
  LoopbackServer server(LoopbackServer::Scheme::https);
  auto manager = APIManager::create(server.baseURL());  // the test CA is not trusted
  Outcome out;
  APIManager::Success success;
  APIManager::Failure failure;
  bind(out, success, failure);
  manager->uploadMultipart(server.baseURL() + "/upload", {}, std::nullopt, success, failure);
  await(out);
  EXPECT_EQ(out.message, kGeneric);
  EXPECT_EQ(server.requestCount(), 0u);
}

// The authorities named by CURL_CA_BUNDLE, SSL_CERT_FILE and SSL_CERT_DIR are trusted as curl and
// OpenSSL trust them. Each row runs in a fresh child process: the environment is the process's, and
// the child's own throwaway authority signs its server.
TEST(APIManagerTLS, TheEnvironmentNamesTheTrustedAuthorities) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct TrustRow {
    const char* what;
    const char* bundle;  // CURL_CA_BUNDLE; "file" and "dir" stand for the child's authority
    const char* file;    // SSL_CERT_FILE
    const char* dir;     // SSL_CERT_DIR
    bool trusted;
  };
  const TrustRow rows[] = {
      {"nothing set: the system's authorities only", nullptr, nullptr, nullptr, false},
      {"SSL_CERT_FILE", nullptr, "file", nullptr, true},
      {"SSL_CERT_DIR, a hashed directory", nullptr, nullptr, "dir", true},
      {"CURL_CA_BUNDLE", "file", nullptr, nullptr, true},
      {"CURL_CA_BUNDLE wins over SSL_CERT_FILE", "/nonexistent/ca.pem", "file", nullptr, false},
      {"empty values count as unset", "", "", "", false},
  };
  for (const TrustRow& row : rows) {
    auto child = [&row] {
      const std::string file = fixtures::host::loopbackAuthorityFile();
      char dirTemplate[] = "/tmp/morvik-ca-XXXXXX";
      const std::string dir = mkdtemp(dirTemplate);
      std::unique_ptr<BIO, decltype(&BIO_free)> bio(
          BIO_new_mem_buf(fixtures::testCertificateAuthorityPEM().data(), -1), &BIO_free);
      std::unique_ptr<X509, decltype(&X509_free)> ca(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                                     &X509_free);
      char hashed[32];
      std::snprintf(hashed, sizeof hashed, "/%08lx.0", X509_subject_name_hash(ca.get()));
      std::ofstream(dir + hashed) << fixtures::testCertificateAuthorityPEM();
      auto value = [&](const char* v) -> std::string {
        if (!v) return {};
        const std::string s = v;
        return s == "file" ? file : s == "dir" ? dir : s;
      };
      for (auto [name, v] : {std::pair{"CURL_CA_BUNDLE", row.bundle}, std::pair{"SSL_CERT_FILE", row.file},
                             std::pair{"SSL_CERT_DIR", row.dir}}) {
        if (v) {
          setenv(name, value(v).c_str(), 1);
        } else {
          unsetenv(name);
        }
      }
      LoopbackServer server(LoopbackServer::Scheme::https);
      auto manager = APIManager::create(server.baseURL());
      setPath(*manager, true);
      Outcome out;
      APIManager::Success success;
      APIManager::Failure failure;
      bind(out, success, failure);
      manager->uploadMultipart(server.baseURL() + "/upload", {}, std::nullopt, success, failure);
      await(out);
      std::filesystem::remove_all(dir);
      const bool trusted = out.status == 200 && server.requestCount() == 1;
      std::_Exit(trusted == row.trusted ? 0 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "") << row.what;
  }
}

// A host's base URL replaces the environment's; a bad one makes configure throw before anything
// of the earlier configuration changes.
TEST(APIManagerConfiguration, AHostBaseURLIsCheckedWhenConfigured) {
  using morvik::MorvikEnvironment;
  using morvik::MorvikVerify;
  using morvik::MorvikVerifyConfig;
  const auto blue = uikit::UIColor::systemBlue();
  MorvikVerify::configure(MorvikVerifyConfig("before-key", MorvikEnvironment::staging, blue));
  const auto environmentURL = APIManager::shared().baseURL();
  ASSERT_TRUE(environmentURL.has_value());
  EXPECT_EQ(environmentURL->absoluteString(), morvik::apiBaseURL(MorvikEnvironment::staging));
  struct URLRow {
    const char* given;
    const char* stored;  // nullptr: refused
    const char* why;     // in the refusal's message
  };
  const URLRow rows[] = {
      {"http://verify.example.com/api", nullptr, "https"},
      {"https://", nullptr, "no host"},
      {"https:///api", nullptr, "no host"},
      {"verify.example.com/api", nullptr, "absolute"},
      {"not a url at all", nullptr, "absolute"},
      {"", nullptr, "absolute"},
      {"https://user:secret@verify.example.com/api", nullptr, "user name"},
      {"https://verify.example.com/api?x=1", nullptr, "query"},
      {"https://verify.example.com:8443/v2/api/", "https://verify.example.com:8443/v2/api", nullptr},
      {"HTTPS://verify.example.com/api", "HTTPS://verify.example.com/api", nullptr},
  };
  for (const URLRow& row : rows) {
    SCOPED_TRACE(row.given);
    const MorvikVerifyConfig config("new-key", MorvikEnvironment::production, blue, std::string(row.given));
    if (!row.stored) {
      try {
        MorvikVerify::configure(config);
        ADD_FAILURE() << "accepted";
      } catch (const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find(row.why), std::string::npos) << error.what();
      }
      EXPECT_EQ(APIManager::shared().baseURL(), environmentURL);
      EXPECT_EQ(APIManager::shared().apiKey(), "before-key");
      EXPECT_EQ(MorvikVerify::shared().currentConfig()->apiKey(), "before-key");
      continue;
    }
    MorvikVerify::configure(config);
    EXPECT_EQ(APIManager::shared().baseURL()->absoluteString(), row.stored);
    EXPECT_EQ(APIManager::shared().apiKey(), "new-key");
    MorvikVerify::configure(MorvikVerifyConfig("before-key", MorvikEnvironment::staging, blue));
  }
}

TEST(APIManagerMapError, FollowsTheTableInOrder) {
  using F = APIManager::TransferFailure;
  EXPECT_EQ(APIManager::mapError(F{true, "x"}, 401).errorDescription(), "No internet connection available");
  EXPECT_EQ(APIManager::mapError(F{false, "x"}, 401).errorDescription(), kSessionExpired);
  EXPECT_EQ(APIManager::mapError(F{false, "x"}, 599).errorDescription(), "Server error (599)");
  EXPECT_EQ(APIManager::mapError(F{false, "x"}, 500).errorDescription(), "Server error (500)");
  EXPECT_EQ(APIManager::mapError(F{false, "library text"}, 200).errorDescription(), "library text");
  EXPECT_EQ(APIManager::mapError(F{false, "library text"}, 600).errorDescription(), "library text");
}

TEST(LoopbackServerMultipart, RejectsABodyCutShort) {
  std::vector<fixtures::ReceivedPart> parts;
  const std::string body =
      "--b\r\nContent-Disposition: form-data; name=\"a\"; filename=\"a.jpg\"\r\nContent-Type: "
      "image/jpeg\r\n\r\n"
      "xy\r\n--b\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\n1\r\n--b--\r\n";
  ASSERT_TRUE(fixtures::parseMultipart(body, "b", parts));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].fileName, "a.jpg");
  EXPECT_EQ(parts[1].bytes, "1");
  EXPECT_FALSE(fixtures::parseMultipart(body.substr(0, body.size() - 12), "b", parts));
}

}  // namespace
