#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

#include "base/env.h"
#include "base/module.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "file/extract.h"
#include "file/pdf_reader.h"
#include "file/poppler/reader_protocol.h"

namespace vesk {
namespace {

namespace protocol = pdf_reader;
using Clock = ChildProcess::Clock;

size_t visible_bytes(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size();) {
    utf8::Decoded d = utf8::decode(s, i);
    if (!d.valid || !unicode::is_white_space(d.cp)) count += d.len;
    i += d.len;
  }
  return count;
}

// Gathers the pages' text as the reader sends it.
struct PageText {
  std::string text;
  size_t visible = 0;
  size_t enough_visible_bytes = 0;

  // Adds a page; true once the text holds enough.
  bool add(std::string_view page) {
    // poppler may pass on unpaired surrogates of broken text encodings.
    if (utf8::is_valid(page)) {
      text.append(page);
    } else {
      text.append(utf8::lossy(page));
    }
    if (text.empty() || text.back() != '\n') text.push_back('\n');
    if (enough_visible_bytes == 0) return false;
    visible += visible_bytes(page);
    return visible > enough_visible_bytes;
  }
};

using Got = FrameReceiver::Got;

// Whether a frame of `kind` may have a body of `length` bytes.
bool frame_fits(uint8_t kind, uint32_t length) {
  switch (kind) {
    case protocol::kReadyFrame: return length == sizeof(uint32_t);
    case protocol::kPageFrame: return length <= protocol::kMaxPage;
    case protocol::kEndFrame:
      return length >= sizeof(int32_t) && length <= sizeof(int32_t) + protocol::kMaxError;
    default: return false;
  }
}

std::string time_limit_error(std::chrono::milliseconds limit) {
  return "stopped at the limit of " + std::to_string(limit.count()) + " ms";
}

// Why a reader that did not answer as it should failed; it is ended.
std::string reader_failure(ChildProcess& child, Got got, Clock::time_point end) {
  return helper_failure(child, got == Got::kBroken, end, "the reader");
}

// The reader beside the running program; empty when the program's folder cannot be told.
std::string reader_beside_program() {
  const std::optional<std::filesystem::path> dir = executable_dir();
  return dir ? (*dir / kPdfReaderProgram).string() : std::string();
}

// The program's own reader: never destroyed, so no thread can find it gone; its process ends
// with the program (its input closes, and it is killed with the thread that started it).
PdfReader& program_reader() {
  static PdfReader* reader = new PdfReader(reader_beside_program());
  return *reader;
}

// PDF white space and delimiters, the bytes that end a token.
bool is_pdf_space(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}
bool ends_token(char c) {
  return is_pdf_space(c) || std::string_view("()<>[]{}/%").find(c) != std::string_view::npos;
}

// Reads the PDF tokens of `bytes` from a position on.
struct PdfTokens {
  std::string_view bytes;
  size_t at = 0;

  void skip_space() {
    while (at < bytes.size() && is_pdf_space(bytes[at])) ++at;
  }
  // The next token when it is an integer without a minus sign (saturated far above any file's
  // length). Like poppler's lexer, the digits end at any other byte.
  std::optional<uint64_t> number() {
    skip_space();
    size_t end = at < bytes.size() && bytes[at] == '+' ? at + 1 : at;
    const size_t digits = end;
    uint64_t value = 0;
    for (; end < bytes.size() && bytes[end] >= '0' && bytes[end] <= '9'; ++end) {
      value = std::min<uint64_t>(value * 10 + uint64_t(bytes[end] - '0'), uint64_t(1) << 60);
    }
    if (end == digits) return std::nullopt;
    at = end;
    return value;
  }
  // Steps over the next token when it is `word`.
  bool keyword(std::string_view word) {
    skip_space();
    const size_t end = at + word.size();
    if (bytes.substr(at, word.size()) != word || (end < bytes.size() && !ends_token(bytes[end]))) {
      return false;
    }
    at = end;
    return true;
  }
  // Steps over a cross-reference entry: offset, generation, then "n" (in use) or "f" (free).
  bool entry() { return number() && number() && (keyword("n") || keyword("f")); }
};

// Every position just after `key` where it stands as a token of its own.
template <class Visit>
bool any_key(std::string_view bytes, std::string_view key, bool name, Visit visit) {
  for (size_t at = bytes.find(key); at != std::string_view::npos; at = bytes.find(key, at + 1)) {
    const size_t end = at + key.size();
    // A keyword starts a token; a name (which starts with its own delimiter) and a keyword both
    // end one.
    if (!name && at > 0 && !ends_token(bytes[at - 1])) continue;
    if (end < bytes.size() && !ends_token(bytes[end])) continue;
    if (visit(end)) return true;
  }
  return false;
}

}  // namespace

