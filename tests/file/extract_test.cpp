#include "file/extract.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/utf8.h"
#include "file/file_test_support.h"
#include "file/text_internal.h"
#include "file/pdf_reader.h"
#include "file/zip_builder.h"

namespace vesk {
namespace extract_test {

using filetest::build_zip;
using filetest::read_fixture;
using Opt = std::optional<std::string>;

TEST(TidyExtractedText, CleansLinesAndNeedsEightAlphanumerics) {
  struct Case {
    std::string in;
    Opt out;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {" \n\t\r\n\xe3\x80\x80\n", std::nullopt},
      {"abc 1234", std::nullopt},                        // 7 letters and digits
      {"abcd 1234", "abcd 1234"},                        // 8
      {"a-b-c-d-e-f-g", std::nullopt},
      {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe6\x96\x87\xe7\xab\xa0\xe3\x81\xa7\xe3\x81\x99",
       "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe6\x96\x87\xe7\xab\xa0\xe3\x81\xa7\xe3\x81\x99"},
      {"\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4 \xe2\x85\xa0\xe2\x85\xa1 \xc2\xbd\xc2\xb2",  // Nd, Nl, No
       "\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4 \xe2\x85\xa0\xe2\x85\xa1 \xc2\xbd\xc2\xb2"},
      {"\n\n  \nfirst paragraph\n\n\n\nsecond paragraph\n", "first paragraph\n\nsecond paragraph"},
      {"trailing spaces   \r\nand tabs\t\t\r\n", "trailing spaces\nand tabs"},
      {"  indented start\n    indented line\nend", "indented start\n    indented line\nend"},
      {"one\n \t \n\xc2\xa0\ntwo words", "one\n\ntwo words"},         // white-space-only lines are blank
      {"no break space\xc2\xa0\xc2\xa0\nnext line", "no break space\nnext line"},
  };
  for (const Case& c : cases) EXPECT_EQ(tidy_extracted_text(c.in), c.out) << c.in;
}

TEST(TidyExtractedText, CutsAtTheLimitWhereverItFalls) {
  // Lines of 99 bytes: 1,034 whole lines, then the first 33 bytes of the next.
  std::string lines;
  while (lines.size() < 200000) lines += std::string(98, 'x') + "\n";
  // (Long texts are compared as a whole, so that a failure does not print them.)
  auto out = tidy_extracted_text(lines);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), kExtractTextLimit);
  EXPECT_TRUE(*out == lines.substr(0, kExtractTextLimit));

  const std::string one_line(200000, 'y');
  EXPECT_TRUE(tidy_extracted_text(one_line) == one_line.substr(0, kExtractTextLimit));

  // Never inside a character: 102,400 falls in the middle of an é here.
  std::string wide = "a";
  while (wide.size() < 150000) wide += "\xc3\xa9";
  out = tidy_extracted_text(wide + "\n" + wide);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), kExtractTextLimit - 1);
  EXPECT_TRUE(*out == wide.substr(0, kExtractTextLimit - 1));

  // White space at the cut is trimmed as at any end; white space that ends its line is no text,
  // however long, and what follows it is kept.
  const std::string spaces(200000, ' ');
  EXPECT_EQ(tidy_extracted_text("wordwordword" + spaces + "x"), "wordwordword");
  EXPECT_EQ(tidy_extracted_text("wordwordword" + spaces + "\nnext line"), "wordwordword\nnext line");
  EXPECT_EQ(tidy_extracted_text("wordwordword\n" + spaces + "\n\n" + spaces + "\nnext line"),
            "wordwordword\n\nnext line");
  std::string ideographic;
  while (ideographic.size() < 200000) ideographic += "\xe3\x80\x80";
  EXPECT_EQ(tidy_extracted_text("wordwordword " + ideographic + "x"), "wordwordword");
}

