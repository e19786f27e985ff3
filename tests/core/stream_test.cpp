#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "text/byte_stream.h"

namespace songconv {
namespace {

// A record dropped after the block was handed on in the middle of it: the
// bytes before its mark reach the sink, none of the record's do.
TEST(Writer, DroppedRecordNeverReachesTheSink) {
  auto writer = std::make_unique<ByteWriter>();
  std::string sink;
  openWriter(*writer, stringSink(sink), kMinWriteBlock);
  std::string before(kMinWriteBlock - 10, 'a');
  putBytes(*writer, reinterpret_cast<const uint8_t*>(before.data()), before.size());
  markRecord(*writer);
  std::string record(100, 'r');
  putBytes(*writer, reinterpret_cast<const uint8_t*>(record.data()), record.size());
  EXPECT_EQ(sink, before);  // flushed to make room, the record kept back
  dropRecord(*writer);
  markRecord(*writer);
  putBytes(*writer, reinterpret_cast<const uint8_t*>("z"), 1);
  ASSERT_TRUE(flushWriter(*writer));
  EXPECT_EQ(sink, before + "z");
}

TEST(Writer, KeepsTheFirstErrorAndDropsLaterBytes) {
  struct Sink {
    int calls = 0;
    static int write(void* context, const uint8_t*, size_t) {
      return ++static_cast<Sink*>(context)->calls == 1 ? 28 : 5;
    }
  } sink;
  auto writer = std::make_unique<ByteWriter>();
  openWriter(*writer, ByteSink{&sink, Sink::write});
  putBytes(*writer, reinterpret_cast<const uint8_t*>("ab"), 2);
  EXPECT_FALSE(flushWriter(*writer));
  putBytes(*writer, reinterpret_cast<const uint8_t*>("cd"), 2);
  EXPECT_FALSE(flushWriter(*writer));
  EXPECT_EQ(writerError(*writer), 28);
  EXPECT_EQ(sink.calls, 1);
}

// Reading a block at a time: offsets count every refill, skipTo goes forward
// only, and the end of the data is no error.
TEST(Reader, OffsetsAndSkipsAcrossBlocks) {
  std::string data;
  for (int i = 0; i < 1000; ++i) data += static_cast<char>(i * 7);
  struct Source {
    const std::string* data;
    size_t pos = 0;
    static size_t read(void* context, uint8_t* dst, size_t capacity, int&) {
      auto& self = *static_cast<Source*>(context);
      size_t take = std::min(capacity, self.data->size() - self.pos);
      std::copy_n(self.data->data() + self.pos, take, dst);
      self.pos += take;
      return take;
    }
  } source{&data};
  auto reader = std::make_unique<ByteReader>();
  openReader(*reader, ByteSource{&source, Source::read}, 3);
  ASSERT_TRUE(skipTo(*reader, 500));
  EXPECT_EQ(readerOffset(*reader), 500u);
  uint8_t byte = 0;
  ASSERT_TRUE(readByte(*reader, byte));
  EXPECT_EQ(byte, static_cast<uint8_t>(500 * 7));
  EXPECT_FALSE(skipTo(*reader, 100));
  uint8_t bytes[10];
  EXPECT_EQ(readBytes(*reader, bytes, 10), 10u);
  EXPECT_EQ(bytes[9], static_cast<uint8_t>(510 * 7));
  EXPECT_FALSE(skipTo(*reader, 2000));
  EXPECT_EQ(readerOffset(*reader), 1000u);
  EXPECT_EQ(readerError(*reader), 0);
}

// A reader opened at an offset counts from there: skipping to that offset
// reads nothing, and the bytes it hands out are the source's from the start.
TEST(Reader, OpenedAtAnOffsetCountsFromThere) {
  std::string data;
  for (int i = 0; i < 300; ++i) data += static_cast<char>(i * 5);
  struct Source {
    const std::string* data;
    size_t pos = 0;
    int reads = 0;
    static size_t read(void* context, uint8_t* dst, size_t capacity, int&) {
      auto& self = *static_cast<Source*>(context);
      ++self.reads;
      size_t take = std::min(capacity, self.data->size() - self.pos);
      std::copy_n(self.data->data() + self.pos, take, dst);
      self.pos += take;
      return take;
    }
  } source{&data, 200};
  auto reader = std::make_unique<ByteReader>();
  openReaderAt(*reader, ByteSource{&source, Source::read}, 200, 16);
  EXPECT_EQ(readerOffset(*reader), 200u);
  ASSERT_TRUE(skipTo(*reader, 200));
  EXPECT_EQ(source.reads, 0);
  EXPECT_FALSE(skipTo(*reader, 100));
  uint8_t bytes[40];
  EXPECT_EQ(readBytes(*reader, bytes, 40), 40u);
  EXPECT_EQ(bytes[0], static_cast<uint8_t>(200 * 5));
  EXPECT_EQ(bytes[39], static_cast<uint8_t>(239 * 5));
  EXPECT_EQ(readerOffset(*reader), 240u);
  EXPECT_FALSE(skipTo(*reader, 400));
  EXPECT_EQ(readerOffset(*reader), 300u);
}

}  // namespace
}  // namespace songconv