bool pdf_declares_oversized_xref(std::string_view bytes) {
  const uint64_t limit = bytes.size();
  const auto beyond = [&](uint64_t first, uint64_t count) { return first + count > limit; };
  // "xref" then subsections: "first count" and that many entries. (A walk ends at the first token
  // that is no number, "n" or "f", so the walks from different "xref" never overlap.)
  const bool table = any_key(bytes, "xref", false, [&](size_t at) {
    PdfTokens t{bytes, at};
    while (true) {
      const auto first = t.number();
      const auto count = first ? t.number() : std::nullopt;
      if (!count) return false;
      if (beyond(*first, *count)) return true;
      // poppler gives up on the table at the first token that breaks an entry.
      for (uint64_t i = 0; i < *count; ++i) {
        if (!t.entry()) return false;
      }
    }
  });
  if (table) return true;
  // The /Size of a trailer or a cross-reference stream.
  const bool size = any_key(bytes, "/Size", true, [&](size_t at) {
    PdfTokens t{bytes, at};
    const auto value = t.number();
    return value && beyond(0, *value);
  });
  if (size) return true;
  // A cross-reference stream's /Index: [first count first count ...].
  const bool index = any_key(bytes, "/Index", true, [&](size_t at) {
    PdfTokens t{bytes, at};
    t.skip_space();
    if (t.at == bytes.size() || bytes[t.at] != '[') return false;
    ++t.at;
    while (true) {
      const auto first = t.number();
      const auto count = first ? t.number() : std::nullopt;
      if (!count) return false;
      if (beyond(*first, *count)) return true;
    }
  });
  if (index) return true;
  // An object header "number generation obj": rebuilding a damaged table, poppler sizes it to
  // the largest object number it finds. (Read backwards from "obj" over white space and digits
  // only, so no byte is read twice.)
  return any_key(bytes, "obj", false, [&](size_t end) {
    size_t at = end - 3;
    const auto number_before = [&]() -> std::optional<uint64_t> {
      while (at > 0 && is_pdf_space(bytes[at - 1])) --at;
      const size_t digits_end = at;
      while (at > 0 && bytes[at - 1] >= '0' && bytes[at - 1] <= '9') --at;
      if (at == digits_end) return std::nullopt;
      return PdfTokens{bytes, at}.number();
    };
    const auto generation = number_before();
    const auto number = generation ? number_before() : std::nullopt;
    return number && beyond(*number, 1);
  });
}

std::chrono::milliseconds pdf_time_limit(size_t document_bytes) {
  return kPdfBaseTime + kPdfTimePerMebibyte * int64_t(document_bytes >> 20);
}

Status PdfReader::start(std::chrono::milliseconds limit) {
  MutexLock hold(lock_);
  if (child_.running() && child_.idle()) return {};
  return start_by(Clock::now() + limit);
}

Status PdfReader::start_by(Clock::time_point end) {
  child_.end();
  if (program_.empty()) {
    return Err("cannot start " + std::string(kPdfReaderProgram) + ": the program's folder is unknown");
  }
  Result<ChildProcess> started = ChildProcess::start(
      program_, {std::string(protocol::kProgram), std::to_string(::getpid())});
  if (!started) return Err(started.error());
  child_ = std::move(*started);
  const std::string failed = "cannot start " + program_ + ": ";
  FrameReceiver answers(child_, frame_fits);
  uint8_t kind = 0;
  std::string_view body;
  Got got = answers.next(end, &kind, &body);
  if (got == Got::kTimeUp) {
    child_.end();
    return Err(failed + "no answer in time");
  }
  if (got == Got::kFrame && (kind != protocol::kReadyFrame || !answers.done())) got = Got::kBroken;
  if (got != Got::kFrame) return Err(failed + reader_failure(child_, got, end));
  const uint32_t version = protocol::get_number<uint32_t>(body.data());
  if (version != protocol::kInterface) {
    child_.end();
    return Err(failed + "interface " + std::to_string(version) + ", this program needs " +
               std::to_string(protocol::kInterface));
  }
  return {};
}

