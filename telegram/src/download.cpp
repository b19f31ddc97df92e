// A file of the service's, fetched into memory or a file within a bound.
#include "Log.h"
#include "calls.h"
#include "envelope.h"

namespace TelegramAPI {

namespace {

// The service's own words when it refused, as its error answers carry them.
std::string descriptionOf(const std::string& answer) {
  const json parsed = parseJson(answer, false);
  if (parsed.is_object() && parsed.contains("description") && parsed["description"].is_string())
    return parsed["description"].get<std::string>();
  return "no description";
}

}  // namespace

Calls::Downloaded Calls::download(const std::string& filePath, size_t maxBytes, const Into* into) {
  Downloaded got;
  Failure& failure = got.failure;
  const std::string named = "file " + filePath;
  // A path that leaves the file's directory or starts a query would ask for something else.
  if (fileUrl.empty() || filePath.empty() || filePath.find("..") != std::string::npos ||
      filePath.find_first_of("?#\r\n ") != std::string::npos) {
    failure.kind = Failure::TRANSPORT;
    failure.transport = Failure::Transport::MISCONFIGURED;
    failure.description = fileUrl.empty() ? "no file address for this base address" : "not a file path of the service";
    Log::warn << "Telegram API download failed: " << named << " " << failure.description;
    return got;
  }
  Transfers::Body body;
  body.get = true;
  if (into) body.answerInto = into->file;
  bool ended = false;
  const Transfers::Id id = transfers->start(
      fileUrl + filePath, std::move(body), SHORT_CALL_TIMEOUT_S, maxBytes,
      [&](const Transfers::Ended& e) {
        ended = true;
        long status = 0;
        curl_easy_getinfo(e.handle, CURLINFO_RESPONSE_CODE, &status);
        if (e.code == CURLE_OK && status == 200) {
          got.content = std::move(e.answer.text);
          return;
        }
        if (e.answer.intoFailed) {
          failure.kind = Failure::TRANSPORT;
          failure.transport = Failure::Transport::OTHER;
          failure.description = "can't write " + into->name;
          Log::warn << "Telegram API download failed: " << named << " " << failure.description;
          return;
        }
        if (e.code != CURLE_OK) {
          // The transport's failure, as every call reports it; the envelope is never reached.
          failure = outcomeOf(e.handle, e.code, e.answer, {named, proxyName, &failedCalls}).failure;
          return;
        }
        failure.kind = Failure::REFUSED;
        failure.httpStatus = status;
        failure.errorCode = status;
        failure.description = descriptionOf(e.answer.text);
        Log::warn << "Telegram API download failed: " << named << " " << failure.describe();
      },
      Transfers::HARMLESS);
  if (waitFor([&] { return ended; }, Clock::time_point::max(), AtStop::GRACE, id) != Waited::DONE) {
    transfers->abandon(id);
    Log::warn << "Telegram API download failed: " << named << " abandoned at the stop after " << STOP_GRACE.count()
              << " ms";
  }
  return got;
}

}  // namespace TelegramAPI
