// The emulator's life: the HTTP(S) server underneath, started and stopped.
#include "emulator.h"

#include <dirent.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "connection.h"
#include "impl.h"
#include "schema.h"

namespace emulator {

namespace {

// The service keeps connections open; closing one after an answer is setCloseEvery's.
constexpr std::chrono::seconds kKeepAlive{30};

// One connection, one thread: a held long poll or a held answer must never keep another connection waiting.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  explicit ThreadPerConnection(std::atomic<size_t>& accepted) : accepted_(accepted) {}
  ~ThreadPerConnection() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    ++accepted_;
    std::lock_guard lock(mu_);
    reap();
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back({std::thread([fn = std::move(fn), done]() mutable {
                          fn();
                          fn = nullptr;
                          *done = true;
                        }),
                        done});
  }

  void shutdown() override {
    std::lock_guard lock(mu_);
    for (auto& w : workers_)
      if (w.thread.joinable()) w.thread.join();
    workers_.clear();
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reap() {
    auto finished = [](Worker& w) {
      if (!*w.done) return false;
      w.thread.join();
      return true;
    };
    workers_.erase(std::remove_if(workers_.begin(), workers_.end(), finished), workers_.end());
  }

  std::atomic<size_t>& accepted_;
  std::mutex mu_;
  std::vector<Worker> workers_;
};

// cpp-httplib listens with a backlog of 5: when hundreds of clients connect at once, the kernel drops
// their SYNs and they retry only after a second or more. Listening again on the bound socket raises it.
// The listening socket is a protected member; a pointer to it formed in a derived scope reaches it.
struct Backlog : httplib::Server {
  static bool widen(httplib::Server& server) { return ::listen(server.*(&Backlog::svr_sock_), SOMAXCONN) == 0; }
};

// Connections wait up to the keep-alive time for their next request; shutting down the accepted sockets of our port
// ends them at once. The local port singles them out: client sockets of this process have ephemeral local ports.
void cutConnections(int port) {
  std::vector<int> fds;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(dir)) {
      auto fd = detail::toInt(e->d_name);
      if (fd && *fd > 2 && *fd != dirfd(dir)) fds.push_back(static_cast<int>(*fd));
    }
    closedir(dir);
  }
  for (int fd : fds) {
    sockaddr_storage local{}, peer{};
    socklen_t localLen = sizeof local, peerLen = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 || local.ss_family != AF_INET) continue;
    if (ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port) != port) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) continue;
    ::shutdown(fd, SHUT_RDWR);
  }
}

bool loadPem(SSL_CTX& ctx, const std::string& certPem, const std::string& keyPem) {
  auto bio = [](const std::string& s) { return BIO_new_mem_buf(s.data(), static_cast<int>(s.size())); };
  BIO* certs = bio(certPem);
  bool ok = false;
  if (X509* leaf = PEM_read_bio_X509(certs, nullptr, nullptr, nullptr)) {
    ok = SSL_CTX_use_certificate(&ctx, leaf) == 1;
    X509_free(leaf);
    while (X509* extra = PEM_read_bio_X509(certs, nullptr, nullptr, nullptr))
      if (SSL_CTX_add_extra_chain_cert(&ctx, extra) != 1) X509_free(extra), ok = false;
  }
  BIO_free(certs);
  BIO* keys = bio(keyPem);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(keys, nullptr, nullptr, nullptr);
  BIO_free(keys);
  ok = ok && key && SSL_CTX_use_PrivateKey(&ctx, key) == 1 && SSL_CTX_check_private_key(&ctx) == 1;
  EVP_PKEY_free(key);
  return ok;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

BotApi::Impl::Impl(Options o, BotApi& api) : opt(std::move(o)), owner(api) {
  botId = detail::toInt(std::string_view(opt.token).substr(0, opt.token.find(':'))).value_or(0);
}

BotApi::BotApi(Options options) : impl_(std::make_unique<Impl>(std::move(options), *this)) {}

BotApi::~BotApi() { stop(); }

void BotApi::start() {
  Impl& d = *impl_;
  if (d.started || d.stopping) throw std::logic_error("BotApi::start called twice");
  detail::Schema::builtIn();  // a schema that cannot be read fails the start, not a request
  if (d.opt.https) {
    std::string cert = d.opt.certPem, key = d.opt.keyPem;
    if (!d.opt.certFile.empty()) cert = readFile(d.opt.certFile);
    if (!d.opt.keyFile.empty()) key = readFile(d.opt.keyFile);
    if (cert.empty() || key.empty()) {
      d.made = makeTestCertificates();
      cert = d.made.certPem;
      key = d.made.keyPem;
    }
    d.server = detail::makeTlsServer([cert, key](SSL_CTX& ctx) { return loadPem(ctx, cert, key); }, kKeepAlive);
  } else {
    d.server = detail::makeServer(kKeepAlive);
  }
  if (!d.server->is_valid()) throw std::runtime_error("botapi emulator: server certificate or key not usable");
  d.server->new_task_queue = [&d] { return new ThreadPerConnection(d.accepted); };
  d.server->set_tcp_nodelay(true);  // headers and body go out in separate writes; Nagle would hold the second
  d.server->set_payload_max_length(128u << 20);  // a 64 MiB canned body still fits a control request
  d.server->Get(".*", [&d](const httplib::Request& req, httplib::Response& res) { d.handle(req, res, nullptr); });
  d.server->Post(".*", [&d](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& r) {
    d.handle(req, res, &r);
  });
  d.port = d.opt.port > 0 ? (d.server->bind_to_port("127.0.0.1", d.opt.port) ? d.opt.port : -1)
                          : d.server->bind_to_any_port("127.0.0.1");
  if (d.port <= 0) throw std::runtime_error("botapi emulator: cannot bind 127.0.0.1");
  if (!Backlog::widen(*d.server)) throw std::runtime_error("botapi emulator: cannot widen the listen backlog");
  d.started = true;
  d.thread = std::thread([&d] { d.server->listen_after_bind(); });
  // stop() is a no-op for cpp-httplib until its accept loop runs, so start() returns only then.
  while (!d.server->is_running()) std::this_thread::yield();
}

void BotApi::stop() {
  Impl& d = *impl_;
  if (!d.started) return;
  {
    std::lock_guard lock(d.mu);
    d.stopping = true;
  }
  d.updatesCv.notify_all();
  d.heldCv.notify_all();
  d.server->stop();
  d.stopDeliverers();
  cutConnections(d.port);
  if (d.thread.joinable()) d.thread.join();
  d.started = false;
}

int BotApi::port() const { return impl_->port; }

std::string BotApi::baseUrl() const {
  return std::string(impl_->opt.https ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port) + "/bot";
}

const std::string& BotApi::token() const { return impl_->opt.token; }

std::string BotApi::caPem() const { return impl_->made.caPem; }

}  // namespace emulator
