// The tiny labeler model set (tools/make_labeler_models.py) laid into a models folder under the
// manifest's file names, optionally padded to the manifest's minimum sizes so that the folder
// counts as a downloaded labeler.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/fs.h"
#include "labeler/qwen.h"
#include "models/manifest.h"
#include "support/deps.h"
#include "support/result_value.h"
#include "support/temp_dir.h"

namespace vesk::test_support {

namespace fs = std::filesystem;

inline fs::path labeler_test_file(const std::string& name) {
  return fs::path(VESK_TEST_DATA) / "labeler" / name;
}

struct LabelerFiles {
  std::string decoder = "decoder_reply.onnx";
  std::string embedder = "embed.onnx";
  std::string vision = "vision.onnx";
  fs::path tokenizer = labeler_test_file("tokenizer.json");
  bool padded = false;  // pad every file to the manifest's minimum size
};

// Appends a doc_string field (number 6, length-delimited) to a serialized ONNX model: protobuf
// reads the appended field as part of the message, so the model stays loadable and grows to
// at least `size` bytes.
inline std::string pad_onnx(std::string model, uint64_t size) {
  if (model.size() + 16 >= size) return model;
  uint64_t len = size - model.size() - 16;
  model.push_back('\x32');
  while (len >= 0x80) {
    model.push_back(static_cast<char>((len & 0x7F) | 0x80));
    len >>= 7;
  }
  model.push_back(static_cast<char>(len));
  model.append(size - model.size(), ' ');
  return model;
}

// The Qwen 3 tokenizer file with its added tokens moved to the ids the labeler's model uses
// (<|endoftext|> 248044, <|im_end|> 248046, <|image_pad|> 248056, ...).
inline std::string qwen3_tokenizer_with_labeler_ids() {
  const fs::path file = qwen3_tokenizer_file();
  std::string text = value_or_end_test(read_file(file), file.string());
  for (uint32_t id = 151643; id <= 151668; ++id) {
    const std::string from = "\"id\": " + std::to_string(id) + ",";
    const std::string to = "\"id\": " + std::to_string(id + 248044 - 151643) + ",";
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  return text;
}

// Lays the chosen files into `dir` under the manifest's names. Unpadded, only the four files the
// runtime reads are written; padded, the weight files are created as sparse files of their
// minimum size too.
inline void lay_labeler_models(const fs::path& dir, const LabelerFiles& files) {
  fs::create_directories(dir);
  auto source = [&](std::string_view name) -> std::optional<fs::path> {
    if (name == labeler::kDecoderFile) return labeler_test_file(files.decoder);
    if (name == labeler::kEmbedderFile) return labeler_test_file(files.embedder);
    if (name == labeler::kVisionFile) return labeler_test_file(files.vision);
    if (name == labeler::kTokenizerFile) return files.tokenizer;
    return std::nullopt;
  };
  for (const models::ModelFile& f : models::labeler_spec().files) {
    const fs::path to = dir / std::string(f.name);
    std::optional<fs::path> from = source(f.name);
    if (!from) {
      if (!files.padded) continue;
      std::ofstream(to, std::ios::binary | std::ios::trunc).close();
      fs::resize_file(to, f.min_size);
      continue;
    }
    auto bytes = read_file(*from);
    ASSERT_TRUE(bytes) << bytes.error();
    std::string data = std::move(*bytes);
    if (files.padded) {
      if (f.name.ends_with(".json")) {
        if (data.size() < f.min_size) data.append(f.min_size - data.size(), ' ');
      } else {
        data = pad_onnx(std::move(data), f.min_size);
      }
    }
    ASSERT_TRUE(write_file(to, data)) << to;
  }
}

}  // namespace vesk::test_support
