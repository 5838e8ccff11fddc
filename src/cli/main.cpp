// Process entry: parse the command line, run one command, choose the exit status.
//
//   0  the command succeeded, or help / version was printed
//   1  the command returned an error text, printed as "error: {}"; or standard output's reader
//      went away (`vesk … | head -1`), which ends the run quietly
//   2  the arguments were rejected (message, usage line and help tip on standard error)

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cli/cli.h"
#include "cli/output.h"
#include "cli/run_command.h"
#include "settings/speed.h"

namespace {

// Prints the final error line and picks the status; standard output is flushed first so results
// printed before a failure are handed on ahead of it. A run whose standard output lost its
// reader ends with status 1 but no error line: a reader that stops early (`head`) has what it
// wanted, and a message would only clutter the pipeline's standard error.
int finish(vesk::Status outcome) {
  vesk::Status flushed = vesk::cli::flush_stdout();
  if (outcome && !flushed) outcome = std::move(flushed);
  if (!outcome) {
    if (!vesk::cli::stdout_reader_gone()) vesk::write_stderr("error: " + outcome.error() + "\n");
    return 1;
  }
  return 0;
}

// Opens /dev/null on each of the standard descriptors 0, 1 and 2 that the parent left closed.
// Otherwise the first files the program opens would take their numbers, and whatever goes to
// standard error (download progress, warnings) would be written into them.
bool open_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is taken, and the lower standard ones are open by now.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0) return false;
    if (opened != fd) {
      const bool moved = ::dup2(opened, fd) == fd;
      const int saved = errno;
      ::close(opened);
      errno = saved;
      if (!moved) return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!open_closed_standard_descriptors()) {
    const std::string message = std::string("error: open /dev/null: ") + std::strerror(errno) + "\n";
    (void)!::write(STDERR_FILENO, message.data(), message.size());
    return 1;
  }
  // A reader that closes our standard output makes writes fail with EPIPE instead of killing the
  // process, so the command ends with status 1 (quietly: see finish).
  std::signal(SIGPIPE, SIG_IGN);
  vesk::cli::configure_standard_streams();

  std::vector<std::string> args(argv, argv + argc);
  std::variant<vesk::cli::Cli, vesk::cli::ParseExit> parsed = vesk::cli::parse_command_line(args);
  if (auto* exit = std::get_if<vesk::cli::ParseExit>(&parsed)) {
    if (exit->to_stdout) {
      vesk::Status written = vesk::cli::write_stdout(exit->text);
      if (!written) return finish(std::move(written));
      if (vesk::Status flushed = vesk::cli::flush_stdout(); !flushed) return finish(std::move(flushed));
    } else {
      // Nothing was written to standard output yet; the argument error's text and status are
      // what this run reports, whatever the flush says.
      (void)vesk::cli::flush_stdout();
      vesk::write_stderr(exit->text);
    }
    return exit->status;
  }

  vesk::cli::Cli cli = std::move(std::get<vesk::cli::Cli>(parsed));
  vesk::set_speed_profile(cli.speed);
  vesk::apply_process_priority(cli.speed);
  return finish(vesk::cli::run_command(std::move(cli)));
}
