// A small libcurl client for the emulator's tests: one easy handle (so connections are reused),
// time-outs on every call, and the count of connections it had to open.
#pragma once

#include <curl/curl.h>

#include <cctype>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace emutest {

// Each public call of Client ends in perform, which sets up the one shared easy handle, runs the
// transfer and returns a Reply that libcurl's callbacks filled as data arrived. A failed transfer
// does not throw: it shows in code, while exceptions mean that setup failed. As calls share the
// handle, one Client must not run two of them at the same time.
struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::multimap<std::string, std::string> headers;  // names in lower case
  long connects = 0;                                // connections opened for this transfer

  // With exceptions off, an empty or malformed body gives a discarded value instead of throwing.
  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
  std::string header(const std::string& name) const {
    // The lookup is exact, so the name must be given in lower case.
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

class Client {
 public:
  // caPem: the certificate authority to trust for https ("" = libcurl's defaults).
  explicit Client(std::string caPem = "", long timeoutMs = 10000) : ca_(std::move(caPem)), timeoutMs_(timeoutMs) {
    if (!curl_) throw std::runtime_error("curl_easy_init failed");
  }

  Reply get(const std::string& url) { return perform(url, nullptr, nullptr, {}); }

  // contentType "" sends the body without any Content-Type header.
  Reply post(const std::string& url, const std::string& body,
             const std::string& contentType = "application/x-www-form-urlencoded") {
    return perform(url, &body, nullptr, {"Content-Type: " + contentType});
  }

  Reply postMultipart(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields) {
    // Owned here because the transfer reads the parts: they must live until perform returns.
    std::unique_ptr<curl_mime, decltype(&curl_mime_free)> mime(curl_mime_init(curl_.get()), curl_mime_free);
    for (const auto& [name, value] : fields) {
      curl_mimepart* part = curl_mime_addpart(mime.get());
      curl_mime_name(part, name.c_str());
      // The explicit size keeps zero bytes inside a value.
      curl_mime_data(part, value.data(), value.size());
    }
    return perform(url, nullptr, mime.get(), {});
  }

 private:
  struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  };

  static size_t onBody(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    // Any other count would make libcurl abort the transfer with a write error.
    return size * n;
  }

  static size_t onHeader(char* data, size_t size, size_t n, void* out) {
    std::string line(data, size * n);
    size_t colon = line.find(':');
    // The status line "HTTP/1.1 200 OK" and the blank last line have no colon and are skipped.
    // "Retry-After: 2\r\n" is stored as "retry-after" and "2".
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      // For a value of nothing but line ends, npos + 1 wraps to 0 and the whole value is erased.
      value.erase(value.find_last_not_of("\r\n ") + 1);
      static_cast<std::multimap<std::string, std::string>*>(out)->emplace(name, value);
    }
    return size * n;
  }

  static void check(CURLcode c) {
    if (c != CURLE_OK) throw std::runtime_error(std::string("curl_easy_setopt: ") + curl_easy_strerror(c));
  }

  Reply perform(const std::string& url, const std::string* body, curl_mime* mime,
                const std::vector<std::string>& headerLines) {
    CURL* c = curl_.get();
    // Drops the last call's options, with their pointers into its Reply, but keeps open
    // connections for reuse.
    curl_easy_reset(c);
    Reply r;
    curl_slist* list = nullptr;
    for (const std::string& h : headerLines) {
      // "Name:" without a value removes a header libcurl would add itself.
      curl_slist* next = curl_slist_append(list, h == "Content-Type: " ? "Content-Type:" : h.c_str());
      if (!next) {
        // A failed append leaves the earlier list allocated, and nothing owns it yet.
        curl_slist_free_all(list);
        throw std::runtime_error("curl_slist_append failed");
      }
      list = next;
    }
    std::unique_ptr<curl_slist, CurlFree> headers(list);
    check(curl_easy_setopt(c, CURLOPT_URL, url.c_str()));
    check(curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeoutMs_));
    check(curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 5000L));
    check(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
    check(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody));
    check(curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body));
    check(curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader));
    check(curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers));
    if (!ca_.empty()) {
      // libcurl takes its own copy, so the blob may end with this block.
      curl_blob blob{ca_.data(), ca_.size(), CURL_BLOB_COPY};
      check(curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob));
    }
    if (body) {
      // Given explicitly, so a body may hold zero bytes. POSTFIELDS does not copy: the body must
      // outlive the transfer.
      check(curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size())));
      check(curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data()));
    }
    if (mime) check(curl_easy_setopt(c, CURLOPT_MIMEPOST, mime));
    if (headers) check(curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()));
    r.code = curl_easy_perform(c);
    // Stays 0 when no response arrived.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &r.connects);
    return r;
  }

  std::unique_ptr<CURL, CurlFree> curl_{curl_easy_init()};
  std::string ca_;
  // A long, as libcurl's variadic setopt reads one for this option.
  long timeoutMs_;
};

}  // namespace emutest
