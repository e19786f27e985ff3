// The hard cases of the CSV output: field bytes as stored, the text a CSV
// reader must give back, and the field as written between its quotation
// marks. Shared by the export test and the read-backs by Python's csv module
// and by LibreOffice.
#pragma once

#include <string>
#include <vector>

namespace songconv::testing {

struct CsvCase {
  const char* name;
  const char* letters;  // the lists whose fields may hold these bytes
  std::string stored;   // the field's bytes in the database
  std::string text;     // the text in UTF-8, as a CSV reader reads it back
  std::string written;  // what stands between the field's quotation marks
  int replaced;         // characters replaced, each with its message
  // False for a text that a spreadsheet cannot hold as it is: a line break
  // in a cell becomes a line feed there, and a zero byte is dropped.
  bool inSpreadsheet = true;
};

// Lists whose plain ASCII text is stored as itself: GBK, the letter code
// (without ^ _ ` { | } ~, which are letters there) and 8-bit text.
inline constexpr const char* kAsciiLists = "CVE";
inline constexpr const char* kRawLists = "FJKS5";
inline constexpr const char* kAllLists = "CVEFJKS5";

inline const std::vector<CsvCase>& csvCases() {
  static const std::vector<CsvCase> cases = {
      {"Comma", kAsciiLists, "a,b", "a,b", "a,b", 0},
      {"QuoteInTheMiddle", kAsciiLists, "ab\"cd", "ab\"cd", "ab\"\"cd", 0},
      {"QuoteAtTheStart", kAsciiLists, "\"ab", "\"ab", "\"\"ab", 0},
      {"QuoteAtTheEnd", kAsciiLists, "ab\"", "ab\"", "ab\"\"", 0},
      // In the raw lists a lone quotation mark is an odd last byte.
      {"OnlyAQuote", kAllLists, "\"", "\"", "\"\"", 0},
      {"QuotedComma", kAsciiLists, "a\",\"b", "a\",\"b", "a\"\",\"\"b", 0},
      {"Empty", kAllLists, "", "", "", 0},
      {"SpacesAround", kAsciiLists, "  ab  ", "  ab  ", "  ab  ", 0},
      // 8-bit text keeps its line breaks and zero bytes inside the field.
      {"LineBreaksInEightBitText", "E", "a\r\nb\nc\rd", "a\r\nb\nc\rd", "a\r\nb\nc\rd", 0, false},
      {"ZeroByteInEightBitText", "E", std::string("a\0b", 3), std::string("a\0b", 3),
       std::string("a\0b", 3), 0, false},
      // Other lists turn line breaks into spaces and end a text at a zero byte.
      {"LineBreaksInText", "CV", "a\r\nb\"", "a  b\"", "a  b\"\"", 2},
      {"ZeroByteInText", "CV", std::string("a\0b", 3), "a", "a", 0},
      {"Windows1252High", "E",
       std::string("\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x8F"
                   "\x90\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9A\x9B\x9C\x9D\x9E\x9F"),
       "€\xC2\x81‚ƒ„…†‡ˆ‰Š‹Œ\xC2\x8DŽ\xC2\x8F\xC2\x90‘’“”•–—˜™š›œ\xC2\x9DžŸ",
       "€\xC2\x81‚ƒ„…†‡ˆ‰Š‹Œ\xC2\x8DŽ\xC2\x8F\xC2\x90‘’“”•–—˜™š›œ\xC2\x9DžŸ", 0},
      {"Latin1Range", "E",
       std::string("\xA0\xA1\xA2\xA3\xA4\xA5\xA6\xA7\xA8\xA9\xAA\xAB\xAC\xAD\xAE\xAF"
                   "\xB0\xB1\xB2\xB3\xB4\xB5\xB6\xB7\xB8\xB9\xBA\xBB\xBC\xBD\xBE\xBF"
                   "\xC0\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8\xC9\xCA\xCB\xCC\xCD\xCE\xCF"
                   "\xD0\xD1\xD2\xD3\xD4\xD5\xD6\xD7\xD8\xD9\xDA\xDB\xDC\xDD\xDE\xDF"
                   "\xE0\xE1\xE2\xE3\xE4\xE5\xE6\xE7\xE8\xE9\xEA\xEB\xEC\xED\xEE\xEF"
                   "\xF0\xF1\xF2\xF3\xF4\xF5\xF6\xF7\xF8\xF9\xFA\xFB\xFC\xFD\xFE\xFF"),
       "\xC2\xA0¡¢£¤¥¦§¨©ª«¬\xC2\xAD®¯°±²³´µ¶·¸¹º»¼½¾¿ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖ×ØÙÚÛÜÝÞß"
       "àáâãäåæçèéêëìíîïðñòóôõö÷øùúûüýþÿ",
       "\xC2\xA0¡¢£¤¥¦§¨©ª«¬\xC2\xAD®¯°±²³´µ¶·¸¹º»¼½¾¿ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖ×ØÙÚÛÜÝÞß"
       "àáâãäåæçèéêëìíîïðñòóôõö÷øùúûüýþÿ",
       0},
      {"QuoteInEightBitText", "E", "\x93\"\x94", "“\"”", "“\"\"”", 0},
      // GBK and the letter code through their tables; U+FFFD where they
      // cannot map.
      {"GbkText", "C", "\xB0\xA1,\"\xB0\x7F", "啊,\"\xEF\xBF\xBD", "啊,\"\"\xEF\xBF\xBD", 1},
      {"LetterCode", "V", "\xAC\"\x5F\xE2", "đ\"\xEF\xBF\xBDấ", "đ\"\"\xEF\xBF\xBDấ", 1},
      // Raw lists hold UTF-16LE units: a quotation mark or a comma can only be
      // an odd last byte, whose high byte is zero.
      {"RawText", kRawLists, "\x41\x30\x42\x30", "ぁあ", "ぁあ", 0},
      {"RawQuoteAtTheEnd", kRawLists, "\x41\x30\"", "ぁ\"", "ぁ\"\"", 0},
      {"RawCommaAtTheEnd", kRawLists, "\x41\x30,", "ぁ,", "ぁ,", 0},
      {"SurrogatePair", kRawLists, "\x3D\xD8\x01\xDE", "😁", "😁", 0},
      {"LoneHighSurrogate", kRawLists, "\x3D\xD8\x41\x30", "\xEF\xBF\xBDぁ", "\xEF\xBF\xBDぁ", 1},
      {"LoneLowSurrogate", kRawLists, "\x41\x30\x01\xDC", "ぁ\xEF\xBF\xBD", "ぁ\xEF\xBF\xBD", 1},
      {"HighSurrogateAtTheEnd", kRawLists, "\x41\x30\x3D\xD8", "ぁ\xEF\xBF\xBD", "ぁ\xEF\xBF\xBD",
       1},
      {"TwoHighSurrogatesThenLow", kRawLists, "\x3D\xD8\x3D\xD8\x01\xDE", "\xEF\xBF\xBD😁",
       "\xEF\xBF\xBD😁", 1},
  };
  return cases;
}

}  // namespace songconv::testing
