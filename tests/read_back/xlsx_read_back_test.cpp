// The workbook form of every list read back by openpyxl and by LibreOffice
// (tests/read_back/read_back_xlsx.py), against the CSV form of the same databases:
// the hard cases of the CSV form, texts that spreadsheets would type as
// numbers, dates, formulas or escapes, characters XML cannot hold, fields
// of 255 bytes, and random databases, cut-short ones included.
#include <gtest/gtest.h>
#include <utime.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli_support.h"
#include "csv_cases.h"
#include "dbmaker.h"
#include "songlist/language_table.h"
#include "songlist/record_layout.h"

namespace songconv {
namespace {

using testing::Cli;
using testing::runProgram;
using testing::writeFile;

constexpr int kSkipped = 77;

// The UTF-16LE bytes of UTF-8 text (below U+10000), as a raw list stores it.
std::string rawText(const std::string& text) {
  std::string bytes;
  for (size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : 3;
    unsigned point = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (size_t k = 1; k < length; ++k) point = point << 6 | (text[i + k] & 0x3F);
    bytes += static_cast<char>(point & 0xFF);
    bytes += static_cast<char>(point >> 8);
    i += length;
  }
  return bytes;
}

struct StoredCase {
  const char* letters;
  std::string stored;
};

// Texts a spreadsheet would not keep as they are, stored as each list
// stores them: as ASCII in C, V and E (V has no _ ^ ` { | } ~), as UTF-16
// in the raw lists.
std::vector<StoredCase> workbookCases() {
  const std::vector<std::string> typed = {"00123",
                                          "007.50",
                                          "1E5",
                                          "3/4",
                                          "2024-01-02",
                                          "=1+1",
                                          "=HYPERLINK(\"http://x\",\"y\")",
                                          "TRUE",
                                          "12345678901234567890",
                                          "1,234",
                                          "(1)",
                                          "+1",
                                          "-0",
                                          "1 1/2",
                                          "<a&b>",
                                          "'quoted"};
  const std::vector<std::string> escapes = {"_x0041_", "a_x005F_b", "_x00e9_", "__x0041__",
                                            "_X0041_", "_x12",      "_x0041",  "x0041_"};
  std::vector<StoredCase> cases;
  for (const std::string& text : typed) {
    cases.push_back({"CVE", text});
    cases.push_back({testing::kRawLists, rawText(text)});
  }
  for (const std::string& text : escapes) {
    cases.push_back({"CE", text});
    cases.push_back({testing::kRawLists, rawText(text)});
  }
  // Controls that XML cannot hold and a tab, which it can.
  cases.push_back({"E", std::string("\x01\x08\x0B\x0C\x1B\x1F\x7F", 7)});
  cases.push_back({"E", std::string("\0a\tb\0", 5)});
  cases.push_back({testing::kRawLists, std::string("\x41\x30\x01", 3)});
  cases.push_back({testing::kRawLists, std::string("\x41\x30\x1F", 3)});
  cases.push_back({testing::kRawLists, std::string("\x09\x00\x41\x30", 4)});
  // U+FFFE and U+FFFF, which XML cannot hold either.
  cases.push_back({testing::kRawLists, "\xFE\xFF"});
  cases.push_back({testing::kRawLists, "\x41\x30\xFF\xFF\xFE\xFF"});
  // Fields of 255 bytes.
  cases.push_back({"E", std::string(255, '\xE9')});
  cases.push_back({"CV", std::string(255, '7')});
  std::string gbk;
  for (int i = 0; i < 127; ++i) gbk += "\xB0\xA1";
  cases.push_back({"C", gbk + "x"});
  cases.push_back({testing::kRawLists, std::string(254, '\x30') + "\x41"});
  return cases;
}

// The bytes before the list of entry: a foreign tag where the lists that
// start at byte 0 read theirs, so that they are empty (zero bytes would be a
// long K list of empty songs).
std::string before(const LanguageEntry& entry) {
  std::string bytes(entry.startOffset, '\0');
  if (bytes.size() > kTagPosition) bytes[kTagPosition] = static_cast<char>(kForeignTag);
  return bytes;
}

class XlsxReadBack : public Cli {
 protected:
  // A database of the hard cases of the list of letter, each case once in
  // each field position; cut short inside one more song when cut is set.
  std::string hardCases(char letter, bool cut) {
    const LanguageEntry& entry = *findLanguage(letter);
    std::vector<std::string> stored;
    for (const testing::CsvCase& c : testing::csvCases()) {
      if (std::string(c.letters).find(letter) != std::string::npos) stored.push_back(c.stored);
    }
    for (const StoredCase& c : workbookCases()) {
      if (std::string(c.letters).find(letter) != std::string::npos) stored.push_back(c.stored);
    }
    const size_t fields = recordLayout(entry.form).fields;
    std::string list;
    for (size_t song = 0; song < stored.size(); ++song) {
      std::vector<std::string> record;
      for (size_t field = 0; field < fields; ++field) {
        record.push_back(stored[(song + field) % stored.size()]);
      }
      list += encodeRecord(entry, record, '\x7E');
    }
    if (cut) {
      std::string last = encodeRecord(entry, {"cut", "short"}, '\x7E');
      list += last.substr(0, last.size() - 2);
    } else {
      list += encodeListEnd();
    }
    std::string name = path(std::string(cut ? "cut-" : "hard-") + letter + ".db");
    writeFile(name, before(entry) + list);
    return name;
  }

