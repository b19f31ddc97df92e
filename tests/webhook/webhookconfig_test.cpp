// telegram.webhook as config.json gives it.
#include <gtest/gtest.h>

#include <string>

#include "config.h"
#include "webhookconfig.h"

namespace {

using nlohmann::json;

json telegramWith(const json& webhook) { return {{"apikey", "1:AAtest-token-secret"}, {"webhook", webhook}}; }

// Catches a value the bot can't use being taken (and failing later, on the network or at the service), or
// a usable one refused; and the defaults.
TEST(WebhookConfigTest, TakesUsableValuesAndNamesTheBadOne) {
  const json url = "https://bot.example.com/quorvel";
  struct Row {
    const char* name;
    json webhook;
    std::string error;  // part of the message; "" = taken
  } rows[] = {
      {"url and listen", {{"url", url}, {"listen", "127.0.0.1:8081"}}, ""},
      {"port 8443, a query, IPv6 listen", {{"url", "HTTPS://h.example:8443/a/b?x=1"}, {"listen", "[::1]:1"}}, ""},
      {"unix socket", {{"url", url}, {"listen", "unix:/run/quorvel/hook.sock"}}, ""},
      {"no listen: systemd's socket", {{"url", url}}, ""},
      {"every setting", {{"url", url}, {"secret", "A-z_9"}, {"max_connections", 100}, {"reply_in_response", false}}, ""},
      {"not an object", "https://bot.example.com", "telegram.webhook must be an object"},
      {"no url", {{"listen", "127.0.0.1:8081"}}, "telegram.webhook.url must be the https:// address"},
      {"http url", {{"url", "http://bot.example.com/q"}}, "telegram.webhook.url must be the https:// address"},
      {"url with no host", {{"url", "https:///q"}}, "telegram.webhook.url must be"},
      {"url on port 8080", {{"url", "https://bot.example.com:8080/q"}}, "only port 443, 80, 88 or 8443"},
      {"a user and password", {{"url", "https://u:pw@bot.example.com/x"}}, ""},
      {"a user, password and port 88", {{"url", "https://u:p@example.org:88"}}, ""},
      {"a user and port 8080", {{"url", "https://u:p@h.example:8080/q"}}, "only port 443, 80, 88 or 8443"},
      {"a user and no host", {{"url", "https://u:p@/q"}}, "telegram.webhook.url must be"},
      {"url not a string", {{"url", 5}}, "telegram.webhook.url must be a string"},
      {"listen without port", {{"url", url}, {"listen", "127.0.0.1"}}, "telegram.webhook.listen must be host:port"},
      {"listen port 0", {{"url", url}, {"listen", "127.0.0.1:0"}}, "a port from 1 to 65535"},
      {"listen port 65536", {{"url", url}, {"listen", "127.0.0.1:65536"}}, "a port from 1 to 65535"},
      {"listen host name", {{"url", url}, {"listen", "localhost:8081"}}, "with a numeric address"},
      {"unbracketed IPv6", {{"url", url}, {"listen", "::1:8081"}}, "with a numeric address"},
      {"empty unix path", {{"url", url}, {"listen", "unix:"}}, "needs a socket path of 1 to 107 bytes"},
      {"unix path too long", {{"url", url}, {"listen", "unix:/" + std::string(107, 'p')}}, "1 to 107 bytes"},
      {"empty secret", {{"url", url}, {"secret", ""}}, "telegram.webhook.secret must be 1 to 256"},
      {"secret of 256", {{"url", url}, {"secret", std::string(256, 's')}}, ""},
      {"secret of 257", {{"url", url}, {"secret", std::string(257, 's')}}, "secret must be 1 to 256"},
      {"secret with a blank", {{"url", url}, {"secret", "a b"}}, "secret must be 1 to 256"},
      {"max_connections 0", {{"url", url}, {"max_connections", 0}}, "max_connections must be a whole number from 1"},
      {"max_connections 101", {{"url", url}, {"max_connections", 101}}, "from 1 to 100, not 101"},
      {"max_connections 1.5", {{"url", url}, {"max_connections", 1.5}}, "from 1 to 100, not 1.5"},
      {"reply_in_response a string", {{"url", url}, {"reply_in_response", "no"}}, "must be true or false"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      const auto config = readWebhook(telegramWith(row.webhook));
      EXPECT_EQ(row.error, "") << "taken";
      EXPECT_TRUE(config.has_value());
    } catch (const ConfigError& e) {
      EXPECT_NE(row.error, "") << e.what();
      EXPECT_NE(std::string(e.what()).find(row.error), std::string::npos) << e.what();
    }
  }
  EXPECT_FALSE(readWebhook({{"apikey", "1:x"}}).has_value());
}

// Catches the parts the server and the start take from the setting read wrong: the path deliveries come
// to, the address, the defaults, and a secret that is missing or the same on every start.
TEST(WebhookConfigTest, ReadsWhatTheServerNeeds) {
  const auto tcp = readWebhook(telegramWith({{"url", "https://h.example:88/a/hook?x=1"}, {"listen", "[::1]:8081"}}));
  ASSERT_TRUE(tcp);
  EXPECT_EQ(tcp->path, "/a/hook");
  EXPECT_EQ(tcp->listen, WebhookConfig::Listen::TCP);
  EXPECT_EQ(tcp->host, "::1");
  EXPECT_EQ(tcp->port, 8081);
  EXPECT_EQ(tcp->maxConnections, 40);
  EXPECT_TRUE(tcp->replyInResponse);
  EXPECT_FALSE(tcp->secretGiven);

  // A user and password before the port; the url as lines show it keeps neither them nor the token.
  const auto userinfo = readWebhook({{"apikey", "7:s3cret"}, {"webhook", {{"url", "https://u:pw@h.example:8443/7:s3cret"}}}});
  ASSERT_TRUE(userinfo);
  EXPECT_EQ(userinfo->path, "/7:s3cret");
  EXPECT_EQ(userinfo->shownUrl, "https://h.example:8443/<token> (its user name and password not shown)");

  const auto bare = readWebhook(telegramWith({{"url", "https://h.example"}, {"listen", "unix:hook.sock"}}));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->path, "/");
  EXPECT_EQ(bare->unixPath, "hook.sock");
  // A secret of its own on each start, of the alphabet the service takes.
  EXPECT_GE(bare->secret.size(), 32u);
  EXPECT_EQ(bare->secret.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-"),
            std::string::npos);
  EXPECT_NE(bare->secret, tcp->secret);

  const auto given = readWebhook(telegramWith({{"url", "https://h.example/q"}, {"secret", "shared-1"}}));
  ASSERT_TRUE(given);
  EXPECT_EQ(given->secret, "shared-1");
  EXPECT_TRUE(given->secretGiven);
  EXPECT_EQ(given->listen, WebhookConfig::Listen::SYSTEMD);
}

}  // namespace
