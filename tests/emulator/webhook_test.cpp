// The webhook methods as bot frameworks meet them at start: set, refused polls, info, deleted.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "fixture.h"

namespace emutest {
namespace {

using namespace std::chrono_literals;
using WebhookTest = BotApiTest;

const json kWebhookActive{
    {"ok", false},
    {"error_code", 409},
    {"description",
     "Conflict: can't use getUpdates method while webhook is active; use deleteWebhook to delete the webhook first"}};

// Catches addresses the service refuses being taken as webhooks, or the reverse.
TEST_F(WebhookTest, SetWebhookTakesOnlyHttpsOnTheServicePorts) {
  const std::string set = "";
  const std::string notHttps = "Bad Request: bad webhook: An HTTPS URL must be provided for webhook";
  const std::string badPort = "Bad Request: bad webhook: Webhook can be set up only on ports 80, 88, 443 or 8443";
  const std::string noHost = "Bad Request: bad webhook: Failed to resolve host: Name or service not known";
  struct Row {
    const char* name;
    std::string url;
    std::string refusal;
  } rows[] = {
      {"https", "https://example.org/hook", set},
      {"https in capitals, port 8443", "HTTPS://example.org:8443/hook?x=1", set},
      {"user part and port 88", "https://u:p@example.org:88", set},
      {"IPv6 literal", "https://[2001:db8::1]/hook", set},
      {"http", "http://example.org/hook", notHttps},
      {"no scheme", "example.org/hook", notHttps},
      {"port 8080", "https://example.org:8080/hook", badPort},
      {"IPv6 literal, port 8444", "https://[2001:db8::1]:8444/", badPort},
      {"no host", "https:///hook", noHost},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    json j = call("setWebhook", "url=" + enc(row.url));
    if (row.refusal.empty()) {
      EXPECT_EQ(j, (json{{"ok", true}, {"result", true}, {"description", "Webhook was set"}}));
      EXPECT_EQ(call("getWebhookInfo")["result"]["url"], row.url);
      call("deleteWebhook");
    } else {
      EXPECT_EQ(j, (json{{"ok", false}, {"error_code", 400}, {"description", row.refusal}}));
      EXPECT_EQ(call("getWebhookInfo")["result"]["url"], "");
    }
  }
}

// Catches a webhook that does not stop polling (a poll held when it is set included), info that is not the
// service's, updates lost or kept against drop_pending_updates, and a poll refused after deleteWebhook.
TEST_F(WebhookTest, AWebhookHoldsUpdatesBackFromPollsUntilDeleted) {
  auto result = [](const std::string& description) {
    return json{{"ok", true}, {"result", true}, {"description", description}};
  };
  api.queueMessage("before");
  EXPECT_EQ(
      client.get(url("getWebhookInfo")).json(),
      (json{{"ok", true}, {"result", {{"url", ""}, {"has_custom_certificate", false}, {"pending_update_count", 1}}}}));
  EXPECT_EQ(client.get(url("deleteWebhook")).json(), result("Webhook is already deleted"));

  auto held = std::async(std::launch::async, [this] { return Client().get(url("getUpdates?offset=2&timeout=30")); });
  ASSERT_TRUE(api.waitForPoll(10s));
  const json hook{{"url", "https://example.org/hook"},
                  {"max_connections", 100},
                  {"allowed_updates", {"message"}},
                  {"drop_pending_updates", false}};
  EXPECT_EQ(client.post(url("setWebhook"), hook.dump(), "application/json").json(), result("Webhook was set"));
  EXPECT_EQ(held.get().json(), kWebhookActive);
  EXPECT_EQ(call("getUpdates"), kWebhookActive);
  EXPECT_EQ(call("setWebhook", "url=" + enc("https://example.org/hook")), result("Webhook is already set"));
  api.queueMessage("while set");
  EXPECT_EQ(call("getWebhookInfo")["result"], (json{{"url", "https://example.org/hook"},
                                                    {"has_custom_certificate", false},
                                                    {"pending_update_count", 1},
                                                    {"max_connections", 40},
                                                    {"allowed_updates", {"message"}}}));

  EXPECT_EQ(call("deleteWebhook"), result("Webhook was deleted"));
  json updates = call("getUpdates");
  ASSERT_EQ(updates["result"].size(), 1u) << updates;  // the held poll confirmed the first
  EXPECT_EQ(updates["result"][0]["message"]["text"], "while set");

  // Dropping what waits, on setting and on deleting, a typed JSON boolean or a form's "true".
  api.queueMessage("dropped on setting");
  EXPECT_EQ(
      client
          .post(url("setWebhook"), R"({"url":"https://example.org/b","drop_pending_updates":true})", "application/json")
          .json()["ok"],
      true);
  EXPECT_EQ(call("getWebhookInfo")["result"]["pending_update_count"], 0);
  api.queueMessage("dropped on deleting");
  EXPECT_EQ(call("deleteWebhook", "drop_pending_updates=true"), result("Webhook was deleted"));
  EXPECT_EQ(call("getUpdates")["result"], json::array());
  // An empty address deletes as deleteWebhook does.
  call("setWebhook", "url=" + enc("https://example.org/c"));
  EXPECT_EQ(call("setWebhook", "url="), result("Webhook was deleted"));
  EXPECT_EQ(call("getUpdates")["ok"], true);
}

}  // namespace
}  // namespace emutest
