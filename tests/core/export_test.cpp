#include "songlist/export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbmaker.h"
#include "export_support.h"
#include "songlist/language_table.h"
#include "songlist/record_layout.h"
#include "test_support.h"

namespace songconv {
namespace {

using testing::databaseAt;
using testing::Exported;
using testing::exportWith;
using testing::fiveFieldLine;
using testing::fiveFieldRecord;
using testing::kBom;
using testing::threeFieldRecord;

// Exports the list of letter from an in-memory database.
Exported exportFrom(const std::string& db, char letter) {
  const LanguageEntry* entry = findLanguage(letter);
  EXPECT_NE(entry, nullptr);
  return exportWith(db, *entry, 0, kWriteBlock);
}

TEST(Export, FiveFieldRecordsGiveSixColumns) {
  std::string list = fiveFieldRecord(20, {"AB", "", "C", "D", "EF"}) +
                     fiveFieldRecord(20, {"x", "y", "z", "w", "v"}) + testing::listEnd();
  Exported r = exportFrom(list, 'F');
  EXPECT_EQ(r.result.end, ExportEnd::kComplete);
  EXPECT_EQ(r.result.songs, 2);
  EXPECT_EQ(r.output, kBom + fiveFieldLine({u"\u4241", u"", u"C", u"D", u"\u4645"}) +
                          fiveFieldLine({u"x", u"y", u"z", u"w", u"v"}));
  EXPECT_TRUE(r.replaced.empty());
}

TEST(Export, EachListStartsAtItsOffsetAndUsesItsConversion) {
  struct Case {
    char letter;
    std::string fieldBytes;
    std::u16string converted;
  };
  const Case cases[] = {
      {'C',
       "\xB0\xA1"
       "a",
       u"\u554Aa"},
      {'V',
       "\xAC"
       "a",
       u"\u0111a"},
      {'J', "ab", u"\u6261"},
      {'K', "abc", u"\u6261c"},
      {'S', "a", u"a"},
      {'5', "\xFF\xFE", u"\uFEFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letter);
    const LanguageEntry& entry = *findLanguage(c.letter);
    std::string record = fiveFieldRecord(entry.tag, {c.fieldBytes, "", "", "", c.fieldBytes});
    // The list's tag repeated just before the offset must not be read.
    std::string before = entry.startOffset >= 2 ? std::string(1, '\0') + char(entry.tag) : "";
    std::string db =
        databaseAt(entry.startOffset - before.size(), before + record + testing::listEnd());
    Exported r = exportFrom(db, c.letter);
    EXPECT_EQ(r.result.end, ExportEnd::kComplete);
    EXPECT_EQ(r.result.songs, 1);
    EXPECT_EQ(r.output, kBom + fiveFieldLine({c.converted, u"", u"", u"", c.converted}));
  }
}

TEST(Export, ThreeFieldFormCopiesBytesUnchanged) {
  std::string a("a\"b\n\0c", 6);
  std::string list = threeFieldRecord(a, "B\r", "") + threeFieldRecord("x", "y", "z");
  Exported r = exportFrom(databaseAt(0x0F5E8C, list), 'E');
  EXPECT_EQ(r.result.end, ExportEnd::kComplete);
  EXPECT_EQ(r.result.songs, 2);
  EXPECT_EQ(r.output, "\"" + a + "\",\"B\r\",\"\"\n\"x\",\"y\",\"z\"\n");
  EXPECT_TRUE(r.replaced.empty());
}

TEST(Export, ListEnds) {
  struct Case {
    const char* name;
    std::string db;
    char letter;
    std::string output;
  };
  std::string rec = fiveFieldRecord(4, {"a", "", "", "", ""});
  std::string line = fiveFieldLine({u"a", u"", u"", u"", u""});
  const Case cases[] = {
      {"first tag differs", fiveFieldRecord(5, {"a", "", "", "", ""}), 'J', kBom},
      {"first tag differs, E", databaseAt(0x0F5E8C, testing::listEnd(11)), 'E', ""},
      {"empty database", "", 'J', kBom},
      {"offset past the end", std::string(10, '\x02'), 'C', kBom},
      {"offset past the end, E", "", 'E', ""},
      {"end where the ignored byte would be", rec, 'J', kBom + line},
      {"end where the tag would be", rec + std::string(1, '\0'), 'J', kBom + line},
      {"other tag after the run", rec + rec + testing::listEnd(5) + rec, 'J', kBom + line + line},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exported r = exportFrom(c.db, c.letter);
    EXPECT_EQ(r.result.end, ExportEnd::kComplete);
    EXPECT_EQ(r.output, c.output);
  }
}

TEST(Export, KListRunsWhileTagsAreZero) {
  std::string rec = fiveFieldRecord(0, {"k", "", "", "", ""});
  Exported r = exportFrom(rec + rec + rec + testing::listEnd(1), 'K');
  EXPECT_EQ(r.result.songs, 3);
  EXPECT_EQ(r.result.end, ExportEnd::kComplete);
}

TEST(Export, RecordCutShortIsNeitherWrittenNorCounted) {
  std::string first = fiveFieldRecord(4, {"ab", "c", "", "d", "e"});
  // The cut record has line breaks: they are not reported, as it is not written.
  std::string second = fiveFieldRecord(4, {"x\ny", "z", "", "w", "v\r"});
  std::string line = fiveFieldLine({u"\u6261", u"c", u"", u"d", u"e"});
  // Every cut inside the second record, from just after its tag to its last byte.
  for (size_t cut = 2; cut < second.size(); ++cut) {
    SCOPED_TRACE(cut);
    Exported r = exportFrom(first + second.substr(0, cut), 'J');
    EXPECT_EQ(r.result.end, ExportEnd::kCutShort);
    EXPECT_EQ(r.result.songs, 1);
    EXPECT_EQ(r.result.cutOffset, first.size());
    EXPECT_EQ(r.output, kBom + line);
    EXPECT_TRUE(r.replaced.empty());
  }
  std::string e1 = threeFieldRecord("a", "b", "c");
  std::string e2 = threeFieldRecord("dd", "ee", "ff");
  for (size_t cut = 2; cut < e2.size(); ++cut) {
    SCOPED_TRACE(cut);
    Exported r = exportFrom(databaseAt(0x0F5E8C, e1 + e2.substr(0, cut)), 'E');
    EXPECT_EQ(r.result.end, ExportEnd::kCutShort);
    EXPECT_EQ(r.result.songs, 1);
    EXPECT_EQ(r.result.cutOffset, 0x0F5E8Cu + e1.size());
    EXPECT_EQ(r.output, "\"a\",\"b\",\"c\"\n");
  }
}

TEST(Export, LineBreaksAndUnmappedCharactersAreReported) {
  std::string list = fiveFieldRecord(1, {"a", "", "", "", ""}) +
                     fiveFieldRecord(1, {"A\nB\r", "\x5F", std::string("x\0\n", 3), "", "\x8E\n"});
  Exported r = exportFrom(databaseAt(0x11EB87, list), 'V');
  EXPECT_EQ(r.result.end, ExportEnd::kComplete);
  EXPECT_EQ(r.output, kBom + fiveFieldLine({u"a", u"", u"", u"", u""}) +
                          fiveFieldLine({u"A B ", u"\uFFFD", u"x", u"", u"\uFFFD "}));
  // Every line break (also past a zero byte) and every unmapped byte of the
  // second song, counted together as one event for it.
  EXPECT_EQ(r.replaced, (std::vector<std::pair<int64_t, int>>{{1, 6}}));
  EXPECT_EQ(r.result.replaced, 6);
}

TEST(Export, FieldsOfFullLengthAndFieldsAfterLongerOnes) {
  std::string longField(255, 'L');
  std::string list = fiveFieldRecord(22, {longField, "s", longField, "", "t"}) + testing::listEnd();
  Exported r = exportFrom(list, 'S');
  std::u16string longUnits(127, u'\u4C4C');
  longUnits += u'L';
  EXPECT_EQ(r.output, kBom + fiveFieldLine({longUnits, u"s", longUnits, u"", u"t"}));
}

TEST(Export, LongListsCrossTheWriterBlock) {
  std::string list;
  std::string expected = kBom;
  std::string text(200, 'g');
  for (int i = 0; i < 2000; ++i) {
    list += fiveFieldRecord(2, {text, text, text, text, std::to_string(i)});
  }
  Exported r = exportFrom(databaseAt(0x08BAFF, list), 'C');
  std::u16string units(200, u'g');
  for (int i = 0; i < 2000; ++i) {
    std::string n = std::to_string(i);
    expected += fiveFieldLine({units, units, units, units, std::u16string(n.begin(), n.end())});
  }
  EXPECT_EQ(r.result.songs, 2000);
  EXPECT_EQ(r.output, expected);
}

// The observer hears of progress after the first record that ends a step
// past the offset it was told before, whichever way the records are written
// (whole lines, field by field, with characters replaced), in each form.
TEST(Export, ProgressAfterTheRecordThatEndsEachStep) {
  for (char letter : {'C', 'V', 'E'}) {
    for (bool csv : {false, true}) {
      SCOPED_TRACE(::testing::Message() << letter << (csv ? " csv" : ""));
      const LanguageEntry& entry = *findLanguage(letter);
      testing::Random r(letter);
      std::string db(entry.startOffset, '\0');
      std::vector<uint64_t> want;
      uint64_t next = kProgressStep;
      for (int record = 0; record < 20000; ++record) {
        std::vector<std::string> fields;
        for (size_t f = 0; f < recordLayout(entry.form).fields; ++f) {
          std::string text(r.below(r.chance(90) ? 40 : 256), 'a');
          // Now and then a line break (written field by field) or a byte
          // of no unit.
          if (!text.empty() && r.chance(3)) text[r.below(text.size())] = '\n';
          if (!text.empty() && r.chance(3)) text[r.below(text.size())] = '\x5F';
          fields.push_back(text);
        }
        db += encodeRecord(entry, fields);
        if (db.size() >= next) {
          want.push_back(db.size());
          next = db.size() + kProgressStep;
        }
      }
      db += encodeListEnd();
      auto reader = std::make_unique<ByteReader>();
      auto writer = std::make_unique<ByteWriter>();
      openMemoryReader(*reader, reinterpret_cast<const uint8_t*>(db.data()), db.size());
      std::string output;
      openWriter(*writer, stringSink(output));
      std::vector<uint64_t> got;
      ExportObserver observer;
      observer.context = &got;
      observer.progress = [](void* context, uint64_t offset) {
        static_cast<std::vector<uint64_t>*>(context)->push_back(offset);
      };
      ExportOptions options;
      options.kernel = testing::kernelUnderTest();
      if (csv) options.form = OutputForm::kCsv;
      ExportResult result = exportSongList(*reader, *writer, entry, options, observer);
      EXPECT_EQ(result.songs, 20000);
      EXPECT_EQ(got, want);
    }
  }
}

// A source that fails after some bytes, and a sink that fails at once: the
// export ends with their codes.
TEST(Export, FailuresOfSourceAndSinkComeBackAsValues) {
  // A source that fails at its first read, and a sink that fails at every
  // write.
  struct Failing {
    static size_t read(void*, uint8_t*, size_t, int& error) {
      error = 5;
      return 0;
    }
    static int write(void*, const uint8_t*, size_t) { return 28; }
  };
  auto reader = std::make_unique<ByteReader>();
  auto writer = std::make_unique<ByteWriter>();
  std::string output;
  openReader(*reader, ByteSource{nullptr, Failing::read});
  openWriter(*writer, stringSink(output));
  ExportResult r = exportSongList(*reader, *writer, *findLanguage('J'));
  EXPECT_EQ(r.end, ExportEnd::kReadFailed);
  EXPECT_EQ(r.error, 5);

  std::string big;
  for (int i = 0; i < 400; ++i) big += fiveFieldRecord(4, {std::string(200, 'x'), "", "", "", ""});
  openMemoryReader(*reader, reinterpret_cast<const uint8_t*>(big.data()), big.size());
  openWriter(*writer, ByteSink{nullptr, Failing::write}, kMinWriteBlock);
  r = exportSongList(*reader, *writer, *findLanguage('J'));
  EXPECT_EQ(r.end, ExportEnd::kWriteFailed);
  EXPECT_EQ(r.error, 28);
}

// One song's fields: random ones, or, now and then, fields that hold no
// text (empty, or a zero byte first), which make a blank song.
std::vector<std::string> songFields(testing::Random& random, const LanguageEntry& entry,
                                    bool& blank) {
  const size_t count = recordLayout(entry.form).fields;
  std::vector<std::string> fields;
  const bool makeBlank = random.chance(25);
  blank = true;
  for (size_t i = 0; i < count; ++i) {
    std::string field = testing::randomField(random);
    if (makeBlank && random.chance(50)) field.clear();
    if (makeBlank && !field.empty()) field[0] = '\0';
    if (!field.empty() && field[0] != '\0') blank = false;
    fields.push_back(field);
  }
  return fields;
}

// The rows of the list of entry in db, each cell quoted and the rows one
// line each, of the chosen songs of options, and how the export ended.
std::string rowsOf(const std::string& db, const LanguageEntry& entry, const ExportOptions& options,
                   ExportEnd& end) {
  ExportResult result;
  std::string rows = testing::bracketedRows(db, entry, result, options);
  end = result.end;
  return rows + std::to_string(result.songs);
}

// Exporting chosen songs gives the bytes of exporting a database that holds
// only those songs' records, in every form, and every export counts the
// blank songs it wrote.
TEST(Export, ChosenSongsAndBlankSongs) {
  ExportOptions csv;
  csv.form = OutputForm::kCsv;
  ExportOptions bom = csv;
  bom.byteOrderMark = true;
  const ExportOptions forms[] = {{}, csv, bom};
  for (const LanguageEntry& entry : kLanguageTable) {
    for (uint64_t seed = 0; seed < 8; ++seed) {
      SCOPED_TRACE(std::string(1, entry.letter) + " seed " + std::to_string(seed));
      testing::Random random(seed * 41 + entry.letter);
      const size_t count = random.below(300);
      std::string all;
      std::string chosen;
      std::vector<int64_t> indexes;
      int64_t blank = 0;
      int64_t chosenBlank = 0;
      for (size_t song = 0; song < count; ++song) {
        bool isBlank = false;
        std::string record = encodeRecord(entry, songFields(random, entry, isBlank), '\x33');
        all += record;
        blank += isBlank;
        if (random.chance(seed == 0 ? 100 : seed == 1 ? 0 : 30)) {
          chosen += record;
          indexes.push_back(static_cast<int64_t>(song));
          chosenBlank += isBlank;
        }
      }
      const std::string db = databaseAt(entry.startOffset, all + testing::listEnd());
      const std::string only = databaseAt(entry.startOffset, chosen + testing::listEnd());
      for (const ExportOptions& form : forms) {
        Exported whole = exportWith(db, entry, 0, kWriteBlock, form);
        EXPECT_EQ(whole.result.blank, blank);
        ExportOptions some = form;
        some.chosen = true;
        some.songs = indexes.data();
        some.songCount = indexes.size();
        for (size_t readBlock : {size_t{0}, size_t{97}}) {
          Exported want = exportWith(only, entry, readBlock, kWriteBlock, form);
          Exported got = exportWith(db, entry, readBlock, kMinWriteBlock, some);
          EXPECT_EQ(got.output, want.output);
          EXPECT_EQ(got.result.end, ExportEnd::kComplete);
          EXPECT_EQ(got.result.songs, static_cast<int64_t>(indexes.size()));
          EXPECT_EQ(got.result.blank, chosenBlank);
          EXPECT_EQ(got.result.replaced, want.result.replaced);
          EXPECT_EQ(got.replaced, want.replaced);
        }
      }
    }
  }
}

// A list cut short inside a song that is not chosen, before the last chosen
// one, ends as cut short there; the chosen songs before it are written.
TEST(Export, ChosenSongsPastACutRecord) {
  const LanguageEntry& entry = *findLanguage('J');
  const std::string first = encodeRecord(entry, {"a", "b", "c", "d", "e"});
  const std::string second = encodeRecord(entry, {"f", "g", "h", "i", "j"});
  const std::string db = databaseAt(entry.startOffset, first + second.substr(0, 12));
  const int64_t songs[] = {0, 2};
  ExportOptions options;
  options.chosen = true;
  options.songs = songs;
  options.songCount = 2;
  for (size_t readBlock : {size_t{0}, size_t{3}}) {
    Exported got = exportWith(db, entry, readBlock, kWriteBlock, options);
    EXPECT_EQ(got.result.end, ExportEnd::kCutShort);
    EXPECT_EQ(got.result.cutOffset, entry.startOffset + first.size());
    EXPECT_EQ(got.result.songs, 1);
    EXPECT_EQ(got.output,
              exportWith(databaseAt(entry.startOffset, first), entry, 0, kWriteBlock).output);
  }
}

// Songs chosen in any order give the bytes, counts and replacements of
// exporting a database that holds only those songs' records, in that order
// (replacements told by the song's place in it), in every form and through
// the rows; a song past the list's end is not written, and asking for one
// walks to the list's end, a record cut short included.
TEST(Export, ChosenSongsInAnyOrder) {
  const std::string_view header[] = {"T\xC3\xADtulo", "\"a\"", "", "x", "y"};
  ExportOptions csv;
  csv.form = OutputForm::kCsv;
  ExportOptions bom = csv;
  bom.byteOrderMark = true;
  ExportOptions headed = bom;
  headed.header = header;
  headed.headerCells = 5;
  const ExportOptions forms[] = {{}, csv, bom, headed};
  for (const LanguageEntry& entry : kLanguageTable) {
    for (uint64_t seed = 0; seed < 6; ++seed) {
      SCOPED_TRACE(std::string(1, entry.letter) + " seed " + std::to_string(seed));
      testing::Random random(seed * 53 + entry.letter);
      const size_t count = 1 + random.below(seed < 2 ? 3 : 250);
      const bool cut = seed % 2 == 1;
      std::vector<std::string> records;
      std::string all;
      for (size_t song = 0; song < count; ++song) {
        bool blank = false;
        records.push_back(encodeRecord(entry, songFields(random, entry, blank), '\x5A'));
        all += records.back();
      }
      const std::string last = encodeRecord(entry, {"cut", "short", "", "", ""});
      const std::string db = databaseAt(
          entry.startOffset, all + (cut ? last.substr(0, last.size() - 2) : testing::listEnd()));
      // The orders: reversed, shuffled, one song, a shuffled part, and a
      // part with songs past the list's end.
      std::vector<int64_t> reversed;
      for (size_t song = count; song-- > 0;) reversed.push_back(static_cast<int64_t>(song));
      std::vector<int64_t> shuffled(reversed);
      for (size_t i = shuffled.size(); i > 1; --i)
        std::swap(shuffled[i - 1], shuffled[random.below(static_cast<uint32_t>(i))]);
      std::vector<int64_t> part;
      for (int64_t song : shuffled)
        if (random.chance(30)) part.push_back(song);
      std::vector<int64_t> past = part;
      past.insert(past.begin() + static_cast<std::ptrdiff_t>(past.size() / 2),
                  static_cast<int64_t>(count + random.below(3)));
      past.push_back(static_cast<int64_t>(count + 7));
      std::vector<int64_t> one{static_cast<int64_t>(random.below(static_cast<uint32_t>(count)))};
      for (const std::vector<int64_t>* order : {&reversed, &shuffled, &one, &part, &past}) {
        std::string only;
        for (int64_t song : *order)
          if (song < static_cast<int64_t>(count)) only += records[static_cast<size_t>(song)];
        const std::string made = databaseAt(entry.startOffset, only + testing::listEnd());
        const bool pastEnd = order == &past;
        for (ExportOptions form : forms) {
          Exported want = exportWith(made, entry, 0, kWriteBlock, form);
          form.chosen = true;
          form.songs = order->data();
          form.songCount = order->size();
          for (size_t readBlock : {size_t{0}, size_t{97}}) {
            Exported got = exportWith(db, entry, readBlock, kMinWriteBlock, form);
            EXPECT_EQ(got.output, want.output);
            EXPECT_EQ(got.result.end, cut && pastEnd ? ExportEnd::kCutShort : ExportEnd::kComplete);
            if (cut && pastEnd) {
              EXPECT_EQ(got.result.cutOffset, entry.startOffset + all.size());
            }
            EXPECT_EQ(got.result.songs, want.result.songs);
            EXPECT_EQ(got.result.blank, want.result.blank);
            EXPECT_EQ(got.result.replaced, want.result.replaced);
            EXPECT_EQ(got.replaced, want.replaced);
          }
        }
        ExportOptions chosen;
        chosen.chosen = true;
        chosen.songs = order->data();
        chosen.songCount = order->size();
        ExportEnd end = ExportEnd::kComplete;
        ExportEnd wantEnd = ExportEnd::kComplete;
        EXPECT_EQ(rowsOf(db, entry, chosen, end), rowsOf(made, entry, {}, wantEnd));
        EXPECT_EQ(end, cut && pastEnd ? ExportEnd::kCutShort : wantEnd);
      }
    }
  }
}

// Songs in any order from a source that fails, or into a sink that fails,
// end as the failure.
TEST(Export, ChosenSongsInAnyOrderFail) {
  const LanguageEntry& entry = *findLanguage('J');
  std::string list;
  for (int i = 0; i < 400; ++i)
    list += encodeRecord(entry, {std::string(200, 'x'), "", "", "", ""});
  const std::string db = databaseAt(entry.startOffset, list + testing::listEnd());
  std::vector<int64_t> songs;
  for (int64_t song = 399; song >= 0; --song) songs.push_back(song);
  ExportOptions options;
  options.chosen = true;
  options.songs = songs.data();
  options.songCount = songs.size();
  // A source that hands out the database up to stop, then fails; a sink
  // that fails at every write.
  struct Failing {
    const std::string* db;
    size_t stop;
    size_t served = 0;
    static size_t read(void* context, uint8_t* dst, size_t capacity, int& error) {
      auto& self = *static_cast<Failing*>(context);
      if (self.served == self.stop) {
        error = 5;
        return 0;
      }
      const size_t take = std::min(capacity, self.stop - self.served);
      std::memcpy(dst, self.db->data() + self.served, take);
      self.served += take;
      return take;
    }
    static int write(void*, const uint8_t*, size_t) { return 28; }
  };
  auto reader = std::make_unique<ByteReader>();
  auto writer = std::make_unique<ByteWriter>();
  for (size_t stop : {db.size() / 2, db.size()}) {
    Failing source{&db, stop};
    std::string output;
    openReader(*reader, ByteSource{&source, Failing::read}, 512);
    openWriter(*writer, stringSink(output));
    ExportResult r = exportSongList(*reader, *writer, entry, options);
    EXPECT_EQ(r.end, stop < db.size() ? ExportEnd::kReadFailed : ExportEnd::kComplete);
    EXPECT_EQ(r.error, stop < db.size() ? 5 : 0);
    EXPECT_EQ(r.songs, stop < db.size() ? 0 : 400);
  }

  openMemoryReader(*reader, reinterpret_cast<const uint8_t*>(db.data()), db.size());
  openWriter(*writer, ByteSink{nullptr, Failing::write}, kMinWriteBlock);
  ExportResult r = exportSongList(*reader, *writer, entry, options);
  EXPECT_EQ(r.end, ExportEnd::kWriteFailed);
  EXPECT_EQ(r.error, 28);
}

}  // namespace
}  // namespace songconv
