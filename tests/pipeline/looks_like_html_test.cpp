// The test that sends a text file down the HTML branch of the item road.
#include <gtest/gtest.h>

#include <string>

#include "pipeline/item_road.h"

namespace vesk {
namespace {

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

}  // namespace
}  // namespace vesk
