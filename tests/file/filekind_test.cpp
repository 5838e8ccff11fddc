/*
 * Feeds byte strings, fixtures and zips built in memory to sniff_file_kind and checks the
 * FileSniff that comes back. The first test turns each row's Expect into a complete FileSniff and
 * compares the two as wholes, so a stray or absent vote fails too. The second looks only at the
 * MIME type while entry names vary, and the last only bounds the number of votes for inputs cut at
 * many lengths.
 */
#include "file/filekind.h"

#include <gtest/gtest.h>

#include "file/file_test_support.h"
#include "file/zip_builder.h"

namespace vesk {

// Readable failure messages.
void PrintTo(const FileSniff& s, std::ostream* os) {
  // Indexed by the numeric value of FileKind, so the names must stay in the enum's order and cover
  // each value; otherwise a failure prints the wrong kind or reads past the array.
  static const char* kKinds[] = {"Image", "Pdf", "Office", "Text", "Archive", "Binary"};
  *os << "{" << kKinds[static_cast<int>(s.kind)] << ", " << (s.mime ? *s.mime : "(none)");
  for (const Vote& v : s.votes) *os << ", " << v.category << " " << v.signal << " " << v.score;
  *os << "}";
}

namespace filekind_test {

using namespace std::string_literals;
using filetest::build_zip;
using filetest::read_fixture;

constexpr const char* kDocx = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
constexpr const char* kXlsx = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
constexpr const char* kPptx = "application/vnd.openxmlformats-officedocument.presentationml.presentation";

struct Expect {
  FileKind kind;
  std::optional<std::string> mime;
  // Left empty for the text and image rows, which must come back with no vote at all.
  std::optional<Vote> vote;
};

FileSniff expected(const Expect& e) {
  FileSniff s{e.kind, e.mime, {}};
  if (e.vote) s.votes.push_back(*e.vote);
  return s;
}

// Goes through make_vote with the stage fixed, so rows differ only in category, signal and score.
Vote v(const char* category, const char* signal, float score) {
  return make_vote(category, signal, score, Stage::AFile);
}

TEST(SniffFileKind, Outcomes) {
  struct Case {
    const char* what;
    // Rows with NUL bytes need the s suffix: without it "plain text\0with a NUL" would end after
    // 10 bytes and pass as plain text.
    std::string bytes;
    Expect want;
  };
  // For bytes that are neither recognised nor text, hence the lower score. Plain latin-1 text
  // lands here, while latin-1 html has a known type and gets the 0.9 binary vote below.
  const Vote unknown = v("file_binary", "magic:unknown_binary", 0.7f);
  // Also covers recognised types outside the other groups, such as epub, odt and the legacy
  // workbook, though the legacy Word file counts as office.
  const Vote binary = v("file_binary", "magic:binary", 0.9f);
  const Vote archive = v("file_archive", "magic:archive", 0.9f);
  const Vote office = v("file_office", "magic:office", 0.9f);
  const Case cases[] = {
      {"empty", "", {FileKind::Text, "text/plain", {}}},
      {"utf-8 text", "caf\xc3\xa9 au lait\n", {FileKind::Text, "text/plain", {}}},
      {"one NUL", "plain text\0with a NUL"s, {FileKind::Binary, {}, unknown}},
      {"latin-1", "caf\xe9 au lait", {FileKind::Binary, {}, unknown}},
      {"utf-16le with BOM", "\xFF\xFEH\0e\0l\0l\0o\0 \0w\0o\0r\0l\0d\0"s, {FileKind::Binary, {}, unknown}},
      {"png", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, {FileKind::Image, "image/png", {}}},
      {"jpeg", "\xFF\xD8\xFF\xE1\0\0Exif"s, {FileKind::Image, "image/jpeg", {}}},
      {"pdf", read_fixture("files/text.pdf"), {FileKind::Pdf, "application/pdf", v("file_pdf", "magic:pdf", 0.9f)}},
      {"docx", read_fixture("files/report.docx"), {FileKind::Office, kDocx, office}},
      {"xlsx", read_fixture("files/budget.xlsx"), {FileKind::Office, kXlsx, office}},
      {"pptx", read_fixture("files/deck.pptx"), {FileKind::Office, kPptx, office}},
      {"legacy word", read_fixture("files/legacy.doc"), {FileKind::Office, "application/msword", office}},
      {"legacy workbook", read_fixture("files/legacy.xls"), {FileKind::Binary, "application/vnd.ms-excel", binary}},
      {"epub", read_fixture("files/book.epub"), {FileKind::Binary, "application/epub+zip", binary}},
      {"odt", read_fixture("files/letter.odt"), {FileKind::Binary, "application/vnd.oasis.opendocument.text", binary}},
      {"plain zip", read_fixture("files/plain.zip"), {FileKind::Archive, "application/zip", archive}},
      {"truncated zip", read_fixture("files/truncated.zip"), {FileKind::Archive, "application/zip", archive}},
      {"directory outside", read_fixture("files/cd_outside.zip"), {FileKind::Archive, "application/zip", archive}},
      {"gzip", "\x1F\x8B\x08\0\0\0\0\0\0\3"s, {FileKind::Archive, "application/gzip", archive}},
      {"tar", std::string(257, 'a') + "ustar" + std::string(250, '\0'), {FileKind::Archive, "application/x-tar", archive}},
      {"elf", "\x7F" "ELF\2\1\1\0\0\0\0\0\0\0\0\0"s, {FileKind::Binary, "application/x-executable", binary}},
      {"html", "<!DOCTYPE html><p>hi</p>", {FileKind::Text, "text/html", {}}},
      {"latin-1 html", "<html><p>caf\xe9</p>", {FileKind::Binary, "text/html", binary}},
      {"xml", "<?xml version=\"1.0\"?><r/>", {FileKind::Text, "text/xml", {}}},
      {"script", "#!/bin/sh\nls\n", {FileKind::Text, "text/x-shellscript", {}}},
      {"node script", "#!/usr/bin/env node\n", {FileKind::Text, "text/javascript", {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sniff_file_kind(c.bytes), expected(c.want));
  }
}

// Word wins over Excel and Excel over PowerPoint, whatever the entry order. Matching is
// case-sensitive, and the PowerPoint name is matched as a prefix: "ppt/presentation.xmlx" counts,
// while "word/document.xml2" leaves a plain zip.
TEST(SniffFileKind, OfficeTypeFollowsEntryNames) {
  struct Case {
    std::vector<std::string> names;
    const char* mime;
  };
  const Case cases[] = {
      {{"word/document.xml", "xl/workbook.xml"}, kDocx},
      {{"xl/workbook.xml", "word/document.xml"}, kDocx},  // precedence, not order
      {{"ppt/presentation.xml", "xl/workbook.xml"}, kXlsx},
      {{"xl/workbook.xml", "ppt/presentation.xml.bak"}, kXlsx},
      {{"word/document.xml2"}, "application/zip"},
      {{"Word/Document.xml"}, "application/zip"},
      {{"ppt/presentation.xmlx"}, kPptx},
      {{"ppt/presentation.xm"}, "application/zip"},
      {{"readme.txt"}, "application/zip"},
  };
  for (const Case& c : cases) {
    std::vector<filetest::ZipMember> members;
    // The content is the same for each member, so only the names can change the result.
    for (const std::string& n : c.names) members.push_back({n, "<x/>", 8});
    FileSniff s = sniff_file_kind(build_zip(members));
    EXPECT_EQ(s.mime, c.mime) << c.names[0];
  }
  // An entry that fails to open is skipped: the workbook decides.
  EXPECT_EQ(sniff_file_kind(read_fixture("files/entry_outside.zip")).mime, kXlsx);
}

}  // namespace filekind_test
}  // namespace vesk

namespace vesk {
namespace filekind_test {

// Truncated copies of every fixture: each still gets an answer (run under ASan to catch overreads).
TEST(SniffFileKind, TruncatedFixturesStillGetAnAnswer) {
  const char* files[] = {"report.docx", "budget.xlsx", "deck.pptx", "plain.zip", "zip64.zip",
                         "legacy.doc", "legacy.xls", "text.pdf", "book.epub", "page.html"};
  for (const char* f : files) {
    std::string bytes = read_fixture(std::string("files/") + f);
    // The step is 1 below 64 bytes, then grows with n: 2 from 64, 101 at 6400. Short cuts, where
    // headers end, are all tried without making large fixtures slow.
    for (size_t n = 0; n < bytes.size(); n += 1 + n / 64) {
      FileSniff s = sniff_file_kind(std::string_view(bytes).substr(0, n));
      // A cut may change the kind, so only the vote count is fixed: none, as for empty input, or
      // one.
      EXPECT_LE(s.votes.size(), 1u) << f << " cut at " << n;
    }
  }
}

}  // namespace filekind_test
}  // namespace vesk
