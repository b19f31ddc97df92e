// Requests in flight together: the asynchronous calls and downloads, and the drive that moves them on.
#include "calls.h"
#include "telegram/manager.h"

namespace TelegramAPI {

void Manager::requestAsync(const std::string& method, const std::string& post, Completion done, Deadline deadline) {
  // The divert is asked before the client is checked, so a call it takes needs no client. It gets
  // done without a move, leaving it usable below when the divert declines.
  if (divert && divert(method, post, done)) return;
  if (!calls) throw Exception("HTTPS client was released", method);
  calls->callAsync(method, post, std::move(done), deadline);
}

void Manager::setCallDivert(CallDivert callDivert) { divert = std::move(callDivert); }

void Manager::downloadAsync(const std::string& filePath, size_t maxBytes, DownloadDone done) {
  if (!calls) throw Exception("HTTPS client was released", "download");
  calls->downloadAsync(filePath, maxBytes, [done = std::move(done)](Calls::Downloaded& got) {
    std::optional<std::string> content;
    // A failed download hands done an empty optional along with the failure; a file of zero bytes
    // still gives a present, empty string.
    if (got.failure.kind == Failure::NONE) content = std::move(got.content);
    if (done) done(content, got.failure);
  });
}

void Manager::driveTransfers(std::chrono::milliseconds wait) {
  if (calls) calls->drive(wait);
}

// With no client nothing can be in flight, so this counts as finished.
bool Manager::finishTransfers(std::chrono::milliseconds limit) { return !calls || calls->finish(limit); }

size_t Manager::transfersInFlight() const { return calls ? calls->inFlight() : 0; }

}  // namespace TelegramAPI
