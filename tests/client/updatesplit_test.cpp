// A poll's answer split into its updates by its structure alone, held against the JSON library: what
// the split finds in an answer that is JSON is what the library parses, and a broken one ends it.
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <random>

#include "updatesplit.h"

using nlohmann::json;
using TelegramAPI::holdsUpdateId;
using TelegramAPI::splitUpdates;
using TelegramAPI::updateIdIn;

// The elements the split gives one by one, as the poll takes them.
std::vector<std::string_view> given(std::string_view body) {
  std::vector<std::string_view> elements;
  splitUpdates(body, [&](std::string_view element) { elements.push_back(element); });
  return elements;
}

namespace {

// Every element the library parses, as the split finds it, with the same update_id; nothing cut.
void expectSplitAsParsed(const std::string& body) {
  SCOPED_TRACE(body.substr(0, 300));
  const json parsed = json::parse(body);
  const json& result = parsed.at("result");
  const TelegramAPI::SplitAnswer split = splitUpdates(body);
  EXPECT_EQ(split.envelope, parsed.value("ok", false) && result.is_array());
  EXPECT_FALSE(split.cut);
  ASSERT_EQ(split.whole.size(), result.size());
  EXPECT_EQ(given(body), split.envelope ? split.whole : std::vector<std::string_view>{});
  for (size_t i = 0; i < result.size(); ++i) {
    SCOPED_TRACE("element " + std::to_string(i));
    ASSERT_TRUE(json::accept(split.whole[i])) << split.whole[i];
    EXPECT_EQ(json::parse(split.whole[i]), result[i]);
    const json* id = result[i].is_object() && result[i].contains("update_id") ? &result[i]["update_id"] : nullptr;
    const bool readable = id && id->is_number_integer() && id->get<int64_t>() >= 0 &&
                          id->get<int64_t>() < std::numeric_limits<int64_t>::max();
    EXPECT_EQ(updateIdIn(split.whole[i]), readable ? std::optional<int64_t>(id->get<int64_t>()) : std::nullopt);
  }
}

// Catches a split that takes a bracket or quote inside a string for structure, counts only one kind of
// bracket, stops at a blank, or reads an id that is not the update's own.
TEST(UpdateSplit, AnEnvelopeThatIsJsonSplitsIntoTheElementsTheLibraryParses) {
  const char* bodies[] = {
      R"({"ok":true,"result":[]})",
      R"({"ok":true,"result":[{"update_id":1,"message":{"text":"hi"}}]})",
      // an array in an update, a bracket, a quote and a backslash in its strings
      R"({"ok":true,"result":[{"update_id":2,"message":{"entities":[{"offset":0}],"text":"]},[{\"x\\"}},{"update_id":3}]})",
      R"({"ok":true,"result":[{"update_id":4,"message":{"text":"\\"}},{"update_id":5,"x":[[],[[{}]]]}]})",
      // the key in a user's text, and in a member of the update
      R"({"ok":true,"result":[{"message":{"text":"\"update_id\":9","update_id":8},"update_id":6}]})",
      " {\n \"result\" : [ {\"update_id\" : 7 } ,\r\n\t{ \"update_id\":8}\n] , \"ok\" : true } ",
      R"({"ok":true,"result":[1,-2.5e3,"s",true,null,[1,2],{}]})",
      R"({"ok":true,"result":[{"update_id":"9"},{"update_id":10.5},{"update_id":-1},{"update_id":1e3}]})",
      R"({"ok":false,"result":[{"update_id":11}]})",
      // What the parser makes of keys given twice, of escapes in keys, and of a byte order mark
      R"({"ok":true,"result":[{"update_id":1}],"result":[{"update_id":12,"update_id":13}]})",
      R"({"ok":true,"result":[{"update_id":1}],"result":{}})",
      R"({"o\u006b":true,"resul\u0074":[{"update\u005fid":14}]})",
      "\xEF\xBB\xBF{\"ok\":true,\"result\":[{\"update_id\":15}]}",
  };
  for (const char* body : bodies) expectSplitAsParsed(body);
}

// Values of every kind, nested, with the characters the split must see past in strings.
json generated(std::mt19937& random, int depth) {
  const auto pick = [&](int n) { return static_cast<int>(random() % n); };
  switch (depth > 3 ? pick(4) : pick(6)) {
    case 0:
      return pick(2) == 0;
    case 1:
      return pick(3) == 0 ? json(nullptr) : json(static_cast<int64_t>(random()) - (1 << 30));
    case 2:
      return pick(1000) / 7.0;
    case 3: {
      static const char kinds[] = "ab \"\\[]{},:\n\t/\x7f";
      std::string s;
      for (int n = pick(8); n > 0; --n) s += kinds[pick(sizeof kinds - 1)];
      return pick(4) == 0 ? s + "\xc3\xa9\xf0\x9f\x98\x80" : s;
    }
    case 4: {
      json a = json::array();
      for (int n = pick(4); n > 0; --n) a.push_back(generated(random, depth + 1));
      return a;
    }
    default: {
      json o = json::object();
      for (int n = pick(4); n > 0; --n) o[pick(3) == 0 ? "update_id" : "k" + std::to_string(pick(5))] = generated(random, depth + 1);
      return o;
    }
  }
}

