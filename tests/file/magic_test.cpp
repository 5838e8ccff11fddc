#include "file/magic.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "file/file_test_support.h"
#include "file/zip_builder.h"

namespace vesk {
namespace magic_test {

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

// Small files of each kind (tests/data/files/kinds/make_kinds.py), named as `file --mime-type`
// names them, except where noted.
TEST(DetectMime, ArchivesFontsAndMediaByTheirHeaders) {
  struct Case {
    const char* fixture;
    std::optional<std::string_view> mime;
  };
  const Case cases[] = {
      {"newc.cpio", "application/x-cpio"},
      {"odc.cpio", "application/x-cpio"},
      {"little.cpio", "application/x-cpio"},
      {"big.cpio", "application/x-cpio"},
      {"ms.cab", "application/vnd.ms-cab-compressed"},
      {"installshield.cab", "application/x-installshield"},
      {"font.eot", "application/vnd.ms-fontobject"},
      {"tables.ttf", "font/ttf"},  // `file`: font/sfnt
      {"clip.rm", "application/vnd.rn-realmedia"},
      {"picture.xcf", "image/x-xcf"},
      {"theora.ogv", "video/ogg"},
      {"skeleton.ogv", "video/ogg"},
      {"vorbis_first.ogv", "video/ogg"},  // `file` reads the first stream only: audio/ogg
      {"vorbis.ogg", "audio/ogg"},
      // Version 1.0 of a GTK icon cache opens like a TrueType font; no table directory follows.
      {"icon-theme.cache", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detect_mime(read_fixture(std::string("files/kinds/") + c.fixture)), c.mime)
        << c.fixture;
  }
  // Cut short: a TrueType font with its first table record whole still is one, not before it; a
  // binary cpio header whose name is not there is none.
  const std::string ttf = read_fixture("files/kinds/tables.ttf");
  EXPECT_EQ(detect_mime(ttf.substr(0, 16)), "font/ttf");
  EXPECT_EQ(detect_mime(ttf.substr(0, 15)), std::nullopt);
  EXPECT_EQ(detect_mime(read_fixture("files/kinds/little.cpio").substr(0, 30)), std::nullopt);
}

// `count` MPEG audio frames of `length` bytes, each starting with the header `h`.
std::string mpeg_frames(std::string h, size_t length, int count = 2) {
  std::string out;
  for (int i = 0; i < count; ++i) out += padded(h, length, '\x55');
  return out;
}

std::string utf16le(std::string_view ascii) {
  std::string out;
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

TEST(DetectMime, MpegAudioNeedsValidFieldsAndASecondFrame) {
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::string_view> mime;
  };
  std::string prose;
  while (prose.size() < 600) prose += "Hello, this is a note saved by a Windows editor. ";
  const Case cases[] = {
      // Frame lengths: MPEG 1 layer III at 128 kbit/s and 44.1 kHz is 417 bytes, 418 with padding;
      // MPEG 2 layer III at 64 kbit/s and 22.05 kHz 208; MPEG 2.5 layer III at 32 kbit/s and
      // 8 kHz 288; MPEG 1 layer II at 192 kbit/s and 48 kHz 576; layer I at 128 kbit/s and
      // 32 kHz 192 (in four-byte slots).
      {"mpeg1 layer 3", mpeg_frames("\xFF\xFB\x90\x64"s, 417), "audio/mpeg"},
      {"padded frame", mpeg_frames("\xFF\xFB\x92\x64"s, 418), "audio/mpeg"},
      {"mpeg2 layer 3", mpeg_frames("\xFF\xF3\x80\xC4"s, 208), "audio/mpeg"},
      {"mpeg2.5 layer 3", mpeg_frames("\xFF\xE3\x48\xC4"s, 288), "audio/mpeg"},
      {"mpeg1 layer 2", mpeg_frames("\xFF\xFD\xA4\x00"s, 576), "audio/mpeg"},
      {"mpeg1 layer 1", mpeg_frames("\xFF\xFF\x48\x00"s, 192), "audio/mpeg"},
      {"adts", padded("\xFF\xF1\x50\x80"s, 16), "audio/aac"},
      // Byte-order marks of little-endian UTF-16 and UTF-32 text: FF FE reads as an MPEG 1
      // layer I sync, and "H" after it as valid bit-rate and sample-rate fields.
      {"utf-16le text", "\xFF\xFE"s + utf16le(prose), std::nullopt},
      {"utf-32le text", "\xFF\xFE\0\0"s + utf16le(utf16le(prose)), std::nullopt},
      {"utf-16le short", "\xFF\xFEH\0i\0"s, std::nullopt},
      // One frame whose length does not lead to another header, and headers with a reserved field.
      {"one frame", mpeg_frames("\xFF\xFB\x90\x64"s, 417, 1) + "tail", std::nullopt},
      {"wrong length", mpeg_frames("\xFF\xFB\x90\x64"s, 416), std::nullopt},
      {"reserved version", mpeg_frames("\xFF\xEB\x90\x64"s, 417), std::nullopt},
      {"reserved layer", mpeg_frames("\xFF\xE1\x90\x64"s, 417), std::nullopt},
      {"bad bit rate", mpeg_frames("\xFF\xFB\xF0\x64"s, 417), std::nullopt},
      {"free format", mpeg_frames("\xFF\xFB\x00\x64"s, 417), std::nullopt},
      {"reserved sample rate", mpeg_frames("\xFF\xFB\x9C\x64"s, 417), std::nullopt},
      {"reserved emphasis", mpeg_frames("\xFF\xFB\x90\x66"s, 417), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(detect_mime(c.bytes), c.mime) << c.what;
}

// A header block of the version 7 tar format (no "ustar" magic) as GNU tar writes it, with the
// checksum field as given or, when empty, computed over the unsigned bytes.
std::string v7_tar(std::string name, std::string checksum = "") {
  std::string h = padded(name, 100);
  h += "0000644"s + '\0' + "0000000"s + '\0' + "0000000"s + '\0' + "00000000006"s + '\0' +
       "15310731637"s + '\0';
  h += "        ";  // the checksum, counted as spaces
  h = padded(h, 512);
  if (checksum.empty()) {
    unsigned sum = 0;
    for (char c : h) sum += static_cast<unsigned char>(c);
    char field[8];
    std::snprintf(field, sizeof field, "%06o", sum);
    checksum = std::string(field, 6) + '\0' + ' ';
  }
  h.replace(148, 8, padded(checksum, 8, ' '));
  return h + padded("hello\n", 512);
}

TEST(DetectMime, TarWithoutUstarMagicByItsChecksum) {
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::string_view> mime;
  };
  std::string off_by_one = v7_tar("notes.txt");
  off_by_one[153] = static_cast<char>(off_by_one[153] == '7' ? '6' : off_by_one[153] + 1);
  // A name byte above 0x7F: old writers summed signed bytes.
  std::string high = "caf\xE9.txt";
  unsigned unsigned_field = 0;
  std::sscanf(v7_tar(high).substr(148, 6).c_str(), "%o", &unsigned_field);
  char signed_field[8];
  std::snprintf(signed_field, sizeof signed_field, "%06o", unsigned_field - 256);
  const Case cases[] = {
      {"v7 archive", v7_tar("notes.txt"), "application/x-tar"},
      {"header only", v7_tar("notes.txt").substr(0, 512), "application/x-tar"},
      {"unsigned sum, high byte", v7_tar(high), "application/x-tar"},
      {"signed sum, high byte", v7_tar(high, std::string(signed_field) + '\0' + ' '), "application/x-tar"},
      {"checksum off by one", off_by_one, std::nullopt},
      {"cut short", v7_tar("notes.txt").substr(0, 511), std::nullopt},
      {"no name", v7_tar(""), std::nullopt},
      {"no checksum digits", v7_tar("notes.txt", std::string(8, ' ')), std::nullopt},
      {"zero blocks", std::string(1024, '\0'), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(detect_mime(c.bytes), c.mime) << c.what;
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
      // Scripts by their interpreter, as `file --mime-type` names them (node's as text/javascript,
      // a text type).
      {"#!/bin/sh\necho hi\n", "text/x-shellscript"},
      {"#!/bin/bash", "text/x-shellscript"},
      {"#!/usr/bin/env python3\n", "text/x-script.python"},
      {"#!/usr/local/bin/python2.7 -u\nprint 1\n", "text/x-script.python"},
      {"#!/usr/bin/env -S python3 -u\n", "text/x-script.python"},
      {"#! /usr/bin/perl -w\n", "text/x-perl"},
      {"#!/usr/bin/env node\n", "text/javascript"},
      {"#!/usr/bin/nodejs\n", "text/javascript"},
      {"#!/usr/bin/ruby3.1\n", "text/x-ruby"},
      {"#!/usr/bin/env lua5.4\n", "text/x-lua"},
      {"#!/usr/bin/tclsh8.6\n", "text/x-tcl"},
      {"#!/usr/bin/wish\n", "text/x-tcl"},
      {"#!/usr/bin/php8.2\n", "text/x-php"},
      {"#!/usr/bin/perl5.36-x86_64-linux-gnu\n", "text/x-perl"},
      {"#!/usr/bin/pythonista\n", "text/x-shellscript"},  // other programs
      {"#!/usr/bin/node-gyp\n", "text/x-shellscript"},
      {"#!/usr/bin/env\n", "text/x-shellscript"},
      {"#!\npython", "text/x-shellscript"},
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
      {"070701 is a number", std::nullopt},
      {"q\xC7\x87 at the start", std::nullopt},
  };
  for (const Case& c : cases) {
    auto mime = detect_mime(c.bytes);
    EXPECT_EQ(mime, c.mime) << "input: " << c.bytes;
  }
}

}  // namespace magic_test
}  // namespace vesk