TEST(TidyExtractedText, PiecesGiveWhatTheWholeTextGives) {
  // Lines, blank runs, trailing white space of several widths, near the limit and past it.
  std::string text = "\n \n";
  for (unsigned i = 0, h = 3; text.size() < 110000; ++i, h = h * 1103515245u + 12345u) {
    const char* parts[] = {"word ", "caf\xc3\xa9 ", " ", "\xe3\x80\x80", "\n", "\n\n\n", "\t\r\n", "x"};
    text += parts[(h >> 16) % 8];
  }
  const Opt whole = tidy_extracted_text(text);
  ASSERT_TRUE(whole);
  for (size_t piece : {1, 2, 3, 7, 64, 4096}) {
    file::detail::TidyWriter tidy;
    for (size_t at = 0; at < text.size();) {
      size_t end = std::min(text.size(), at + piece);
      while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
      tidy.add(std::string_view(text).substr(at, end - at));
      at = end;
    }
    EXPECT_TRUE(tidy.finish() == whole) << piece;
  }
}

TEST(MarkupText, PiecesGiveWhatTheWholeMarkupGives) {
  // Tags, run ends and entities (decoded twice, as the whole text is) split at every byte.
  const std::string markup =
      "<w:p><w:t>caf\xc3\xa9 &amp;lt;b&am<x>p;gt; &amp;amp;</w:t></w:p><w:p>&quot;q&#39;"
      "&amp;nbsp;end&amp;</w:p><a:p><a:t>slide\xe3\x80\x80text</a:t></a:p><t>cell</t> &amp";
  for (bool office : {false, true}) {
    std::string whole_markup = markup;
    file::detail::TidyWriter whole;
    file::detail::MarkupText all(whole, office);
    ASSERT_TRUE(all.add(markup) && all.finish(false));
    const Opt expected = whole.finish();
    ASSERT_TRUE(expected);
    if (!office) {
      EXPECT_EQ(expected, tidy_extracted_text(strip_tags_and_entities(markup)));
    }
    for (size_t cut = 1; cut < markup.size(); ++cut) {
      file::detail::TidyWriter tidy;
      file::detail::MarkupText text(tidy, office);
      ASSERT_TRUE(text.add(std::string_view(markup).substr(0, cut)));
      ASSERT_TRUE(text.add(std::string_view(markup).substr(cut)));
      ASSERT_TRUE(text.finish(false));
      EXPECT_EQ(tidy.finish(), expected) << office << " cut at " << cut;
    }
  }
}

TEST(CollectLines, SplitsAtLineFeeds) {
  using V = std::vector<std::string_view>;
  const auto lines = [](std::string_view text) {
    V out;
    for (std::string_view line : collect_lines(text)) out.push_back(line);
    return out;
  };
  EXPECT_EQ(lines(""), V{});
  EXPECT_EQ(lines("a\n"), V{"a"});
  EXPECT_EQ(lines("\n"), V{""});
  EXPECT_EQ(lines("a\n\nb\r"), (V{"a", "", "b\r"}));
  EXPECT_EQ(lines("\n\nz"), (V{"", "", "z"}));
}

TEST(StripTagsAndEntities, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"<p>Hello <b>world</b></p>", "Hello world"},
      {"a > b", "a  b"},                              // a stray '>' is dropped
      {"a < b and more", "a "},                       // an unclosed '<' drops the rest
      {"x < y > z", "x  z"},
      {"&amp;lt;tag&amp;gt;", "<tag>"},               // decodes twice
      {"&lt;b&gt;", "<b>"},                           // entities decode after stripping
      {"&quot;q&quot; it&#39;s&nbsp;here", "\"q\" it's here"},
      {"&apos; &#x27; &copy; &#160;", "&apos; &#x27; &copy; &#160;"},
      {"&amp;amp;", "&amp;"},
      {"caf\xc3\xa9 <i>cr\xc3\xa8me</i>", "caf\xc3\xa9 cr\xc3\xa8me"},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_tags_and_entities(c.in), c.out) << c.in;
}