  std::vector<std::string> hardDatabases() {
    std::vector<std::string> dbs;
    for (const LanguageEntry& entry : kLanguageTable) {
      dbs.push_back(hardCases(entry.letter, false));
      dbs.push_back(hardCases(entry.letter, true));
    }
    return dbs;
  }

  void longListOnTwoSheets(const std::string& readers);

  // The databases' workbooks read back by openpyxl and by the readers
  // (comma-separated), with --header names when names is set.
  int readBack(const std::vector<std::string>& dbs, const std::string& readers, std::string& said,
               const char* names = nullptr) {
    std::vector<std::string> args{SONGCONV_PYTHON3, SONGCONV_READ_BACK};
    if (!readers.empty()) args.insert(args.end(), {"--readers", readers});
    if (names != nullptr) args.insert(args.end(), {"--column-names", names});
    args.push_back(SONGCONV_BINARY);
    args.insert(args.end(), dbs.begin(), dbs.end());
    return runProgram(args, said);
  }
};

TEST_F(XlsxReadBack, HardCasesOfEveryListByOpenpyxl) {
  if (std::string(SONGCONV_PYTHON3).empty()) GTEST_SKIP() << "python3 is not installed";
  std::string said;
  int status = readBack(hardDatabases(), "", said);
  if (status == kSkipped) GTEST_SKIP() << said;
  EXPECT_EQ(status, 0) << said;
}

TEST_F(XlsxReadBack, RandomDatabasesOfEveryListByOpenpyxl) {
  if (std::string(SONGCONV_PYTHON3).empty()) GTEST_SKIP() << "python3 is not installed";
  std::vector<std::string> dbs;
  for (const LanguageEntry& entry : kLanguageTable) {
    for (int n = 0; n < 3; ++n) {
      testing::Random random(static_cast<uint64_t>(n) * 977 + entry.letter);
      std::string name = path(std::string("random-") + entry.letter + std::to_string(n) + ".db");
      std::string db = testing::randomDatabase(random, entry, 20 + random.below(60));
      if (entry.startOffset > kTagPosition) db[kTagPosition] = static_cast<char>(kForeignTag);
      writeFile(name, db);
      dbs.push_back(name);
    }
  }
  std::string said;
  int status = readBack(dbs, "", said);
  if (status == kSkipped) GTEST_SKIP() << said;
  EXPECT_EQ(status, 0) << said;
}

// What Excel users expect of every workbook: no "number stored as text"
// mark over the list, print setup (one page wide, A4, the sheet's name and
// the page number), and with a header row the top row frozen, filter
// buttons and the header on every printed page; the title names the
// database and the list, the creation time is the database's.
TEST_F(XlsxReadBack, LayoutAndProperties) {
  if (std::string(SONGCONV_PYTHON3).empty()) GTEST_SKIP() << "python3 is not installed";
  const LanguageEntry& entry = *findLanguage('C');
  std::string list;
  for (int i = 0; i < 200; ++i) list += encodeRecord(entry, {"song", std::to_string(i)}, '\x7E');
  writeFile(path("songs.db"), before(entry) + list + encodeListEnd());
  // 2021-05-06 07:08:09 UTC.
  struct utimbuf times {
    1620284889, 1620284889
  };
  ASSERT_EQ(utime(path("songs.db").c_str(), &times), 0);
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const std::vector<std::string> always = {
      "<pageSetUpPr fitToPage=\"1\"/>",
      "fitToWidth=\"1\" fitToHeight=\"0\"",
      "<oddHeader>&amp;C&amp;A</oddHeader>",
      "<oddFooter>&amp;C&amp;P / &amp;N</oddFooter>",
      "<dc:title>songs.db (C)</dc:title>",
      "<dcterms:created xsi:type=\"dcterms:W3CDTF\">2021-05-06T07:08:09Z</dcterms:created>"};
  const Case cases[] = {
      {{"--header", "Title,Artist,Number,Key,Note"},
       {"<ignoredError sqref=\"A1:F201\" numberStoredAsText=\"1\"/>",
        "<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>",
        "<autoFilter ref=\"A1:F201\"/>",
        "<definedName name=\"_xlnm.Print_Titles\" localSheetId=\"0\">'C'!$1:$1</definedName>",
        "<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"0\" "
        "hidden=\"1\">'C'!$A$1:$F$201</definedName>",
        "<row r=\"1\"><c r=\"A1\" s=\"1\" t=\"inlineStr\"><is><t>Title</t></is></c>",
        "<c r=\"A201\" t=\"inlineStr\"><is><t>song</t></is></c>",
        "</sheetPr><dimension ref=\"A1:F201\"/><sheetViews>", "paperSize=\"9\""},
       {}},
      {{},
       {"<ignoredError sqref=\"A1:F200\" numberStoredAsText=\"1\"/>",
        "<dimension ref=\"A1:F200\"/>", "<c r=\"B200\" t=\"inlineStr\"><is><t>199</t></is></c>",
        "paperSize=\"9\""},
       {"<pane", "<autoFilter", "Print_Titles", "s=\"1\""}},
      {{"--letter"}, {"paperSize=\"1\""}, {"paperSize=\"9\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "no header" : "header");
    std::vector<std::string> args{SONGCONV_BINARY, "--xlsx"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    for (const char* a : {"songs.db", "songs.xlsx", "C"}) args.push_back(path(a).string());
    args.back() = "C";
    std::string said;
    ASSERT_EQ(runProgram(args, said), 0) << said;
    ASSERT_EQ(runProgram({SONGCONV_PYTHON3, SONGCONV_READ_BACK, "--parts", path("songs.xlsx"),
                          "xl/worksheets/sheet1.xml", "xl/workbook.xml", "docProps/core.xml"},
                         said),
              0)
        << said;
    std::vector<std::string> present = always;
    present.insert(present.end(), c.present.begin(), c.present.end());
    for (const std::string& text : present) EXPECT_NE(said.find(text), std::string::npos) << text;
    for (const std::string& text : c.absent) EXPECT_EQ(said.find(text), std::string::npos) << text;
  }
}

// --header's names as the header row: a name with every control character
// (which are left out), one of 100,000 characters (held to 255), and an
// empty one; one cell per column of the list, the empty column among them.
TEST_F(XlsxReadBack, HeaderNamesOfAnyKind) {
  if (std::string(SONGCONV_PYTHON3).empty()) GTEST_SKIP() << "python3 is not installed";
  const LanguageEntry& entry = *findLanguage('C');
  writeFile(path("songs.db"),
            before(entry) + encodeRecord(entry, {"a", "b"}, '\x7E') + encodeListEnd());
  std::string controls;
  for (int c = 1; c < 0x20; ++c) controls += static_cast<char>(c);
  controls += "\x7F\xC2\x80\xC2\x9F";
  std::string longName;
  // 100,000 characters in the 128 KiB an argument can hold.
  for (int i = 0; i < 10000; ++i) longName += "长";
  longName += std::string(90000, 'x');
  std::string longest;
  for (int i = 0; i < 255; ++i) longest += "长";
  const std::string names = "\"a" + controls + "b\"," + longName + ",,\"q\"\"uote\"";
  std::string said;
  ASSERT_EQ(runProgram({SONGCONV_BINARY, "--xlsx", "--header", names, path("songs.db"),
                        path("songs.xlsx"), "C"},
                       said),
            0)
      << said;
  int status =
      runProgram({SONGCONV_PYTHON3, SONGCONV_READ_BACK, "--sheets", path("songs.xlsx")}, said);
  if (status == kSkipped) GTEST_SKIP() << said;
  EXPECT_EQ(status, 0) << said;
  EXPECT_NE(said.find("first ab|" + longest + "|||q\"uote|\n"), std::string::npos) << said;
  EXPECT_NE(said.find("sheet C rows=2 columns=6\n"), std::string::npos) << said;
}

// 1,100,000 songs, more than a sheet's 1,048,576 rows: two sheets, C and
// C (2), the header on each, holding every song in order (as --csv writes
// them), read back by openpyxl, and by readers too (comma-separated) when
// readers is set.
void XlsxReadBack::longListOnTwoSheets(const std::string& readers) {
  if (std::string(SONGCONV_PYTHON3).empty()) GTEST_SKIP() << "python3 is not installed";
  const LanguageEntry& entry = *findLanguage('C');
  std::string list = before(entry);
  for (int i = 0; i < 1100000; ++i) {
    list += encodeRecord(entry, {std::to_string(i), "ab"}, '\x7E');
  }
  writeFile(path("long.db"), list + encodeListEnd());
  std::string said;
  ASSERT_EQ(runProgram({SONGCONV_BINARY, "--csv", "--header", "T,A", path("long.db"),
                        path("long.csv"), "C"},
                       said),
            0)
      << said;
  ASSERT_EQ(runProgram({SONGCONV_BINARY, "--xlsx", "--header", "T,A", path("long.db"),
                        path("long.xlsx"), "C"},
                       said),
            0)
      << said;
  EXPECT_EQ(said, "0 songs (C), read from 0x08baff\nTotal= 1100000\n");
  std::vector<std::string> args{SONGCONV_PYTHON3, SONGCONV_READ_BACK, "--sheets", "--header"};
  if (!readers.empty()) args.insert(args.end(), {"--readers", readers});
  args.insert(args.end(), {path("long.xlsx"), path("long.csv")});
  int status = runProgram(args, said);
  if (status == kSkipped) GTEST_SKIP() << said;
  EXPECT_EQ(status, 0) << said;
  EXPECT_NE(said.find("first T|A||||\nsheet C rows=1048576 columns=6\nfirst T|A||||\nsheet C (2) "
                      "rows=51426 columns=6\n"),
            std::string::npos)
      << said;
  // The header and every song, by each reader.
  if (!readers.empty()) {
    EXPECT_NE(said.find(readers + ": 1100001 rows\n"), std::string::npos) << said;
  }
}

TEST_F(XlsxReadBack, LongListOnTwoSheetsByOpenpyxlSlowly) {
  longListOnTwoSheets("");
}

// A list of 200 songs with a header row, printed by LibreOffice to PDF: a
// few pages (not ten), each with every column's heading and the sheet's
// name and page number.
TEST_F(XlsxReadBack, TwoHundredSongsPrintedByLibreOffice) {
  const LanguageEntry& entry = *findLanguage('C');
  std::string list;
  for (int i = 0; i < 200; ++i) {
    list += encodeRecord(entry,
                         {"song title number " + std::to_string(i), "some artist", "123",
                          std::to_string(i * 7), "notes"},
                         '\x7E');
  }
  writeFile(path("songs.db"), before(entry) + list + encodeListEnd());
  std::string said;
  ASSERT_EQ(runProgram({SONGCONV_BINARY, "--xlsx", "--header", "Title,Artist,Number,Key,Note",
                        path("songs.db"), path("songs.xlsx"), "C"},
                       said),
            0)
      << said;
  const std::string script =
      "command -v soffice >/dev/null && command -v pdftotext >/dev/null || exit 77; cd \"$0\" && "
      "soffice -env:UserInstallation=file://$0/profile --headless --convert-to pdf songs.xlsx "
      ">/dev/null 2>&1 && pdfinfo songs.pdf | grep '^Pages:' && pdftotext -layout songs.pdf -";
  int status = runProgram({"/bin/sh", "-c", script, path("").string()}, said);
  if (status == kSkipped) GTEST_SKIP() << "LibreOffice or pdftotext is not installed";
  ASSERT_EQ(status, 0) << said;
  int pages = std::stoi(said.substr(said.find("Pages:") + 6));
  EXPECT_GE(pages, 2);
  EXPECT_LE(pages, 5);
  // Each page: the sheet's name, the headings, the page's number.
  std::vector<std::string> sheets;
  for (size_t from = said.find('\n'); from != std::string::npos;) {
    size_t next = said.find('\f', from + 1);
    sheets.push_back(said.substr(from, next == std::string::npos ? next : next - from));
    from = next;
  }
  sheets.erase(std::remove_if(sheets.begin(), sheets.end(),
                              [](const std::string& page) {
                                return page.find_first_not_of(" \n\f") == std::string::npos;
                              }),
               sheets.end());
  ASSERT_EQ(static_cast<int>(sheets.size()), pages) << said;
  for (int page = 0; page < pages; ++page) {
    const std::string& text = sheets[page];
    for (const char* heading : {"Title", "Artist", "Number", "Key", "Note"}) {
      EXPECT_NE(text.find(heading), std::string::npos) << "page " << page + 1 << ": " << heading;
    }
    std::string packed = text;
    packed.erase(std::remove(packed.begin(), packed.end(), ' '), packed.end());
    EXPECT_NE(packed.find(std::to_string(page + 1) + "/" + std::to_string(pages)),
              std::string::npos)
        << "page " << page + 1 << ":\n"
        << text;
  }
  EXPECT_NE(said.find("song title number 199"), std::string::npos);
}

// The commands a script runs on a workbook print its one song's row, as a
// CSV line: the readers that find each cell by its reference.
TEST_F(XlsxReadBack, OneSongPrintedByCommandLineReaders) {
  const LanguageEntry& entry = *findLanguage('C');
  writeFile(path("one.db"), before(entry) +
                                encodeRecord(entry, {"Title", "Artist", "", "Key"}, '\x7E') +
                                encodeListEnd());
  std::string said;
  ASSERT_EQ(runProgram({SONGCONV_BINARY, "--xlsx", path("one.db"), path("one.xlsx"), "C"}, said), 0)
      << said;
  // Gnumeric leaves out the empty cells at a row's end.
  struct Command {
    const char* program;
    std::vector<std::string> args;
    std::string row;
  };
  const Command commands[] = {
      {"xlsx2csv", {"/bin/sh", "-c", "xlsx2csv \"$0\"", path("one.xlsx")}, "Title,Artist,,,Key,\n"},
      {"ssconvert",
       {"/bin/sh", "-c", "ssconvert -T Gnumeric_stf:stf_csv \"$0\" fd://1 2>/dev/null",
        path("one.xlsx")},
       "Title,Artist,,,Key\n"},
  };
  for (const Command& command : commands) {
    SCOPED_TRACE(command.program);
    ASSERT_EQ(runProgram({"/bin/sh", "-c", std::string("command -v ") + command.program}, said), 0)
        << command.program << " is not installed";
    ASSERT_EQ(runProgram(command.args, said), 0) << said;
    EXPECT_EQ(said, command.row);
  }
}

// Every reader a Debian machine has, over the hard cases of every list, with
// and without a header row: each sheet of the workbook of every list cell
// for cell the list's CSV form, but for the reader's documented limits.
struct Reader {
  const char* name;  // as read_back_xlsx.py --readers takes it
  const char* test;  // the test's name
};

class XlsxReaders : public XlsxReadBack, public ::testing::WithParamInterface<Reader> {};

TEST_P(XlsxReaders, HardCasesOfEveryList) {
  if (std::string(SONGCONV_PYTHON3).empty()) GTEST_SKIP() << "python3 is not installed";
  const std::vector<std::string> dbs = hardDatabases();
  // Names that every list takes (E has three fields).
  for (const char* names :
       {static_cast<const char*>(nullptr), "Title,Artist,Number", " Ti\ttle ,,x"}) {
    SCOPED_TRACE(names == nullptr ? "no header" : names);
    std::string said;
    int status = readBack(dbs, GetParam().name, said, names);
    if (status == kSkipped) GTEST_SKIP() << said;
    EXPECT_EQ(status, 0) << said;
  }
}

// The two sheets of a long list, one after the other, by each reader.
TEST_P(XlsxReaders, LongListOnTwoSheetsSlowly) {
  longListOnTwoSheets(GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    By, XlsxReaders,
    ::testing::Values(Reader{"pandas", "pandas"}, Reader{"gnumeric", "Gnumeric"},
                      Reader{"xlsx2csv", "xlsx2csv"}, Reader{"readxl", "readxl"},
                      Reader{"openxlsx", "openxlsx"}, Reader{"libreoffice", "LibreOffice"}),
    [](const ::testing::TestParamInfo<Reader>& info) { return std::string(info.param.test); });

}  // namespace
}  // namespace songconv
