// The CSV output of every list read back by Python's csv module in its
// default dialect, as a user's script would read it, and by LibreOffice's
// headless CSV import where LibreOffice is installed: every cell must be the
// text the database holds, but for LibreOffice the few that no spreadsheet
// can hold as they are (line breaks other than a line feed, zero bytes).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli_support.h"
#include "csv_cases.h"
#include "songlist/language_table.h"
#include "songlist/record_layout.h"

namespace songconv {
namespace {

using testing::Cli;
using testing::csvCases;
using testing::readFile;
using testing::runProgram;
using testing::RunResult;
using testing::writeFile;

constexpr int kSkipped = 77;

// A cell expected, and whether a spreadsheet holds its text as it is.
struct Cell {
  std::string text;
  bool inSpreadsheet = true;
};

// One row per line, its cells separated by spaces, each cell the hex digits
// of its UTF-8 bytes, "-" for an empty one, after a "~" for a text that a
// spreadsheet cannot hold.
std::string expectedFile(const std::vector<std::vector<Cell>>& rows) {
  std::string text;
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      if (i > 0) text += ' ';
      if (!row[i].inSpreadsheet) text += '~';
      if (row[i].text.empty()) text += '-';
      for (unsigned char c : row[i].text) {
        static const char kDigits[] = "0123456789abcdef";
        text += kDigits[c >> 4];
        text += kDigits[c & 15];
      }
    }
    text += '\n';
  }
  return text;
}

class CsvReadBack : public Cli {
 protected:
  // Writes a database with every hard case of the list of letter and the
  // cells expected of it; returns the number of characters replaced.
  int prepare(char letter) {
    const LanguageEntry& entry = *findLanguage(letter);
    const bool six = entry.form == LineForm::kSixUtf16Columns;
    const size_t fields = recordLayout(entry.form).fields;
    std::vector<const testing::CsvCase*> cases;
    for (const testing::CsvCase& c : csvCases()) {
      if (std::string(c.letters).find(letter) != std::string::npos) cases.push_back(&c);
    }
    std::string list;
    std::vector<std::vector<Cell>> rows;
    int replaced = 0;
    // Each case once in each field position: the songs are the cases rotated.
    for (size_t song = 0; song < cases.size(); ++song) {
      std::vector<std::string> stored;
      std::vector<Cell> cells;
      for (size_t field = 0; field < fields; ++field) {
        const testing::CsvCase& c = *cases[(song + field) % cases.size()];
        stored.push_back(c.stored);
        if (six && field == 2) cells.emplace_back();
        cells.push_back(Cell{c.text, c.inSpreadsheet});
        replaced += c.replaced;
      }
      list += encodeRecord(entry, stored, '\x7E');
      rows.push_back(cells);
    }
    writeFile(path("db"), std::string(entry.startOffset, '\0') + list + encodeListEnd());
    writeFile(path("expected"), expectedFile(rows));
    return replaced;
  }

  RunResult exportCsv(char letter, bool bom) {
    std::vector<std::string> args{"--csv"};
    if (bom) args.push_back("--bom");
    args.insert(args.end(), {path("db"), path("out.csv"), std::string(1, letter)});
    return run(args);
  }

  std::vector<std::string> readBack(bool bom, bool libreoffice) {
    std::vector<std::string> args{SONGCONV_PYTHON3, SONGCONV_READ_BACK};
    if (bom) args.push_back("--bom");
    if (libreoffice) args.push_back("--libreoffice");
    args.insert(args.end(), {path("out.csv"), path("expected")});
    return args;
  }
};

TEST_F(CsvReadBack, EveryListByPythonCsv) {
  if (std::string(SONGCONV_PYTHON3).empty()) GTEST_SKIP() << "python3 is not installed";
  for (const LanguageEntry& entry : kLanguageTable) {
    for (bool bom : {false, true}) {
      SCOPED_TRACE(std::string(1, entry.letter) + (bom ? " with --bom" : ""));
      int replaced = prepare(entry.letter);
      RunResult r = exportCsv(entry.letter, bom);
      EXPECT_EQ(r.status, 0) << r.err;
      std::string marker = " Character replaced\n";
      size_t messages = 0;
      for (size_t at = r.err.find(marker); at != std::string::npos;
           at = r.err.find(marker, at + 1)) {
        ++messages;
      }
      EXPECT_EQ(messages, static_cast<size_t>(replaced));
      std::string said;
      EXPECT_EQ(runProgram(readBack(bom, false), said), 0) << said;
    }
  }
}

TEST_F(CsvReadBack, EveryListByLibreOffice) {
  if (std::string(SONGCONV_PYTHON3).empty()) GTEST_SKIP() << "python3 is not installed";
  for (const LanguageEntry& entry : kLanguageTable) {
    SCOPED_TRACE(entry.letter);
    prepare(entry.letter);
    EXPECT_EQ(exportCsv(entry.letter, true).status, 0);
    std::string said;
    int status = runProgram(readBack(true, true), said);
    if (status == kSkipped) GTEST_SKIP() << said;
    EXPECT_EQ(status, 0) << said;
  }
}

}  // namespace
}  // namespace songconv
