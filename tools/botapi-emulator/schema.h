// The Bot API schema (telegram/botapi/botapi.json): what every method takes and answers. The emulator
// checks each request against it and answers the methods that have no behaviour of their own with a
// result of the declared type. Internal to the emulator.
#pragma once

#include <optional>
#include <string>

#include "answer.h"

namespace emulator::detail {

class Schema {
 public:
  // What a check refuses; wrongMember when a value names another member than the one tried, which a
  // refusal from a member it does name explains better.
  struct Refusal {
    Refusal(std::string t, bool wrong = false) : text(std::move(t)), wrongMember(wrong) {}
    std::string text;
    bool wrongMember;
  };

  // Reads the schema file; throws when it cannot be read.
  explicit Schema(const std::string& path);

  // The schema the emulator was built with, read once per process.
  static const Schema& builtIn();

  bool knows(const std::string& method) const;  // any case
  // The refusal of a request to a method the schema knows, as the service words it; nullopt when the
  // parameters are what the method takes.
  std::optional<Answer> check(const std::string& method, const Params& params) const;
  // A well-formed value of the method's (first) result type, with its required fields.
  json sampleResult(const std::string& method) const;

 private:
  std::optional<Refusal> checkParam(const json& field, const std::string& value, const Params& params) const;
  std::optional<Refusal> checkValue(const json& types, const json& value, const std::string& name, int depth,
                                    const Params& params) const;
  std::optional<Refusal> checkType(const std::string& type, const json& value, const std::string& name, int depth,
                                   const Params& params) const;
  std::optional<Refusal> checkObject(const std::string& type, const json& value, int depth, const Params& params) const;
  std::optional<Refusal> checkUnion(const std::string& type, const json& value, const std::string& name, int depth,
                                    const Params& params) const;
  json sample(const std::string& type, const std::string& name, int depth) const;

  json doc_;
  std::map<std::string, std::string> lowerNames_;  // lower-case method -> its name in the schema
};

}  // namespace emulator::detail