// Catches what the table leaves out, on envelopes of generated updates, compact and indented.
TEST(UpdateSplit, GeneratedEnvelopesSplitIntoTheElementsTheLibraryParses) {
  std::mt19937 random(36);
  for (int n = 0; n < 300; ++n) {
    json result = json::array();
    for (int i = random() % 5; i > 0; --i) {
      json update = generated(random, 1);
      if (random() % 2) update = {{"update_id", static_cast<int64_t>(random())}, {"message", update}};
      result.push_back(update);
    }
    const json envelope = {{"ok", true}, {"result", result}};
    expectSplitAsParsed(envelope.dump());
    expectSplitAsParsed(envelope.dump(1, '\t'));
  }
}

// Answers that are not JSON. Each of the first once made a step that took nothing and looped for ever,
// gigabytes of empty elements in seconds. A broken array is no envelope: the poll is a failed one.
TEST(UpdateSplit, AnArrayThatBreaksOffIsNoEnvelope) {
  struct Row {
    const char* body;
    bool envelope;
    size_t whole;
    const char* cut = nullptr;
  };
  const Row rows[] = {
      {R"({"ok":true,"result":[1}])", false, 1},
      {R"({"ok":true,"result":[}])", false, 0},
      {R"({"ok":true,"result":[{"update_id":1}}]})", false, 1},
      {R"({"ok":true,"result":[{"update_id":1},}])", false, 1},
      {R"({"ok":true,"result":[,{"update_id":1}]})", false, 0},
      {R"({"ok":true,"result":[{"update_id":1},,{"update_id":2}]})", false, 1},
      {R"({"ok":true,"result":[{"update_id":1} {"update_id":2}]})", false, 1},
      // Still the envelope: a bad byte in a string, and an answer cut inside its second update.
      {"{\"ok\":true,\"result\":[{\"update_id\":1,\"t\":\"\xff\"},{\"update_id\":2}]}", true, 2},
      {R"({"ok":true,"result":[{"update_id":1},{"update_id":2,"t":"ab)", true, 1, R"({"update_id":2,"t":"ab)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    const TelegramAPI::SplitAnswer split = splitUpdates(row.body);
    EXPECT_EQ(split.envelope, row.envelope);
    EXPECT_EQ(split.whole.size(), row.whole);
    if (!row.envelope) {
      EXPECT_TRUE(given(row.body).empty());  // nothing routed from what is no answer
    }
    EXPECT_EQ(split.cut, row.cut ? std::optional<std::string_view>(row.cut) : std::nullopt);
  }
}

// An update skipped by this id sets the offset: an id that is not a whole number (a string, nothing)
// taken as 0 would fetch every update since again; one past int64 would overflow it. An element
// without the key is passed unparsed, so one with it must not be taken for one without.
TEST(UpdateSplit, TheIdOfAnUpdateIsAWholeNumberAnOffsetCanFollow) {
  struct Row {
    const char* update;
    std::optional<int64_t> id;
    bool holds = true;  // the key is there
  };
  const Row rows[] = {
      {R"({"update_id":12,"message":{}})", 12},
      {R"({ "update_id" : 12 })", 12},
      {R"({"update_id":9223372036854775806})", 9223372036854775806},
      {R"({"update_id":"12"})", std::nullopt},
      {R"({"update_id":})", std::nullopt},
      {R"({"update_id":null})", std::nullopt},
      {R"({"update_id":12.5})", std::nullopt},
      {R"({"update_id":1e3})", std::nullopt},
      {R"({"update_id":-3})", std::nullopt},
      {R"({"update_id":9223372036854775807})", std::nullopt},
      {R"({"update_id":9223372036854775808})", std::nullopt},
      {R"({"message":{"update_id":5}})", std::nullopt, false},
      {R"({"message":{"text":"\",\"update_id\":5"}})", std::nullopt, false},
      {"{}", std::nullopt, false},
      {"0", std::nullopt, false},
      {R"(["update_id",1])", std::nullopt, false},
      {R"({"update\u005fid":7})", 7},
      {R"({"update_id":12)", std::nullopt, false},
      {R"({"update_id":12,"update_id":"x"})", std::nullopt},  // the parser keeps the last
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.update);
    EXPECT_EQ(updateIdIn(row.update), row.id);
    EXPECT_EQ(holdsUpdateId(row.update), row.holds);
  }
}

}  // namespace