TEST(LooksLikeHtml, WhatMayComeBeforeTheDoctypeOrHtmlTag) {
  struct Case { std::string text; bool html; };
  const Case cases[] = {
      {"<!DOCTYPE html><p>x</p>", true},
      {"\n\n  <HTML><body>x</body></HTML>", true},
      {"\xEF\xBB\xBF<!doctype html>", true},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0\">",
       true},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\">", true},
      {"<!-- saved from url=(0014)about:internet -->\r\n<!-- second -->\n<html>", true},
      {"<?xml version='1.0'?>\n<!-- generator -->\n<!DOCTYPE html>", true},
      {"<?xml?><html>", true},
      // Not a page: other XML, an unclosed declaration or comment, text before the markup.
      {"<?xml version=\"1.0\"?>\n<feed><title>x</title></feed>", false},
      {"<?xml version=\"1.0\"\n<html>", false},
      {"<!-- <html> never closed", false},
      {"<?xml-stylesheet href=\"a.xsl\"?><html>", false},
      {"Notes: <html> is a tag", false},
      {"<!-- x --> text <html>", false},
      {"\xEF\xBB\xBF\xEF\xBB\xBF<html>", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(looks_like_html(c.text), c.html) << c.text;
}

TEST(HtmlToText, DropsScriptAndStyleBlocks) {
  struct Case {
    const char* in;
    Opt out;
  };
  const Case cases[] = {
      {"<p>Visible words here</p><SCRIPT type=x>\nvar a = 1;\nalert('hidden')\n</SCRIPT>",
       "Visible words here"},
      {"<style>\np { color: red }\n</Style><p>Styled paragraph text</p>", "Styled paragraph text"},
      // No word boundary after the name: not a script block, only its tags go.
      {"<scripts>kept inside text</scripts>", "kept inside text"},
      // Without its closing tag the block stays; its text survives the stripping.
      {"<p>Intro words</p><script>var unclosed = 1;", "Intro wordsvar unclosed = 1;"},
      {"<script>a</script>short<script>b</script>", std::nullopt},
      {"<p>x</p>", std::nullopt},
      // A leading byte-order mark is no text; one further in is.
      {"\xEF\xBB\xBF<html><p>Marked page text</p>", "Marked page text"},
      {"\xEF\xBB\xBFPlain words\xEF\xBB\xBF<br>", "Plain words\xEF\xBB\xBF"},
  };
  for (const Case& c : cases) EXPECT_EQ(html_to_text(c.in), c.out) << c.in;

  EXPECT_EQ(html_to_text(read_fixture("files/page.html")),
            "Trip notes\n\nLisbon & Porto\nDay one: the tram > the bus. Pastries at 10.\n\n"
            "Day two: rain's back.");
}

TEST(OfficeText, Fixtures) {
  struct Case {
    const char* file;
    Opt out;
  };
  const Case cases[] = {
      {"files/report.docx", "Quarterly report\nReve nue grew & costs fell <10%>.\nCaf\xc3\xa9 <ok> 2024"},
      {"files/budget.xlsx", "Invoice number Customer Amount due"},
      // Slides in the archive's order: 10, 2, 1.
      {"files/deck.pptx", "Tenth slide agenda\n\nSecond slide roadmap\n\nFirst slide welcome"},
      {"files/plain.zip", std::nullopt},      // no text parts
      {"files/damaged.docx", std::nullopt},   // the selected part is damaged
      {"files/legacy.doc", std::nullopt},     // not a ZIP archive
      {"files/entry_outside.zip", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(office_text(read_fixture(c.file)), c.out) << c.file;
}

TEST(OfficeText, OneDamagedPartSpoilsTheWhole) {
  std::string good_slide = "<a:p><a:t>A perfectly fine slide</a:t></a:p>";
  std::string bytes = build_zip({{"ppt/slides/slide1.xml", good_slide, 8},
                                 {"ppt/slides/slide2.xml", "caf\xe9 not utf-8", 0}});
  EXPECT_EQ(office_text(bytes), std::nullopt);
  bytes = build_zip({{"ppt/slides/slide1.xml", good_slide, 93}, {"ppt/slides/slide2.xml.rels", "\xff", 0}});
  EXPECT_EQ(office_text(bytes), "A perfectly fine slide");
}

TEST(OfficeText, StopsReadingPartsPastTheLimit) {
  std::string big;
  while (big.size() < 250000) big += "<w:p><w:t>Paragraph text of a long document</w:t></w:p>";
  // The second part would fail, but reading stops before it.
  std::string bytes = build_zip({{"word/document.xml", big, 8}, {"ppt/slides/slide1.xml", "\xff", 0}});
  auto text = office_text(bytes);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), kExtractTextLimit);
  EXPECT_EQ(text->substr(0, 34), "Paragraph text of a long document\n");
}

