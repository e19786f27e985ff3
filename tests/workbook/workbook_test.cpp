// The workbook writer: a cell's text in the form the format stores, and a
// list longer than a sheet holds going on in a second sheet.
#include "workbook/workbook.h"

#include <gtest/gtest.h>
#include <zlib.h>
#ifdef __linux__
#include <sched.h>
#endif
#ifdef _WIN32
#include <windows.h>
#endif

#include <memory>
#include <string>

#include "platform/platform.h"
#include "songlist/language_table.h"
#include "songlist/record_layout.h"
#include "workbook/deflate_blocks.h"
#include "workbook/zip_writer.h"

namespace songconv {
namespace {

std::string cellText(const std::string& text) {
  std::string out(kCellTextBytes, '\x7F');
  size_t length = putCellText(text, out.data());
  EXPECT_EQ(out[length], '\0');
  out.resize(length);
  return out;
}

TEST(Workbook, CellTextEscapes) {
  struct Case {
    std::string text;
    std::string stored;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"=1+1", "=1+1"},
      {"<a&b>\"'", "&lt;a&amp;b&gt;\"'"},
      {"&amp;", "&amp;amp;"},
      // Tab and line feed stay; XML holds them.
      {"a\tb\nc", "a\tb\nc"},
      // Controls XML cannot hold, and a carriage return, which XML readers
      // turn into a line feed.
      {std::string("\0", 1), "_x0000_"},
      {"a\x01z\x1F", "a_x0001_z_x001F_"},
      {"a\r\nb\rc", "a_x000D_\nb_x000D_c"},
      {"\x0B\x0C\x1B", "_x000B__x000C__x001B_"},
      {"\x7F", "\x7F"},
      // A text that reads as an escape keeps its underscore as one.
      {"_x0041_", "_x005F_x0041_"},
      {"_x00e9_", "_x005F_x00e9_"},
      {"__x0041__", "__x005F_x0041__"},
      {"_x005F_", "_x005F_x005F_"},
      // The underscore that ends one escape-like text can begin the next.
      {"a_x0041_x0042_", "a_x005F_x0041_x005F_x0042_"},
      // With a capital X too, which some readers decode as well.
      {"_X0041_", "_x005F_X0041_"},
      {"_X00e9_x", "_x005F_X00e9_x"},
      // Not escapes: these stay.
      {"_Y0041_", "_Y0041_"},
      {"_x004_", "_x004_"},
      {"_x0041", "_x0041"},
      {"_x00G1_", "_x00G1_"},
      {"_", "_"},
      // U+FFFE and U+FFFF, which XML cannot hold; U+FFFD and U+FFFC can.
      {"\xEF\xBF\xBE", "_xFFFE_"},
      {"a\xEF\xBF\xBFz", "a_xFFFF_z"},
      {"\xEF\xBF\xBD\xEF\xBF\xBC", "\xEF\xBF\xBD\xEF\xBF\xBC"},
      {"\xEF\xBF", "\xEF\xBF"},
      {"茉莉花 Lý ngựa ô 😁", "茉莉花 Lý ngựa ô 😁"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cellText(c.text), c.stored) << c.text;
  }
}

// The texts that grow the most, each a cell's most bytes (controls, each an
// escape; entities; underscores that begin an escape's look; U+FFFE), fit
// the room a cell's text is given, its zero byte included, and nothing is
// written past it.
TEST(Workbook, CellTextFitsItsRoom) {
  auto filled = [](const std::string& unit) {
    std::string text;
    while (text.size() + unit.size() <= kMaxCellBytes) text += unit;
    return text;
  };
  const std::string worst[] = {std::string(kMaxCellBytes, '\x01'),
                               filled("&"),
                               filled("<"),
                               filled("_x0041_"),
                               filled("\xEF\xBF\xBE"),
                               filled("\r")};
  constexpr size_t kGuard = 64;
  for (const std::string& text : worst) {
    SCOPED_TRACE(text.substr(0, 8));
    std::string room(kCellTextBytes + kGuard, '\x7F');
    const size_t length = putCellText(text, room.data());
    EXPECT_LT(length, kCellTextBytes);
    EXPECT_EQ(room[length], '\0');
    EXPECT_EQ(room.substr(kCellTextBytes), std::string(kGuard, '\x7F'));
  }
  EXPECT_EQ(cellText(std::string(kMaxCellBytes, '\x01')).size(), 7 * kMaxCellBytes);
}

// The text of the part name in a workbook's bytes, inflated from its local
// header on (its compressed size may be in a data descriptor after it).
std::string partText(const std::string& bytes, const std::string& name) {
  const size_t at = bytes.find(name);
  if (at == std::string::npos) return "";
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  std::string text(size_t{64} << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()) + at + name.size());
  z.avail_in = static_cast<uInt>(bytes.size() - at - name.size());
  z.next_out = reinterpret_cast<Bytef*>(text.data());
  z.avail_out = static_cast<uInt>(text.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << name;
  text.resize(z.total_out);
  inflateEnd(&z);
  return text;
}

// The workbook of the list of entry in db, with options.
std::string workbookOf(const LanguageEntry& entry, const std::string& db,
                       const WorkbookOptions& options = {},
                       const std::vector<std::string>& header = {}) {
  std::string bytes;
  Workbook workbook;
  openWorkbook(workbook, stringSink(bytes), options);
  auto reader = std::make_unique<ByteReader>();
  openMemoryReader(*reader, reinterpret_cast<const uint8_t*>(db.data()), db.size());
  EXPECT_EQ(writeListSheets(workbook, *reader, entry, "C", header).end, ExportEnd::kComplete);
  EXPECT_TRUE(closeWorkbook(workbook));
  return bytes;
}

// Every row and cell carries its reference, in order, past each new digit
// and past the rows that give the columns' widths; the sheet's range comes
// first when its rows are known by then: a sheet of up to about 4 MiB of
// rows. A song's blank cells are left out but the last column's, so that
// each row reaches the sheet's last column; the header row has every cell
// (its blanks are bold).
TEST(Workbook, RowsAndCellsCarryTheirReferences) {
  const LanguageEntry& entry = *findLanguage('C');
  struct Case {
    int songs;
    size_t fieldBytes;
    bool range;
  };
  const Case cases[] = {{0, 1, true},    {1, 1, true},     {9, 1, true},      {999, 1, true},
                        {1000, 1, true}, {20000, 1, true}, {5000, 255, true}, {7000, 255, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.songs);
    std::string db(entry.startOffset, '\0');
    const std::string field(c.fieldBytes, 't');
    for (int i = 0; i < c.songs; ++i) db += encodeRecord(entry, {field, "", field}, '\x7E');
    db += encodeListEnd();
    const std::string sheet =
        partText(workbookOf(entry, db, {}, {"Title"}), "xl/worksheets/sheet1.xml");
    const int rows = c.songs + 1;
    int number = 0;
    for (size_t at = sheet.find("<row "); at != std::string::npos;
         at = sheet.find("<row ", at + 1)) {
      ++number;
      const size_t end = sheet.find("</row>", at);
      const std::string row = sheet.substr(at, end - at);
      const std::string digits = std::to_string(number);
      ASSERT_EQ(row.rfind("<row r=\"" + digits + "\">", 0), 0u) << row.substr(0, 40);
      std::string refs;
      for (size_t cell = row.find("<c "); cell != std::string::npos;
           cell = row.find("<c ", cell + 1)) {
        const size_t quote = row.find('"', cell + 6);
        refs += row.substr(cell + 6, quote - cell - 6) + " ";
      }
      std::string want;
      for (char column : std::string(number == 1 ? "ABCDEF" : "ADF")) {
        want += column + digits + " ";
      }
      ASSERT_EQ(refs, want);
      if (number > 1) {
        ASSERT_NE(row.find("<c r=\"F" + digits + "\"/>"), std::string::npos) << row;
      }
    }
    EXPECT_EQ(number, rows);
    const std::string range = "<dimension ref=\"A1:F" + std::to_string(rows) + "\"/>";
    EXPECT_EQ(sheet.find(range) != std::string::npos, c.range) << range;
    EXPECT_EQ(sheet.find("<dimension"), c.range ? sheet.find(range) : std::string::npos);
  }
}

// The creation time as the document's properties hold it: the database's
// time, but held to the years 1980 to 9999, the ones readers take.
TEST(Workbook, CreationTimeHeldToTheYearsReadersTake) {
  const LanguageEntry& entry = *findLanguage('C');
  std::string db(entry.startOffset, '\0');
  db += encodeListEnd();
  struct Case {
    int64_t seconds;
    const char* written;
  };
  const Case cases[] = {
      {1620284889, "2021-05-06T07:08:09Z"},    {315532800, "1980-01-01T00:00:00Z"},
      {315532799, "1980-01-01T00:00:00Z"},     {0, "1980-01-01T00:00:00Z"},
      {-62135596801, "1980-01-01T00:00:00Z"},  // before year 1
      {INT64_MIN + 1, "1980-01-01T00:00:00Z"}, {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, "9999-12-31T23:59:59Z"},  // year 10000
      {INT64_MAX, "9999-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    WorkbookOptions options;
    options.created = c.seconds;
    const std::string core = partText(workbookOf(entry, db, options), "docProps/core.xml");
    const std::string time = std::string(">") + c.written + "</dcterms:";
    EXPECT_NE(core.find("<dcterms:created xsi:type=\"dcterms:W3CDTF\"" + time + "created>"),
              std::string::npos)
        << core;
    EXPECT_NE(core.find("<dcterms:modified xsi:type=\"dcterms:W3CDTF\"" + time + "modified>"),
              std::string::npos)
        << core;
  }
  // No known time: none written.
  EXPECT_EQ(partText(workbookOf(entry, db), "docProps/core.xml").find("dcterms:created"),
            std::string::npos);
}

// The threads: one per CPU the process may use, as its affinity mask says
// (as taskset sets it) or its process affinity on Windows, at most a few.
TEST(Workbook, CompressingThreadsFollowTheUsableCpus) {
  EXPECT_EQ(compressingThreads(0), 1u);
  EXPECT_EQ(compressingThreads(1), 1u);
  EXPECT_EQ(compressingThreads(2), 2u);
  EXPECT_EQ(compressingThreads(kMostCompressingThreads + 1), kMostCompressingThreads);
#ifdef __linux__
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(platform::usableCpuCount(), static_cast<unsigned>(CPU_COUNT(&all)));
  // The first one or two CPUs of the mask alone.
  cpu_set_t some;
  CPU_ZERO(&some);
  for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&some) < 2; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &some);
      ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
      EXPECT_EQ(platform::usableCpuCount(), static_cast<unsigned>(CPU_COUNT(&some)));
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
#endif
#ifdef _WIN32
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
  // The lowest CPU of the process's mask alone.
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), process & (~process + 1)));
  EXPECT_EQ(platform::usableCpuCount(), 1u);
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), process));
#endif
}

