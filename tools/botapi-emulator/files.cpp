// Files the bot sent, found again by getFile and downloaded from /file/bot<token>/<file_path>, as the
// service keeps them.
#include "impl.h"

namespace emulator {

using detail::Answer;
using detail::Params;

void BotApi::Impl::keepFile(const std::string& fileId, const std::string& content) {
  std::lock_guard lock(mu);
  const std::string path = "photos/file_" + std::to_string(files.size()) + ".jpg";
  files[path] = content;
  filePaths[fileId] = path;
}

// A file_id of no file sent here (a test driving any method) still gets a File, whose download is 404.
Answer BotApi::Impl::getFile(const Params& p) {
  const std::string id = detail::find(p, "file_id") ? *detail::find(p, "file_id") : "";
  json file{{"file_id", id}, {"file_unique_id", id.substr(0, 8)}};
  std::lock_guard lock(mu);
  if (auto it = filePaths.find(id); it != filePaths.end()) {
    file["file_size"] = files.at(it->second).size();
    file["file_path"] = it->second;
  } else {
    file["file_path"] = "documents/unknown.bin";
  }
  return detail::ok(file);
}

// The token is checked as for a method; an unknown path is the service's plain 404.
Answer BotApi::Impl::fileDownload(const std::string& path) {
  const size_t slash = path.find('/', 9);
  if (slash == std::string::npos || path.substr(9, slash - 9) != opt.token) return detail::refuse(401, "Unauthorized");
  std::lock_guard lock(mu);
  auto it = files.find(path.substr(slash + 1));
  if (it == files.end()) return detail::refuse(404, "Not Found");
  Answer a;
  a.body = it->second;
  a.contentType = "application/octet-stream";
  return a;
}

}  // namespace emulator