TEST(OfficeText, LongLinesAreCutAtTheLimitAndThePartReadNoFurther) {
  // One paragraph of words, a spreadsheet's shared strings and a slide of accented words, each
  // far past the limit; each part ends in bytes that are not UTF-8, which spoil a part read to
  // its end but lie past what the text needs.
  std::string words, strings, accents;
  while (words.size() < 400000) words += "many words in one paragraph ";
  while (strings.size() < 400000) strings += "<si><t>cell &amp; text</t></si>";
  while (accents.size() < 400000) accents += "caf\xc3\xa9 ";
  const std::string bad = "\xff";
  struct Case {
    const char* part;
    std::string xml;
    std::string expected_start;
  };
  const Case cases[] = {
      {"word/document.xml", "<w:p><w:r><w:t>" + words + "</w:t></w:r></w:p>" + bad, "many words in"},
      {"xl/sharedStrings.xml", "<sst>" + strings + "</sst>" + bad, "cell & text cell & text"},
      {"ppt/slides/slide1.xml", "<a:p><a:t>" + accents + "</a:t></a:p>" + bad, "caf\xc3\xa9 caf"},
  };
  for (const Case& c : cases) {
    for (uint16_t method : {0, 8, 93}) {
      auto text = office_text(build_zip({{c.part, c.xml, method}}));
      ASSERT_TRUE(text) << c.part << " " << method;
      EXPECT_LE(text->size(), kExtractTextLimit) << c.part;
      EXPECT_GE(text->size(), kExtractTextLimit - 3) << c.part;
      EXPECT_TRUE(utf8::is_valid(*text)) << c.part;
      EXPECT_EQ(text->substr(0, c.expected_start.size()), c.expected_start) << c.part;
    }
  }
  // A part that is damaged before the limit still spoils the whole.
  EXPECT_EQ(office_text(build_zip({{"word/document.xml", "<w:p>short " + bad + words + "</w:p>", 8}})),
            std::nullopt);
}

TEST(HtmlToText, OneLongLineIsCutAtTheLimit) {
  std::string line;
  while (line.size() < 400000) line += "na\xc3\xafve words &amp; more <b>bold</b> ";
  auto text = html_to_text("<!DOCTYPE html><html><body><p>" + line + "</p><script>x()</script>");
  ASSERT_TRUE(text);
  EXPECT_LE(text->size(), kExtractTextLimit);
  EXPECT_GE(text->size(), kExtractTextLimit - 3);
  EXPECT_TRUE(utf8::is_valid(*text));
  EXPECT_EQ(text->substr(0, 27), "na\xc3\xafve words & more bold na");
}

TEST(OfficeText, ZipBombGivesBoundedText) {
  auto text = office_text(read_fixture("files/bomb.docx"));
  ASSERT_TRUE(text);
  EXPECT_LE(text->size(), kExtractTextLimit + 64);
  EXPECT_EQ(text->substr(0, 43), "All work and no play makes a dull archive.\n");
}

TEST(NextOfficeTextPart, PicksTextPartsInOrder) {
  std::vector<std::string_view> names = {"[Content_Types].xml", "ppt/slides/slide3.xml", "xl/sharedStrings.xml",
                                         "ppt/slides/_rels/slide3.xml.rels", "word/document.xml",
                                         "ppt/slides/slide.xml", "ppt/slides/slide1.xml.bak",
                                         "xl/sharedstrings.xml", "word/document.xml.orig"};
  std::vector<size_t> picked;
  for (auto i = next_office_text_part(names, 0); i; i = next_office_text_part(names, *i + 1)) picked.push_back(*i);
  EXPECT_EQ(picked, (std::vector<size_t>{1, 2, 4, 5}));
}

// poppler reports damage through a hook that would print on standard error.
class PdfText : public ::testing::Test {
 protected:
  void SetUp() override { ::testing::internal::CaptureStderr(); }
  void TearDown() override { EXPECT_EQ(::testing::internal::GetCapturedStderr(), ""); }
};

