// Helpers shared by the command-line tests.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "cli/cli.h"
#include "support/text_files.h"

namespace vesk::cli::test_support {

using vesk::test_support::read_whole_file;

// Parses `words` as the arguments of a program started as "vesk".
inline std::variant<Cli, ParseExit> parse(std::vector<std::string> words) {
  words.insert(words.begin(), "vesk");
  return parse_command_line(words);
}

// The exit of a command line that does not reach a command; fails the test otherwise.
inline ParseExit exit_of(std::vector<std::string> words) {
  auto result = parse(std::move(words));
  if (auto* e = std::get_if<ParseExit>(&result)) return *e;
  return ParseExit{-1, false, "<parsed into a Cli>"};
}

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs the built vesk with `args`; standard output goes to `stdout_path` when given, else to a
// temporary file that is read back.
inline RunResult run_vesk(const std::vector<std::string>& args, const char* stdout_path = nullptr) {
  char out_name[] = "/tmp/vesk_cli_out_XXXXXX";
  char err_name[] = "/tmp/vesk_cli_err_XXXXXX";
  int out_fd = stdout_path ? open(stdout_path, O_WRONLY) : mkstemp(out_name);
  int err_fd = mkstemp(err_name);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  std::vector<std::string> argv_storage = {VESK_BINARY};
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  RunResult result;
  if (posix_spawn(&pid, VESK_BINARY, &actions, nullptr, argv.data(), environ) == 0) {
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(out_fd);
  close(err_fd);
  if (!stdout_path) {
    result.out = read_whole_file(out_name);
    unlink(out_name);
  }
  result.err = read_whole_file(err_name);
  unlink(err_name);
  return result;
}

}  // namespace vesk::cli::test_support