// A sheet holds 1048576 rows: the song after them begins a second sheet,
// named after the first.
TEST(Workbook, ListLongerThanASheetGoesOn) {
  const LanguageEntry& entry = *findLanguage('E');
  std::string db(entry.startOffset, '\0');
  std::string song = encodeRecord(entry, {}, '\0');
  for (int i = 0; i < 1048577; ++i) db += song;
  db += encodeListEnd();
  std::string bytes;
  Workbook workbook;
  openWorkbook(workbook, stringSink(bytes), WorkbookOptions{});
  auto reader = std::make_unique<ByteReader>();
  openMemoryReader(*reader, reinterpret_cast<const uint8_t*>(db.data()), db.size());
  ExportResult result = writeListSheets(workbook, *reader, entry, "E");
  EXPECT_EQ(result.end, ExportEnd::kComplete);
  EXPECT_EQ(result.songs, 1048577);
  ASSERT_TRUE(closeWorkbook(workbook));
  EXPECT_NE(bytes.find("xl/worksheets/sheet2.xml"), std::string::npos);
  EXPECT_EQ(bytes.find("xl/worksheets/sheet3.xml"), std::string::npos);
}

// The sheet's bytes deflated in blocks, markup and bytes that do not
// compress (zlib's stored blocks, the most room a piece takes): the same
// stream on one thread and on four, which zlib inflates back to the bytes,
// with their CRC-32.
TEST(Workbook, DeflatedBlocksInflateBack) {
  std::string markup;
  std::string noise;
  uint32_t seed = 7;
  while (markup.size() < 5 * kDeflateBlockBytes + 12345) {
    seed = seed * 1103515245 + 12345;
    markup += "<c t=\"inlineStr\"><is><t>" + std::to_string(seed >> 8) + "</t></is></c>";
  }
  while (noise.size() < 3 * kDeflateBlockBytes + 777) {
    seed = seed * 1103515245 + 12345;
    noise += static_cast<char>(seed >> 24);
  }
  for (const std::string* text : {&markup, &noise}) {
    SCOPED_TRACE(text == &markup ? "markup" : "noise");
    std::string streams[2];
    for (int round = 0; round < 2; ++round) {
      DeflateStream stream;
      ASSERT_TRUE(openDeflate(stream, round == 0 ? 1 : 4, 1));
      startDeflate(stream,
                   ByteSink{&streams[round], [](void* context, const uint8_t* bytes, size_t count) {
                              static_cast<std::string*>(context)->append(
                                  reinterpret_cast<const char*>(bytes), count);
                              return 0;
                            }});
      appendDeflate(stream, text->data(), text->size());
      ASSERT_TRUE(finishDeflate(stream));
      EXPECT_EQ(stream.inBytes, text->size());
      EXPECT_EQ(stream.outBytes, streams[round].size());
      EXPECT_EQ(stream.crc, crc32(0, reinterpret_cast<const Bytef*>(text->data()),
                                  static_cast<uInt>(text->size())));
    }
    EXPECT_TRUE(streams[0] == streams[1]);
    z_stream z{};
    ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
    std::string back(text->size() + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(streams[1].data());
    z.avail_in = static_cast<uInt>(streams[1].size());
    z.next_out = reinterpret_cast<Bytef*>(back.data());
    z.avail_out = static_cast<uInt>(back.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    back.resize(z.total_out);
    inflateEnd(&z);
    EXPECT_TRUE(back == *text);
  }
}

// A sink that fails after some bytes: the stream stops with its code.
TEST(Workbook, DeflateKeepsTheSinksFailure) {
  DeflateStream stream;
  ASSERT_TRUE(openDeflate(stream, 3, 1));
  size_t room = 100000;
  startDeflate(stream, ByteSink{&room, [](void* context, const uint8_t*, size_t count) {
                                  size_t& left = *static_cast<size_t*>(context);
                                  if (count > left) return 28;  // ENOSPC
                                  left -= count;
                                  return 0;
                                }});
  std::string text;
  for (int64_t i = 0; text.size() < 4 * kDeflateBlockBytes; ++i)
    text += std::to_string(i * 7919) + ",";
  appendDeflate(stream, text.data(), text.size());
  EXPECT_FALSE(finishDeflate(stream));
  EXPECT_EQ(stream.error, 28);
}

// With Zip64 from the first byte (in tests only), the archive ends with the
// Zip64 end record and its locator, and the plain end record points to
// them; each entry's offset is in its Zip64 extra field.
TEST(Workbook, ZipWritesZip64RecordsWhenAsked) {
  for (uint64_t from : {uint64_t{0xFFFFFFFF}, uint64_t{0}}) {
    SCOPED_TRACE(from);
    std::string bytes;
    ZipWriter zip;
    openZip(zip, stringSink(bytes));
    zip.zip64From = from;
    ASSERT_TRUE(zipAddWhole(zip, "a.xml", std::string("\x03\x00", 2), 0, 0));
    ASSERT_TRUE(zipBeginStreamed(zip, "b.xml"));
    ASSERT_TRUE(zipWrite(zip, "\x03\x00", 2));
    ASSERT_TRUE(zipEndStreamed(zip, 0, 2, 0));
    ASSERT_TRUE(zipFinish(zip));
    auto read32 = [&](size_t at) {
      return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
             static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
             static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
             static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
    };
    const size_t end = bytes.size() - 22;
    EXPECT_EQ(read32(end), 0x06054B50u);
    if (from == 0) {
      EXPECT_EQ(read32(end + 16), 0xFFFFFFFFu);  // the directory's offset, in Zip64's record
      EXPECT_EQ(read32(end - 20), 0x07064B50u);  // the locator
      const uint32_t record = read32(end - 12);
      EXPECT_EQ(read32(record), 0x06064B50u);
      EXPECT_EQ(bytes.find(std::string("\x01\x00\x08\x00", 4)) != std::string::npos, true);
    } else {
      EXPECT_EQ(bytes.find(std::string("PK\x06\x06", 4)), std::string::npos);
      EXPECT_EQ(read32(end + 16), zip.offset - 22 - (read32(end + 12)));
    }
  }
}

}  // namespace
}  // namespace songconv
