// Lays a tiny text embedding model into a model cache directory under the manifest's file names,
// so that the cache counts it as downloaded: the ONNX graph padded to the first file's minimum
// size, each middle file (Gemma's external weights) a sparse file of its minimum size, and the
// tokenizer as the last file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "models/manifest.h"
#include "support/deps.h"

namespace vesk::test_support {

namespace fs = std::filesystem;

// The tiny models of tools/make_encoder_models.py.
inline fs::path text_model_file(const std::string& name) {
  return fs::path(VESK_TEST_DATA) / "text_head" / name;
}

// A tokenizer of Gemma 3's components and special tokens with a vocabulary of a few hundred
// tokens (tools/make_gemma_layout_tokenizer.py), for tests that need the layout but not the
// vocabulary.
inline fs::path gemma_layout_tokenizer_file() {
  return fs::path(VESK_TEST_DATA) / "tokenizer" / "gemma_layout.json";
}

// Writes `model` to `to` with one more field appended to the ONNX model message, a doc_string
// of zero bytes that the runtime reads past, so that the file holds at least `min_size` bytes.
// The padding is a hole in a sparse file.
inline void write_padded_model(const fs::path& model, const fs::path& to, uint64_t min_size) {
  std::ifstream in(model, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const uint64_t pad = min_size > bytes.size() ? min_size - bytes.size() : 0;
  bytes += '\x32';  // field 6 (doc_string), length-delimited
  for (uint64_t v = pad;; v >>= 7) {
    if (v < 0x80) {
      bytes += static_cast<char>(v);
      break;
    }
    bytes += static_cast<char>((v & 0x7f) | 0x80);
  }
  {
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  fs::resize_file(to, bytes.size() + pad);
}

// Lays `model` and `tokenizer` into `dir` as the files of `spec`. The tokenizer is linked, or,
// when it is smaller than the file's minimum size, copied with white space after its JSON up to
// that size.
inline void lay_text_model(const fs::path& dir, const models::ModelSpec& spec, const fs::path& model,
                           const fs::path& tokenizer) {
  fs::create_directories(dir);
  const auto& files = spec.files;
  write_padded_model(model, dir / std::string(files.front().name), files.front().min_size);
  for (size_t i = 1; i + 1 < files.size(); ++i) {
    const fs::path p = dir / std::string(files[i].name);
    { std::ofstream(p, std::ios::binary | std::ios::trunc); }
    fs::resize_file(p, files[i].min_size);
  }
  const fs::path tok = dir / std::string(files.back().name);
  fs::remove(tok);
  const uint64_t min_size = files.back().min_size;
  if (fs::file_size(tokenizer) >= min_size) {
    fs::create_symlink(fs::absolute(tokenizer), tok);
    return;
  }
  std::ifstream in(tokenizer, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bytes.resize(min_size, ' ');
  std::ofstream(tok, std::ios::binary | std::ios::trunc) << bytes;
}

// The Gemma layout with `tokenizer`: by default the small one of Gemma's components.
inline void lay_gemma_model(const fs::path& dir, const std::string& model_name,
                            const fs::path& tokenizer = gemma_layout_tokenizer_file()) {
  lay_text_model(dir, models::embeddinggemma_spec(), text_model_file(model_name), tokenizer);
}

}  // namespace vesk::test_support
