// Running the built program (or any other) from tests: whole runs with given standard input and
// environment, and interactive runs that exchange one line at a time (the resident modes). This
// is the one way tests start a process of the program.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vesk::test_support {

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;  // empty when standard output went to a file
  std::string err;
};

// Where a child runs and where its standard output goes.
struct ChildSetup {
  std::string cwd;          // working directory; empty: the test's own
  std::string stdout_file;  // an existing file opened for writing (e.g. /dev/full); empty: a pipe
  bool stdout_unread = false;  // a pipe whose reading end is closed before the child starts
};

// The current environment with `overrides` applied (an empty value removes the variable).
inline std::vector<std::string> make_environment(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    if (!overrides.count(name)) env.push_back(entry);
  }
  for (const auto& [k, v] : overrides) {
    if (!v.empty()) env.push_back(k + "=" + v);
  }
  return env;
}

inline std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (std::string& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

inline std::string drain(int fd) {
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      data.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return data;
}

// A child process with pipes on its three standard streams.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args,
        const std::map<std::string, std::string>& env = {}, const ChildSetup& setup = {}) {
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    int unread[2] = {-1, -1};
    if (setup.stdout_unread) {
      if (pipe(unread) != 0) return;
      close(unread[0]);  // nobody reads it: the child's writes fail with EPIPE
      posix_spawn_file_actions_adddup2(&actions, unread[1], 1);
      posix_spawn_file_actions_addclose(&actions, unread[1]);
      posix_spawn_file_actions_addclose(&actions, out[1]);  // the unused pipe: reading it ends at once
    } else if (setup.stdout_file.empty()) {
      posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, setup.stdout_file.c_str(), O_WRONLY, 0);
      posix_spawn_file_actions_addclose(&actions, out[1]);  // the unused pipe: reading it ends at once
    }
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    for (int fd : {in[1], out[0], err[0]}) posix_spawn_file_actions_addclose(&actions, fd);
    if (!setup.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, setup.cwd.c_str());
    std::vector<std::string> argv_storage = {program};
    argv_storage.insert(argv_storage.end(), args.begin(), args.end());
    std::vector<char*> argv = c_strings(argv_storage);
    std::vector<std::string> env_storage = make_environment(env);
    std::vector<char*> envp = c_strings(env_storage);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (unread[1] >= 0) close(unread[1]);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
  }
  ~Child() {
    close_stdin();
    if (stdout_ >= 0) close(stdout_);
    if (stderr_ >= 0) close(stderr_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  bool write(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::write(stdin_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  void close_stdin() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }
  // One line of standard output, without its line feed; empty at the end of output.
  std::string read_line() {
    std::string line;
    char c;
    while (::read(stdout_, &c, 1) == 1) {
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }
  // Collects the rest of the output and the exit status, closing standard input first unless
  // another thread is still writing it.
  ProcessResult finish(bool close_input = true) {
    if (close_input) close_stdin();
    ProcessResult r;
    std::thread err_reader([&] { r.err = drain(stderr_); });
    r.out = drain(stdout_);
    err_reader.join();
    int wstatus = 0;
    waitpid(pid_, &wstatus, 0);
    pid_ = -1;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return r;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1, stderr_ = -1;
};

// Runs the program to completion with `input` on its standard input.
inline ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& input = "",
                                 const std::map<std::string, std::string>& env = {},
                                 const ChildSetup& setup = {}) {
  Child child(program, args, env, setup);
  std::thread writer([&] {
    child.write(input);
    child.close_stdin();
  });
  ProcessResult r = child.finish(false);
  writer.join();
  return r;
}

// The processes this process started that have not been waited for (ended ones included), as
// the kernel lists each thread's children.
inline std::set<pid_t> child_processes() {
  std::set<pid_t> pids;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream list(task.path() / "children");
    for (pid_t pid = 0; list >> pid;) pids.insert(pid);
  }
  return pids;
}

}  // namespace vesk::test_support
