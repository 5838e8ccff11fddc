// Files: whole-file reads and writes with the system's error texts, and paths as shown in
// messages.
//
// A path holding a NUL byte names no file (the system would see only the part before it): it
// is refused with "path contains a NUL byte", and has no size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/page_array.h"
#include "base/result.h"
#include "base/unique_fd.h"

namespace vesk {

// No bound on a read.
inline constexpr uint64_t kUnboundedRead = UINT64_MAX;

// The bound on a document the program reads whole from its model cache directory (tokenizer
// files, the heads' stored embeddings, the custom taxonomy and user rules): 256 MiB, several
// times the largest real one (the Gemma 3 tokenizer file, 33 MB).
inline constexpr uint64_t kMaxCacheDocumentBytes = uint64_t{256} << 20;

// The reads below take at most `max_bytes`: more fails with "larger than {max_bytes} bytes", at
// once when a regular file's size tells, else once that much has been read (a device such as
// /dev/zero, a FIFO, a /proc file). Memory running out while reading fails with "out of memory".

// The text of that failure.
std::string read_bound_error(uint64_t max_bytes);

// Reads the whole file, whatever it is (FIFOs and /dev/stdin included). The error is the
// system's text for the failure (strerror), without the path.
Result<std::string> read_file(const std::filesystem::path& path, uint64_t max_bytes = kUnboundedRead);

// read_file into pages of its own (base/page_array.h), for files of many megabytes read once:
// the same results and errors, without a string's page-by-page faults.
Result<PageArray<char>> read_large_file(const std::filesystem::path& path,
                                        uint64_t max_bytes = kUnboundedRead);

// Reads the whole file only when it is a regular file, so that an unattended reader never blocks:
// a FIFO or a device fails at once with "not a regular file", a directory with the system's text
// (as read_file gives it).
Result<std::string> read_regular_file(const std::filesystem::path& path,
                                      uint64_t max_bytes = kUnboundedRead);

// Reads standard input from where it stands to its end. The error is the system's text.
Result<std::string> read_standard_input(uint64_t max_bytes = kUnboundedRead);

// A file just created, open for writing.
struct NewFile {
  UniqueFd fd;  // close-on-exec
  std::filesystem::path path;
};

// Creates a new empty file in `folder` named `prefix`, 16 random hexadecimal digits and `suffix`,
// with the usual permissions (0666 less the umask). An existing name is never opened (nor a link
// followed): another random part is drawn. The error is the system's text.
Result<NewFile> create_unique_file(const std::filesystem::path& folder, std::string_view prefix,
                                   std::string_view suffix);

// What write_file_atomically does when something already has the destination's name.
enum class IfExists { Replace, Fail };

// Writes `bytes` as the whole content of `path`, all or nothing: into a new temporary file in the
// same folder (named "." + the file name + "." + 16 hexadecimal digits + ".tmp"), flushed to
// disk, then renamed into place, so that `path` never holds a part of the content (a full disk, a
// crash). On failure the temporary file is removed and `path` is as it was. With IfExists::Fail
// anything already at `path` (a dangling link included) is kept and the write fails with the
// system's text for an existing file. A link at `path` is replaced, never written through: this is
// the write for the program's own files (caches); write_output_file is the one for a path a user
// names. The error is the system's text, without the path.
//
// A process killed between creating its temporary file and the rename leaves that file behind.
// Each write therefore removes the temporaries of earlier writes of the same name that are stale:
// regular files of exactly that form, owned by the running user, unchanged for
// kStaleTemporarySeconds. A live write keeps its temporary's time current (it only writes,
// flushes and renames it), so a concurrent writer of the same file, in this process or another,
// never loses its temporary.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             IfExists if_exists = IfExists::Replace);

// How long a temporary of write_file_atomically may stand unchanged before a later write of the
// same name counts it as left over by a killed process.
inline constexpr int64_t kStaleTemporarySeconds = 10 * 60;

// Gives `path` the content `bytes`, as a command writes a file that its user names (a report, an
// output file): as a shell's redirect would treat the target, without ever leaving a part of the
// content in a file that is replaced.
//  - The file standard output writes to (/dev/stdout, /proc/self/fd/1, or that file's own name)
//    is written through standard output's descriptor, where it stands (at the end when it
//    appends), after what the program's standard output still holds; it is never reopened or
//    replaced.
//  - A name where nothing exists yet is created whole as by write_file_atomically.
//  - An existing regular file the user may not open for writing is refused with the system's
//    text (a read-only file, someone else's, one being executed), even in a writable folder.
//  - Otherwise a regular file is replaced whole as by write_file_atomically, the new file taking
//    the old one's owner, group and permission bits (set-ID bits included). A file with other
//    hard links, one whose owner and group a new file cannot take (someone else's, written by a
//    user other than root), and one reached through a link of /proc that names no file any more
//    are written in place instead, so that every name of the file sees the new content.
//  - A symbolic link stays: the file its chain of links ends at is written (created when the link
//    dangles).
//  - Anything else that exists (a FIFO, a terminal, a device such as /dev/null) is opened and
//    written in place, since it cannot be replaced; a directory fails with the system's text.
// The error is "write {path}: {why}", with the path as given and the system's text.
Status write_output_file(const std::filesystem::path& path, std::string_view bytes);

// Size of whatever exists at `path` (symbolic links followed), or nothing when its metadata
// cannot be read.
std::optional<uint64_t> file_size_of(const std::filesystem::path& path);

// The path as messages show it: its bytes read as UTF-8, invalid sequences replaced.
std::string display_path(const std::filesystem::path& path);

}  // namespace vesk
