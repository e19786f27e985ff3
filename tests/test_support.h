// Builders of small databases and expected song list bytes for the tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

namespace songconv::testing {

// One counted field: its length byte and its bytes.
inline std::string field(const std::string& bytes) {
  return std::string(1, static_cast<char>(bytes.size())) + bytes;
}

// The seven bytes that begin a record: one ignored byte, the tag, five more.
inline std::string recordHead(uint8_t tag) {
  return std::string("\x7E", 1) + static_cast<char>(tag) + std::string("\x11\x22\x33\x44\x55", 5);
}

inline std::string fiveFieldRecord(uint8_t tag, const std::vector<std::string>& fields) {
  std::string record = recordHead(tag);
  for (const std::string& f : fields) record += field(f);
  return record;
}

inline std::string threeFieldRecord(const std::string& a, const std::string& b,
                                    const std::string& c) {
  return recordHead(12) + field(a) + field(b) + "\xAB\xCD" + field(c);
}

// The first two bytes of a record with a tag that ends a run of other tags.
inline std::string listEnd(uint8_t tag = 0xEE) {
  return std::string(1, '\x7E') + static_cast<char>(tag);
}

// A database whose bytes up to offset are zero, then list.
inline std::string databaseAt(uint32_t offset, const std::string& list) {
  return std::string(offset, '\0') + list;
}

// UTF-16LE bytes of text.
inline std::string utf16(const std::u16string& text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// The UTF-16LE line of a five-field record whose fields convert to a..e.
inline std::string fiveFieldLine(const std::vector<std::u16string>& f) {
  return utf16(u"\"" + f[0] + u"\",\"" + f[1] + u"\",\"\",\"" + f[2] + u"\",\"" + f[3] + u"\",\"" +
               f[4] + u"\"\r");
}

inline const std::string kBom = "\xFF\xFE";

// Collects what is written to a FILE*, for the messages of an export.
class CapturedStream {
 public:
  CapturedStream() : file_(open_memstream(&buffer_, &size_)) {}
  ~CapturedStream() {
    std::fclose(file_);
    std::free(buffer_);
  }
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;
  FILE* file() { return file_; }
  std::string text() {
    std::fflush(file_);
    return std::string(buffer_, size_);
  }

 private:
  char* buffer_ = nullptr;
  size_t size_ = 0;
  FILE* file_;
};

}  // namespace songconv::testing
