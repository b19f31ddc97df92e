// A file of the service's, fetched into memory or a file within a bound, waited for or not.
#include "Log.h"
#include "calls.h"
#include "envelope.h"

namespace TelegramAPI {

namespace {

// The service's own words when it refused, as its error answers carry them.
std::string descriptionOf(const std::string& answer) {
  // With exceptions off, a body that isn't JSON or is past the bounds comes back discarded; that
  // is no object, so it ends at the fixed text below instead of throwing inside a completion.
  const json parsed = parseJson(answer, false);
  if (parsed.is_object() && parsed.contains("description") && parsed["description"].is_string())
    return parsed["description"].get<std::string>();
  return "no description";
}

}  // namespace

Transfers::Id Calls::startDownload(const std::string& filePath, size_t maxBytes, const Into* into,
                                   std::function<void(Downloaded&)> ended) {
  Downloaded got;
  Failure& failure = got.failure;
  const std::string named = "file " + filePath;
  // A path that leaves the file's directory or starts a query would ask for something else.
  if (fileUrl.empty() || filePath.empty() || filePath.find("..") != std::string::npos ||
      filePath.find_first_of("?#\r\n ") != std::string::npos) {
    // MISCONFIGURED makes mayPass() false: the same path would be refused again however often it
    // is asked for.
    failure.kind = Failure::TRANSPORT;
    failure.transport = Failure::Transport::MISCONFIGURED;
    failure.description = fileUrl.empty() ? "no file address for this base address" : "not a file path of the service";
    Log::warn << "Telegram API download failed: " << named << " " << failure.description;
    // Runs before the return, so the outcome is there by the time a caller sees 0: download's wait
    // finds its flag already set.
    ended(got);
    return 0;
  }
  Transfers::Body body;
  body.get = true;
  std::string intoName;
  if (into) {
    body.answerInto = into->file;
    intoName = into->name;
  }
  // Worked out while `body` still holds its fields, before the move into start; without a deadline
  // the client's own limits for such a body apply.
  const TransferLimits limits = limitsFor(body, {});
  return transfers->start(
      fileUrl + filePath, std::move(body), limits, maxBytes,
      [this, named, intoName, ended = std::move(ended)](const Transfers::Ended& e) {
        Downloaded got;
        Failure& failure = got.failure;
        long status = 0;
        curl_easy_getinfo(e.handle, CURLINFO_RESPONSE_CODE, &status);
        // CURLE_OK says only that an answer arrived whole, which a 404 does too, so the status
        // must be 200 before the text counts as the file.
        if (e.code == CURLE_OK && status == 200) {
          got.content = std::move(e.answer.text);
        } else if (e.answer.intoFailed) {
          // Asked before the transfer's code, so that the line names the local file and not a
          // fault of the connection.
          failure.kind = Failure::TRANSPORT;
          failure.transport = Failure::Transport::OTHER;
          failure.description = "can't write " + intoName;
          Log::warn << "Telegram API download failed: " << named << " " << failure.description;
        } else if (e.code != CURLE_OK) {
          // The transport's failure, as every call reports it; the envelope is never reached.
          failure = outcomeOf(e.handle, e.code, e.answer, {named, proxyName, &failedCalls}).failure;
        } else {
          // The HTTP status serves as the error code as well: a 404 whose body says "Not Found" is
          // described as the Bot API answered 404 "Not Found", and a 429 or 5xx makes mayPass()
          // true.
          failure.kind = Failure::REFUSED;
          failure.httpStatus = status;
          failure.errorCode = status;
          failure.description = descriptionOf(e.answer.text);
          Log::warn << "Telegram API download failed: " << named << " " << failure.describe();
        }
        ended(got);
      },
      Transfers::HARMLESS);
}

Calls::Downloaded Calls::download(const std::string& filePath, size_t maxBytes, const Into* into) {
  Downloaded got;
  bool ended = false;
  const Transfers::Id id = startDownload(filePath, maxBytes, into, [&](Downloaded& done) {
    ended = true;
    got = std::move(done);
  });
  // The wait has no deadline of its own: it lasts until the transfer ends or a stop's grace is
  // over.
  if (waitFor([&] { return ended; }, Clock::time_point::max(), AtStop::GRACE, id) != Waited::DONE) {
    // The completion refers to `got` and `ended` on this stack frame, so the transfer must not
    // outlive it.
    transfers->abandon(id);
    Log::warn << "Telegram API download failed: file " << filePath << " abandoned at the stop after "
              << STOP_GRACE.count() << " ms";
  }
  return got;
}

void Calls::downloadAsync(const std::string& filePath, size_t maxBytes, std::function<void(Downloaded&)> done) {
  makeRoom([this] { return transfers->hasRoom(); });
  startDownload(filePath, maxBytes, nullptr, [filePath, done = std::move(done)](Downloaded& got) {
    // The callback runs inside whichever wait drives the transfers, so what it throws is logged
    // here and doesn't unwind through that unrelated caller.
    try {
      done(got);
    } catch (const std::exception& error) {
      Log::error << "Exception while completing the download of file " << filePath << ": " << error.what();
    } catch (...) {
      Log::error << "uncatchable Error occoured, while completing the download of file " << filePath;
    }
  });
}

}  // namespace TelegramAPI