Result<std::string> PdfReader::read(std::string_view bytes, size_t enough_visible_bytes,
                                    std::chrono::milliseconds limit) {
  MutexLock hold(lock_);
  // The time counts from here: a document that waited for another one loses none of its own.
  const Clock::time_point end = Clock::now() + limit;
  // A reader with something left to say, or that has hung up, is not waiting for a document as
  // it should (one that was stopped in the middle of an answer): a fresh one is started.
  if (child_.running() && !child_.idle()) child_.end();
  if (!child_.running()) {
    if (Status started = start_by(end); !started) {
      std::call_once(warned_, [&] { warn_module_unavailable("pdf reader", started.error()); });
      return Err("pdf: " + started.error());
    }
  }

  unsigned char request[protocol::kRequestSize];
  protocol::put_request(bytes.size(), request);
  using Sent = ChildProcess::Sent;
  Sent sent = child_.send(request, sizeof request, end);
  if (sent == Sent::kDone) sent = child_.send(bytes.data(), bytes.size(), end);
  if (sent == Sent::kTimeUp) {
    child_.end();
    return Err("pdf: " + time_limit_error(limit));
  }
  PageText out;
  out.enough_visible_bytes = enough_visible_bytes;
  bool enough = false;
  FrameReceiver answers(child_, frame_fits);
  for (;;) {
    uint8_t kind = 0;
    std::string_view body;
    Got got = answers.next(end, &kind, &body);
    if (got == Got::kTimeUp) {
      child_.end();
      return Err("pdf: " + time_limit_error(limit));
    }
    if (got == Got::kFrame && kind == protocol::kPageFrame) {
      // Pages that were on their way when the reader was asked to stop are dropped.
      if (enough) continue;
      enough = out.add(body);
      if (enough) {
        const unsigned char stop = protocol::kStopByte;
        if (child_.send(&stop, 1, end) == Sent::kTimeUp) {
          child_.end();
          return Err("pdf: " + time_limit_error(limit));
        }
      }
      continue;
    }
    // The end frame is the answer's last.
    if (got == Got::kFrame && (kind != protocol::kEndFrame || !answers.done())) got = Got::kBroken;
    if (got != Got::kFrame) return Err("pdf: " + reader_failure(child_, got, end));
    // A reader that answered before it had the whole document (one it could not hold) ends;
    // the next document starts a fresh one.
    if (sent != Sent::kDone) child_.end(std::chrono::milliseconds(200));
    switch (protocol::get_number<int32_t>(body.data())) {
      case protocol::kDone: return std::move(out.text);
      case protocol::kCannotOpen: return Err("pdf: cannot open document");
      case protocol::kLocked: return Err("pdf: document is locked");
      case protocol::kFailed:
        // The reader ends after such an answer: the next document is not sent to it.
        child_.end(std::chrono::milliseconds(200));
        return Err("pdf: " + utf8::lossy(body.substr(sizeof(int32_t))));
      default: return Err("pdf: " + reader_failure(child_, Got::kBroken, end));
    }
  }
}

Status pdf_reader_status() { return program_reader().start(kPdfBaseTime); }

Result<std::string> read_pdf_text(std::string_view bytes, size_t enough_visible_bytes) {
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return Err("pdf: file too large");
  if (pdf_declares_oversized_xref(bytes)) return Err("pdf: cannot open document");
  return program_reader().read(bytes, enough_visible_bytes, pdf_time_limit(bytes.size()));
}

std::optional<std::string> pdf_text(std::string_view bytes) {
  auto text = read_pdf_text(bytes, kExtractTextLimit);
  if (!text) return std::nullopt;
  return tidy_extracted_text(*text);
}

}  // namespace vesk
