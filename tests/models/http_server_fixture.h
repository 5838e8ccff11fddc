// Runs tests/data/models/http_server.py on 127.0.0.1 and a free port for the duration of a test.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace vesk::test_support {

// The constructor starts the script as a child process and blocks until it has printed its port as
// the first line on standard output; the destructor ends it. A failed start or a missing port line
// leaves port_ at 0, so a test checks ok() before it uses base().
class HttpServer {
 public:
  // Serves `root`; with `cert`/`key` over TLS.
  explicit HttpServer(const std::filesystem::path& root, const std::string& cert = "",
                      const std::string& key = "") {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string script = std::string(VESK_TEST_DATA) + "/models/http_server.py";
    std::vector<std::string> args = {"/usr/bin/python3", script, "--root", root.string()};
    if (!cert.empty()) {
      args.insert(args.end(), {"--tls", cert, key});
    }
    // argv points into the strings of args, so args must not change from here until the spawn.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child prints into the pipe. The parent closes its own write end after the spawn,
    // otherwise read() would never return 0 when the child dies without printing a port.
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    std::string line;
    pollfd p{fds[0], POLLIN, 0};
    // The line may arrive in pieces, so chunks are joined until a newline. The 15 seconds bound
    // each wait, not the whole loop.
    while (pid_ > 0 && line.find('\n') == std::string::npos && ::poll(&p, 1, 15000) > 0) {
      char buf[64];
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (line.find('\n') != std::string::npos) port_ = std::stoi(line);
  }
  ~HttpServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      // Waiting reaps the child, so no zombie outlives the fixture.
      int status;
      ::waitpid(pid_, &status, 0);
    }
  }
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  std::string base(const char* scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace vesk::test_support
