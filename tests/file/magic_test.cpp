#include "file/magic.h"

#include <gtest/gtest.h>

#include "file/file_fixtures.h"
#include "file/zip_builder.h"

namespace vesk {
namespace {

using namespace std::string_literals;
using filetest::build_zip;
using filetest::read_fixture;

std::string le32(uint32_t v) {
  std::string s;
  filetest::put32(s, v);
  return s;
}

std::string padded(std::string head, size_t size, char fill = '\0') {
  head.resize(std::max(head.size(), size), fill);
  return head;
}

// A BMP file header followed by a DIB header of `dib` bytes with one plane.
std::string bmp(uint32_t dib) {
  std::string s = "BM" + le32(70) + le32(0) + le32(54) + le32(dib) + le32(1) + le32(1);
  filetest::put16(s, 1);
  return padded(s, 70);
}

std::string ico() {
  std::string s = "\0\0\1\0\1\0"s;                      // one image
  s += "\x10\x10\0\0"s + "\1\0"s + "\x20\0"s + le32(40) + le32(22);
  return padded(s, 62);
}

std::string tga_with_footer() {
  std::string s = "\0\0\2"s + std::string(15, '\0') + std::string(4 * 4, '\x7f');
  s += std::string(8, '\0') + "TRUEVISION-XFILE.\0"s;
  return s;
}

std::string ftyp(const std::string& major, const std::string& compat) {
  std::string box = "ftyp" + major + le32(0) + compat;
  uint32_t n = static_cast<uint32_t>(box.size() + 4);
  std::string size = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
  return padded(size + box, 64);
}

TEST(DetectMime, RecognisesEveryImageFormat) {
  struct Case {
    std::string bytes;
    const char* mime;
  };
  const Case cases[] = {
      {padded("\x89PNG\r\n\x1a\n"s, 40), "image/png"},
      {padded("\xFF\xD8\xFF\xE0"s, 40), "image/jpeg"},
      {padded("GIF89a", 20), "image/gif"},
      {padded("GIF87a", 20), "image/gif"},
      {padded("RIFF" + le32(30) + "WEBPVP8 ", 40), "image/webp"},
      {padded("II*\0"s, 16), "image/tiff"},
      {padded("MM\0*"s, 16), "image/tiff"},
      {padded("II+\0"s, 16), "image/tiff"},
      {bmp(40), "image/bmp"},
      {bmp(124), "image/bmp"},
      {ico(), "image/vnd.microsoft.icon"},
      {"P1\n2 2\n0 1 1 0\n", "image/x-portable-bitmap"},
      {"P5 # comment\n640 480\n255\n", "image/x-portable-graymap"},
      {"P6\n3 2\n255\n\xff\xff\xff", "image/x-portable-pixmap"},
      {"P7\nWIDTH 4\nHEIGHT 4\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n", "image/x-portable-arbitrarymap"},
      {padded("DDS " + le32(124), 128), "image/vnd.ms-dds"},
      {"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n", "image/vnd.radiance"},
      {"#?RGBE\n", "image/vnd.radiance"},
      {padded("v/1\x01"s, 32), "image/x-exr"},
      {padded("farbfeld", 16), "image/x-farbfeld"},
      {padded("qoif", 14), "image/qoi"},
      {tga_with_footer(), "image/x-tga"},
      {padded("8BPS\0\1"s, 26), "image/vnd.adobe.photoshop"},
      {ftyp("heic", "mif1heic"), "image/heif"},
      {ftyp("avif", "mif1avif"), "image/avif"},
      {ftyp("mif1", "mif1avif"), "image/avif"},
      {ftyp("mif1", "mif1heic"), "image/heif"},
      {padded("\xFF\x0A"s, 16), "image/jxl"},
  };
  for (const Case& c : cases) {
    auto mime = detect_mime(c.bytes);
    ASSERT_TRUE(mime) << c.mime;
    EXPECT_EQ(*mime, c.mime);
  }
}

TEST(DetectMime, DocumentsArchivesAndContainers) {
  struct Case {
    std::string bytes;
    const char* mime;
  };
  const Case cases[] = {
      {"%PDF-1.7\n...", "application/pdf"},
      {read_fixture("files/report.docx"), "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {read_fixture("files/budget.xlsx"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {read_fixture("files/deck.pptx"), "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {read_fixture("files/plain.zip"), "application/zip"},
      {read_fixture("files/truncated.zip"), "application/zip"},
      {read_fixture("files/book.epub"), "application/epub+zip"},
      {read_fixture("files/letter.odt"), "application/vnd.oasis.opendocument.text"},
      {read_fixture("files/legacy.doc"), "application/msword"},
      // A workbook with a Word object embedded in a sub-storage is still a workbook.
      {read_fixture("files/legacy.xls"), "application/vnd.ms-excel"},
      {read_fixture("files/other.cfb"), "application/x-ole-storage"},
      {padded("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"s, 100), "application/x-ole-storage"},
      {build_zip({}), "application/zip"},
      {"\x1F\x8B\x08\0\0\0\0\0"s, "application/gzip"},
      {"\x28\xB5\x2F\xFD\0\0"s, "application/zstd"},
      {"\xFD" "7zXZ\0\0"s, "application/x-xz"},
      {"BZh91AY&SY", "application/x-bzip2"},
      {"7z\xBC\xAF\x27\x1C\0\4"s, "application/x-7z-compressed"},
      {"Rar!\x1A\x07\x01\0"s, "application/vnd.rar"},
      {padded(std::string(257, 'a') + "ustar\0" "00"s, 512), "application/x-tar"},
      {padded("\x7F" "ELF\2\1\1"s, 64), "application/x-executable"},
      {padded("MZ\x90\0"s, 64), "application/x-dosexec"},
      {padded("SQLite format 3\0"s, 100), "application/vnd.sqlite3"},
      {padded("\0asm\1\0\0\0"s, 8), "application/wasm"},
      {padded("wOF2", 48), "font/woff2"},
      {padded("ID3\3\0"s, 20), "audio/mpeg"},
      {padded("OggS", 20), "audio/ogg"},
      {padded("RIFF" + le32(30) + "WAVEfmt ", 40), "audio/x-wav"},
      {ftyp("isom", "isomavc1"), "video/mp4"},
      {padded("\x1A\x45\xDF\xA3\x9f\x42\x82\x84webm"s, 40), "video/webm"},
      {"#!AMR\n", "audio/amr"},
  };
  for (const Case& c : cases) {
    auto mime = detect_mime(c.bytes);
    ASSERT_TRUE(mime) << c.mime;
    EXPECT_EQ(*mime, c.mime);
  }
}

TEST(DetectMime, TextTypesAndLookAlikes) {
  struct Case {
    std::string bytes;
    std::optional<std::string_view> mime;
  };
  const Case cases[] = {
      {"<!DOCTYPE html><html>", "text/html"},
      {"\n\t  <html lang=en>", "text/html"},
      {"<HTML>", "text/html"},
      {"<p>hello</p>", "text/html"},
      {"<!-- note -->", "text/html"},
      {"<br>", "text/html"},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?><a/>", "text/xml"},
      {"<?xml version=\"1.0\"?><svg/>", "text/xml"},
      {"#!/bin/sh\necho hi\n", "text/x-shellscript"},
      {"#!/usr/bin/env python3\n", "text/x-shellscript"},
      // Close calls that are plain text.
      {"", std::nullopt},
      {"hello world", std::nullopt},
      {"<pre>x</pre>", std::nullopt},        // no pattern for <pre
      {"<html", std::nullopt},               // no terminating byte
      {"<svg width=\"1\"/>", std::nullopt},
      {"{\"json\": true}", std::nullopt},
      {"P1 priority: fix the build", std::nullopt},
      {"P2 items left", std::nullopt},
      {"MZ cars are fast, or so they say, on a long road through the valley at night.", std::nullopt},
      {"BM is a band name", std::nullopt},
      {bmp(40).substr(0, 27), std::nullopt},  // header cut before the plane count
      {"DDS rules", std::nullopt},
      {"PK is the name", std::nullopt},
      {"BZh is not a header", std::nullopt},
      {"%PD", std::nullopt},
  };
  for (const Case& c : cases) {
    auto mime = detect_mime(c.bytes);
    EXPECT_EQ(mime, c.mime) << "input: " << c.bytes;
  }
}

}  // namespace
}  // namespace vesk
