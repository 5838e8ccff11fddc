#include "cli/label_cmd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "base/fs.h"
#include "base/out_of_memory.h"
#include "base/utf8.h"
#include "cli/output.h"
#include "file/magic.h"
#include "image/image.h"
#include "models/download.h"
#include "models/manifest.h"
#include "models/status.h"
#include "settings/limits.h"

namespace vesk::cli {
namespace {

// The file-type detector reads at most this much of a file.
constexpr size_t kSniffBytes = 8192;
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// Whether an item's leading bytes class it as an image.
bool sniffs_as_image(std::string_view bytes) {
  std::optional<std::string_view> mime = detect_mime(bytes.substr(0, kSniffBytes));
  return mime && mime->starts_with("image/");
}

// Whether the file's leading bytes class it as an image; a file that cannot be read is not one.
bool head_sniffs_as_image(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::string head(kSniffBytes, '\0');
  const size_t n = std::fread(head.data(), 1, head.size(), f);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return false;
  head.resize(n);
  return sniffs_as_image(head);
}

// A file read up to the item bound; a file over it says how to raise the bound.
Result<std::string> read_item_file(const std::filesystem::path& path) {
  Result<std::string> bytes = read_file(path, max_item_bytes());
  if (!bytes) return Err(item_read_error(bytes.error()));
  return bytes;
}

// A path item as the command first meets it. A regular file is classed by its leading bytes and
// read whole only at its turn, so that many large files are never held at once. Anything else (a
// FIFO, a process substitution, /dev/stdin, a device) may give its bytes only once: it is read
// whole at once, up to the item bound, and those bytes are both what is classed and what is
// labeled. A path that cannot be examined (missing) is read the same way, for the read's error.
struct PathItem {
  bool image = false;
  std::optional<Result<std::string>> bytes;  // set when already read
};

PathItem examine_path(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) return PathItem{head_sniffs_as_image(path), {}};
  Result<std::string> bytes = read_item_file(path);
  const bool image = bytes && sniffs_as_image(*bytes);
  return PathItem{image, std::move(bytes)};
}

// The item's bytes: those read when it was examined, else the file read now, up to the item bound.
Result<std::string> take_bytes(const std::filesystem::path& path, PathItem& item) {
  if (item.bytes) return std::move(*item.bytes);
  return read_item_file(path);
}

// Opens an image file the way an open-by-path call does: the decoder is the one the file name's
// extension names, whatever the content is. The file is read up to the item bound.
Result<Image> open_image(const std::filesystem::path& path, PathItem& item) {
  std::optional<ImageFormat> format = image_format_of_extension(path.extension().native());
  if (!format) return Err("the image format could not be determined from the file name");
  auto bytes = take_bytes(path, item);
  if (!bytes) return Err(bytes.error());
  std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
  // The decoder tries TGA, which has no signature, for any content it does not recognise: only a
  // file named as TGA may get that far.
  std::optional<ImageFormat> content = guess_image_format(data);
  if (content && *content != *format) {
    return Err(std::string(image_format_name(*format)) + ": the content is " +
               std::string(image_format_name(*content)) + " data");
  }
  if (!content && *format != ImageFormat::Tga) {
    return Err(std::string(image_format_name(*format)) + ": the content is not " +
               std::string(image_format_name(*format)) + " data");
  }
  return decode_image(data);
}

// The whole file as UTF-8 text, up to the item bound; the error is the I/O error's text.
Result<std::string> read_text_file(const std::filesystem::path& path, PathItem& item) {
  auto bytes = take_bytes(path, item);
  if (!bytes) return Err(bytes.error());
  if (!utf8::is_valid(*bytes)) return Err(std::string(kNotUtf8));
  return std::move(*bytes);
}

Status print_label(bool compact, std::string_view item,
                   const std::optional<labeler::OpenLabel>& label,
                   const std::optional<std::string>& raw) {
  return write_stdout(format_label_result(compact, item, label, raw));
}

Status label_text_item(const LabelArgs& args, Labeler& labeler, std::string_view item,
                       std::string_view text) {
  if (!args.raw) {
    auto label = labeler::label_text(labeler, text);
    if (!label) return Err(label.error());
    return print_label(args.compact, item, *label, std::nullopt);
  }
  auto gen = labeler::complete_text_raw(labeler, text);
  if (!gen) return Err(gen.error());
  std::optional<labeler::OpenLabel> label = labeler::parse_open_label(gen->completion);
  // Appended piece by piece: GCC 12 warns (-Wrestrict, wrongly) on "[" + std::string(...).
  std::string timing = "[";
  timing += item;
  timing += "] ";
  timing += std::to_string(gen->prompt_tokens) + " prompt + " + std::to_string(gen->new_tokens) +
            " new, " + std::to_string(gen->total_ms) + " ms (" + std::to_string(gen->prefill_ms) +
            " ms prefill)\n";
  write_stderr(timing);
  return print_label(args.compact, item, label, gen->completion);
}

// Labels the items in order and prints each result; `item` names the item being worked on.
// `examined` holds the paths examined before the labeler was loaded, by their index.
Status label_items(const LabelArgs& args, Labeler& labeler,
                   std::vector<std::optional<PathItem>>& examined, std::string& item) {
  if (args.text) {
    item = "--text";
    if (Status st = label_text_item(args, labeler, "--text", *args.text); !st) return st;
  }
  if (args.read_stdin) {
    item = "--stdin";
    auto input = read_standard_input_item();
    if (!input) return Err(input.error());
    if (!utf8::is_valid(*input)) return Err(std::string(kNotUtf8));
    if (Status st = label_text_item(args, labeler, "--stdin", *input); !st) return st;
  }
  for (size_t i = 0; i < args.paths.size(); ++i) {
    const std::filesystem::path& p = args.paths[i];
    item = display_path(p);
    // A regular file is examined again at its turn; a path already read keeps its bytes.
    PathItem path_item =
        examined[i] && examined[i]->bytes ? std::move(*examined[i]) : examine_path(p);
    examined[i].reset();
    if (path_item.image) {
      auto image = open_image(p, path_item);
      if (!image) return Err("open " + item + ": " + image.error());
      auto label = labeler::label_image(labeler, *image);
      if (!label) return Err(label.error());
      if (Status st = print_label(args.compact, item, *label, std::nullopt); !st) return st;
      continue;
    }
    auto text = read_text_file(p, path_item);
    if (!text) return Err("read " + item + ": " + text.error());
    if (Status st = label_text_item(args, labeler, item, *text); !st) return st;
  }
  return {};
}

}  // namespace

