// The generated layer's calls as the Manager sends them: a body written from a value, as JSON or, with
// a file to upload, as multipart/form-data; and the service's files fetched back.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "Log.h"
#include "calls.h"
#include "envelope.h"
#include "routing.h"
#include "telegram/botapi/support.h"
#include "telegram/manager.h"

namespace TelegramAPI {

namespace {

// The failure of a call that could not be made: a text that is not UTF-8 (named by its field, never
// shown: the bytes are the caller's), a file to upload that can't be read.
Outcome notMade(std::string_view method, const std::string& why) {
  Outcome outcome;
  outcome.failure.kind = Failure::TRANSPORT;
  outcome.failure.transport = Failure::Transport::MISCONFIGURED;
  outcome.failure.description = why;
  Log::warn << "Telegram API request failed: " << method << " " << why;
  return outcome;
}

// Checked when the call is made, so that a confined program names a path inside its root; its bytes
// are read as they go, never all in memory.
bool readableFile(const std::string& path) {
  std::error_code failed;
  return std::filesystem::is_regular_file(path, failed) && std::ifstream(path, std::ios::binary).is_open();
}

// The body of a call: its JSON text; with uploads, each parameter a form field (a text as it is, any
// other value as its JSON) and each file a part of the name the text gives it ("attach://<name>").
// Which call fails is told by `why`.
std::optional<Transfers::Body> bodyOf(botapi::Writer& written, std::string& why) {
  if (!written.notUtf8().empty()) {
    why = "parameter " + written.notUtf8() + " is not UTF-8";
    return std::nullopt;
  }
  Transfers::Body body(written.text());
  if (written.uploads().empty()) {
    body.post = written.take();
    return body;
  }
  const json fields = json::parse(written.text());
  for (const auto& [name, value] : fields.items())
    body.form.push_back({name, "", value.is_string() ? value.get<std::string>() : value.dump()});
  for (const botapi::Upload& upload : written.uploads()) {
    if (const auto* bytes = std::get_if<botapi::InputFile::Bytes>(&upload.file->source)) {
      body.form.push_back({upload.name, bytes->filename.empty() ? upload.name : bytes->filename, bytes->content});
    } else if (const auto* path = std::get_if<botapi::InputFile::Path>(&upload.file->source)) {
      if (!readableFile(path->path)) {
        why = "can't read the file to upload " + path->path;
        return std::nullopt;
      }
      const std::string filename = std::filesystem::path(path->path).filename().string();
      body.form.push_back({upload.name, filename.empty() ? upload.name : filename, {}, path->path});
    }
  }
  return body;
}

// Names tried beside the target before the download gives up: each one taken is a download under way
// or one that a crash left.
constexpr int PARTIAL_NAMES = 100;

// A file made new beside `toFile`, "<file>.part" or "<file>.N.part" when that is taken: never one
// that is there already, nor through a link someone left under that name.
std::FILE* newPartial(const std::string& toFile, std::string& partial) {
  for (int n = 0; n < PARTIAL_NAMES; ++n) {
    partial = toFile + (n == 0 ? "" : "." + std::to_string(n)) + ".part";
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return nullptr;
    if (std::FILE* file = ::fdopen(fd, "wb")) return file;
    ::close(fd);
    ::unlink(partial.c_str());
    return nullptr;
  }
  return nullptr;
}

}  // namespace

Outcome Manager::perform(std::string_view method, botapi::Writer& written, Deadline deadline) {
  if (!calls) throw Exception("HTTPS client was released", std::string(method));
  std::string why;
  std::optional<Transfers::Body> body = bodyOf(written, why);
  Outcome outcome =
      body ? calls->call(std::string(method), std::move(*body), true, true, deadline) : notMade(method, why);
  last = outcome.failure;
  return outcome;
}

// Without a file to upload (and written whole) it goes the way of requestAsync, which a webhook's reply may carry.
void Manager::performAsync(std::string_view method, botapi::Writer& written, Completion done, Deadline deadline) {
  if (written.uploads().empty() && written.notUtf8().empty())
    return requestAsync(std::string(method), written.take(), std::move(done), deadline);
  if (!calls) throw Exception("HTTPS client was released", std::string(method));
  std::string why;
  std::optional<Transfers::Body> body = bodyOf(written, why);
  if (body) return calls->callAsync(std::string(method), std::move(*body), std::move(done), deadline);
  const Outcome failed = notMade(method, why);
  if (done) done(failed);
}

void Manager::resultNotRead(Outcome& outcome, std::string_view method, const std::string& why, bool sync) {
  resultUnusable(outcome, std::string(method), why);
  if (sync) last = outcome.failure;
}

void Manager::setKindHandler(const std::string& kind, updateFunc handler, std::vector<std::string> everyKind) {
  routing->setKindHandler(kind, std::move(handler), std::move(everyKind));
}

std::optional<std::string> Manager::download(const std::string& filePath, size_t maxBytes) {
  if (!calls) throw Exception("HTTPS client was released", "download");
  Calls::Downloaded got = calls->download(filePath, maxBytes);
  last = got.failure;
  if (got.failure.kind != Failure::NONE) return std::nullopt;
  return std::move(got.content);
}

// Written beside it as it arrives, then renamed: a reader never sees half of it, a file there before
// stays as it was until the whole has come, and no more than a buffer of it is in memory at a time.
bool Manager::download(const std::string& filePath, const std::string& toFile, size_t maxBytes) {
  if (!calls) throw Exception("HTTPS client was released", "download");
  std::string partial;
  const Calls::Into into{newPartial(toFile, partial), toFile};
  std::error_code failed;
  if (into.file) {
    const Calls::Downloaded got = calls->download(filePath, maxBytes, &into);
    const bool closed = std::fclose(into.file) == 0;
    last = got.failure;
    if (last.kind == Failure::NONE && closed && (std::filesystem::rename(partial, toFile, failed), !failed)) return true;
    std::filesystem::remove(partial, failed);
    if (last.kind != Failure::NONE) return false;  // its line is logged
  }
  last = Failure{};
  last.kind = Failure::TRANSPORT;
  last.transport = Failure::Transport::OTHER;
  last.description = "can't write " + toFile;
  Log::warn << "Telegram API download failed: file " << filePath << " " << last.description;
  return false;
}

}  // namespace TelegramAPI
