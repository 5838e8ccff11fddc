// File-type detection by magic bytes, with the program's own signature table.
//
// detect_mime looks at the leading (and for a few formats the trailing or inner) bytes of a buffer
// and returns the MIME type of the first format it recognises, or nothing. It never reads past the
// buffer and never fails.
//
// What it recognises, by family:
//   images     image/png, image/jpeg, image/gif, image/webp, image/tiff, image/bmp,
//              image/vnd.microsoft.icon, image/x-portable-bitmap, image/x-portable-graymap,
//              image/x-portable-pixmap, image/x-portable-arbitrarymap, image/vnd.ms-dds,
//              image/vnd.radiance, image/x-exr, image/x-farbfeld, image/qoi, image/x-tga (files
//              with the TGA 2.0 footer), image/vnd.adobe.photoshop, image/heif, image/avif,
//              image/jxl, image/x-xcf
//   documents  application/pdf; application/msword (a compound file holding a Word document);
//              application/vnd.ms-excel, application/vnd.ms-powerpoint, application/vnd.ms-outlook,
//              application/x-msi and application/x-ole-storage for other compound files; the three
//              Office Open XML types; application/epub+zip and the OpenDocument types
//   archives   application/zip, application/gzip, application/zstd, application/x-xz,
//              application/x-tar (also pre-POSIX archives, by their header checksum),
//              application/vnd.rar, application/x-bzip2,
//              application/x-7z-compressed, and a few more (lz4, lzip, cpio, Microsoft and
//              InstallShield cabinets, ar, rpm, ISO images)
//   programs, fonts, audio, video, databases: their usual MIME types; font/ttf only where a table
//              directory follows the version, video/ogg for an Ogg file with a video stream
//   text       text/html (the WHATWG sniffing patterns), text/xml; scripts by the program of their
//              "#!" line: text/x-script.python, text/x-perl, text/javascript (node), text/x-ruby,
//              text/x-lua, text/x-tcl, text/x-php, else text/x-shellscript
//
// A ZIP archive is told apart from the packages built on it by its entries: a leading stored
// "mimetype" member names EPUB and OpenDocument packages; otherwise the entry names of the central
// directory decide between the Office Open XML types and plain ZIP (see ooxml_mime).
#pragma once

#include <optional>
#include <string_view>

namespace vesk {

class ZipArchive;

inline constexpr std::string_view kMimeZip = "application/zip";
inline constexpr std::string_view kMimeDocx =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
inline constexpr std::string_view kMimeXlsx =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
inline constexpr std::string_view kMimePptx =
    "application/vnd.openxmlformats-officedocument.presentationml.presentation";

// The MIME type of the first format recognised in `bytes`, or nothing. The returned text is static.
std::optional<std::string_view> detect_mime(std::string_view bytes);

// The Office Open XML type of an opened ZIP archive, decided by its entry names: every entry is
// opened by index in archive order (entries that fail to open are skipped); an entry named exactly
// "word/document.xml" makes a word-processing document, else one named exactly "xl/workbook.xml" a
// spreadsheet, else one whose name begins with "ppt/presentation.xml" a presentation. Nothing when
// none of the three is present.
std::optional<std::string_view> ooxml_mime(const ZipArchive& zip);

}  // namespace vesk
