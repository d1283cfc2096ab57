// Text to fax: TagTxtCvtFax turns a plain text file into a one-page Group 3
// fax image that SendFax can send, drawn with the bitmap fonts of DrawMem and
// coded by TagCvtFax, both read from one code and font directory.
//
// The text is single-byte/GBK (Big5 lines are converted), or UTF-16 little-
// endian with its byte-order mark (converted to GBK into "<text file>.tmp",
// which is read instead and stays beside it). UTF-8 with a byte-order mark,
// and text with a byte 0x80-0x9F among its first 80 bytes, are refused.
//
// Each text line (at most 215 bytes; a longer one continues as the next) is
// indented by five blanks, its tabs become four blanks, and it gives 16 drawn
// scan lines and one blank one. A fax file whose name holds ".TIF" (any case)
// is a TIFF file (one image directory, T.4 one-dimensional coding, the data
// from offset 238); any other is a raw fax file with a 2048-byte header
// ("BIT  FAX"). The coded data opens with an EOL and ends with the RTC.
#pragma once

#include <string_view>

namespace hv {

// Txt2FaxFile results besides 0.
inline constexpr int kFaxNoCodeTable = -1;  // "huffman.cod" missing or refused
inline constexpr int kFaxNoFonts = -2;      // "asc16" or "hzk16" missing, or the fonts too large
inline constexpr int kFaxBadFile = -3;      // text not readable or refused; fax file not created or not written

// How the start of a text file (its first 80 bytes, or fewer) is read.
enum class FaxTextKind { kSingleByte, kUtf16, kUtf8, kUnsupported };
FaxTextKind ClassifyFaxText(std::string_view head);

// Converts the text file into the fax file with the code table and fonts of
// the directory; 0 or one of the results above. A fax file that could not be
// written whole is removed.
int Txt2FaxFile(std::string_view textFile, std::string_view faxFile, std::string_view directory);

// Whether the file is a raw fax file ("BIT  FAX" header).
bool IsRawFaxFile(std::string_view path);
// Writes the page of a raw fax file as a TIFF file (the same coded data
// behind the TIFF header; its scan lines are counted by their EOLs), for
// senders that take TIFF only. False when the raw file cannot be read or
// holds no page, or the TIFF file cannot be written.
bool RawFaxToTiff(std::string_view rawFile, std::string_view tiffFile);

}  // namespace hv
