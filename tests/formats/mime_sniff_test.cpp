/*
 * Checks that a content type is recognised from the leading bytes of some data, and that nullopt
 * comes back when nothing fits. Two table tests, one for HTML openings and one for binary
 * signatures, go through a small helper that views text as bytes.
 */
#include "formats/mime_sniff.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace formats {
namespace {

std::optional<std::string_view> sniff(std::string_view text) {
    // Passes the length along, so zero bytes inside the text are part of the input.
    return sniff_mime({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

TEST(MimeSniff, HtmlOpenings) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view bytes;
        bool html;
    };
    // Tag names match in either case, after optional white space. "<abbr>" fails although it
    // starts with "<a", because the next byte is "b"; "<!-->" passes as "<!--" followed by ">".
    const Case cases[] = {
        {"<!DOCTYPE html>\n<html lang=\"en\">", true},
        {"<!doctype HTML>", true},
        {" \t\r\n\f<html>", true},
        {"<HEAD>", true},
        {"<script src=x>", true},
        {"<iframe ", true},
        {"<h1>Title</h1>", true},
        {"<div>", true},
        {"<font ", true},
        {"<table>", true},
        {"<a href=x>", true},
        {"<style>", true},
        {"<title>", true},
        {"<b>", true},
        {"<body>", true},
        {"<br>", true},
        {"<p>", true},
        {"<!-- note -->", true},
        {"<!-->", true},
        // The opening must be followed by ">" or a space.
        {"<html", false},
        {"<htmlx>", false},
        {"<html\t>", false},
        {"<abbr>", false},
        {"<h2>", false},
        {"<?xml version=\"1.0\"?>", false},
        {"<svg xmlns=\"http://www.w3.org/2000/svg\">", false},
        {"\v<html>", false},  // vertical tab is not leading white space here
        {"x<html>", false},
        {"", false},
        {"   ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bytes));
        if (c.html)
            EXPECT_EQ(sniff(c.bytes), "text/html");
        else
            EXPECT_EQ(sniff(c.bytes), std::nullopt);
    }
}

TEST(MimeSniff, BinarySignatures) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view bytes;
        std::optional<std::string_view> mime;
    };
    // The sv suffix keeps zero bytes; without it the icon row would be an empty view. The two RIFF
    // rows differ only after the size field, so the container's name alone must not decide.
    const Case cases[] = {
        {"\x89PNG\r\n\x1A\n\0\0\0\rIHDR"sv, "image/png"},
        {"\x89PNG\r\n"sv, std::nullopt},  // cut short
        {"\xFF\xD8\xFF\xE0"sv, "image/jpeg"},
        {"GIF89a\1\0"sv, "image/gif"},
        {"RIFF\x24\0\0\0WEBPVP8 "sv, "image/webp"},
        {"RIFF\x24\0\0\0WAVEfmt "sv, std::nullopt},
        {"\0\0\1\0\1\0"sv, "image/vnd.microsoft.icon"},
        {"%PDF-1.7"sv, "application/pdf"},
        {"\x1F\x8B\x08\0"sv, "application/gzip"},
        {"\0asm\1\0\0\0"sv, "application/wasm"},
        {"wOF2\0\1\0\0"sv, "font/woff2"},
        {"plain text"sv, std::nullopt},
    };
    for (const auto& c : cases) {
        // Prints unprintable bytes as escapes, so that a failing row can be read.
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(sniff(c.bytes), c.mime);
    }
}

}  // namespace
}  // namespace formats