TEST_F(PdfText, Fixtures) {
  struct Case {
    const char* file;
    Opt out;
  };
  const Case cases[] = {
      {"files/text.pdf", "Quarterly report for the board\nRevenue grew by 12 percent in 2024."},
      {"files/scan.pdf", std::nullopt},  // no text layer
      // poppler rebuilds the cross-reference table of a damaged file.
      {"files/broken_xref.pdf", "Quarterly report for the board\nRevenue grew by 12 percent in 2024."},
      {"files/report.docx", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(pdf_text(read_fixture(c.file)), c.out) << c.file;
}

TEST_F(PdfText, DamagedFilesGiveNoTextAndNoNoise) {
  std::string pdf = read_fixture("files/text.pdf");
  EXPECT_FALSE(read_pdf_text("%PDF-1.4\nnothing else"));
  EXPECT_FALSE(read_pdf_text(""));
  for (size_t n : {10u, 100u, 300u}) EXPECT_EQ(pdf_text(pdf.substr(0, n)), std::nullopt) << n;
  std::string garbled = pdf;
  for (size_t i = 20; i < garbled.size(); i += 7) garbled[i] = static_cast<char>(garbled[i] ^ 0x5A);
  EXPECT_EQ(pdf_text(garbled), std::nullopt);
}

// poppler sizes its cross-reference table to the count a file declares before reading an entry.
TEST(PdfOversizedXref, ClaimsBeyondTheFileLength) {
  const std::string pdf = read_fixture("files/text.pdf");  // 679 bytes, six objects
  const auto with = [&](std::string_view from, std::string_view to) {
    std::string out = pdf;
    const size_t at = out.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) out.replace(at, from.size(), to);
    return out;
  };
  const std::string entries = "0000000000 65535 f \n";
  struct Case {
    std::string bytes;
    bool oversized;
  };
  const Case cases[] = {
      {pdf, false},
      {read_fixture("files/broken_xref.pdf"), false},
      {read_fixture("files/scan.pdf"), false},
      {with("xref\n0 6\n", "xref\n0 6002995\n"), true},
      {with("xref\n0 6\n", "xref\n+6002995 1\n"), true},
      {with("xref\n0 6\n", "xref\n600 79\n"), false},  // up to the file's length
      // A later subsection, reached past the first one's entries.
      {with("trailer", "7 1\n" + entries + "9000000 1\n" + entries + "trailer"), true},
      // ...but not past a token that breaks an entry, where poppler gives up on the table.
      {with("trailer", "x\n9000000 1\n" + entries + "trailer"), false},
      {with("/Size 6", "/Size 6002995"), true},
      {with("/Size 6", "/Size 6 /Sizes 6002995"), false},
      {with("/Size 6", "/Size 6 /Index [0 6 9000000 2]"), true},
      {with("/Size 6", "/Size 6 /Index [0 6 600 2]"), false},
      // Object numbers, which poppler sizes its table by when it rebuilds a damaged one.
      {with("1 0 obj", "0010000421 0 obj"), true},
      {with("1 0 obj", "678 0 obj"), false},
      {with("1 0 obj", "1 0 obj 9000000 0 endobj"), false},
      {with("1 0 obj", "9000000 obj"), false},  // no generation: not a header
  };
  for (const Case& c : cases) EXPECT_EQ(pdf_declares_oversized_xref(c.bytes), c.oversized) << c.bytes;
}

TEST_F(PdfText, OversizedXrefIsRefusedBeforePoppler) {
  // A fuzzed file declaring six million entries: 244 MB and seconds of poppler's time.
  const std::string fuzzed = read_fixture("../../fuzz/seeds/pdf/xref_count_beyond_file.pdf");
  const Result<std::string> text = read_pdf_text(fuzzed);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "pdf: cannot open document");
  EXPECT_EQ(pdf_text(fuzzed), std::nullopt);
  // A damaged file with an object numbered ten million: 6 s and 400 MB of poppler's table rebuild.
  const std::string rebuilt = read_fixture("../../fuzz/seeds/pdf/object_number_beyond_file.pdf");
  EXPECT_EQ(pdf_text(rebuilt), std::nullopt);
}

}  // namespace extract_test
}  // namespace vesk