json::Value open_label_to_json(const labeler::OpenLabel& label) {
  json::Array tags;
  for (const std::string& t : label.tags) tags.emplace_back(t);
  json::Object o;
  o.emplace("tags", std::move(tags));
  o.emplace("title", label.title);
  return o;
}

std::string format_label_result(bool compact, std::string_view item,
                                const std::optional<labeler::OpenLabel>& label,
                                const std::optional<std::string>& raw) {
  json::Object o;
  o.emplace("item", std::string(item));
  o.emplace("label", label ? open_label_to_json(*label) : json::Value(nullptr));
  if (raw) o.emplace("raw", *raw);
  json::Value v(std::move(o));
  return (compact ? json::to_json_compact(v) : json::to_json_pretty(v)) + "\n";
}

Status run_label(const LabelArgs& args) {
  const std::filesystem::path dir = vesk::models::models_dir();
  if (!vesk::models::labeler_status(dir).downloaded) {
    if (args.offline) {
      return Err("labeler model not downloaded (drop --offline, or run `vesk models download --label`)");
    }
    write_stderr("downloading the Qwen3.5 labeler (~666 MB, one-time)\n");
    if (Status st = vesk::models::download_labeler_model(dir); !st) return Err(st.error());
  }
  // The vision tower is needed when some path is an image. The paths examined for that are kept
  // for their turn, since one that is not a regular file cannot be read again.
  std::vector<std::optional<PathItem>> examined(args.paths.size());
  bool vision = false;
  for (size_t i = 0; i < args.paths.size() && !vision; ++i) {
    examined[i] = examine_path(args.paths[i]);
    vision = examined[i]->image;
  }
  auto loaded = out_of_memory_as_error([&] { return labeler::load_labeler(dir, vision); });
  if (!loaded) return Err(loaded.error());
  Labeler& labeler = *loaded;

  // Memory running out on an item ends the run with that item's error, never an abort.
  std::string item;
  try {
    return label_items(args, labeler, examined, item);
  } catch (const std::bad_alloc&) {
    return Err("label " + item + ": out of memory");
  }
}

}  // namespace vesk::cli
