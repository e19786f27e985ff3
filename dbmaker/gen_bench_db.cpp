// Writes a large song database for the benchmark: one list of generated
// records at its language's offset, and beside it, for the GBK list, a file
// of exactly the field texts the database holds, for iconv to convert.
//
// With --text mixed the C list's fields are less kind: 0 to 40 characters
// each, runs of GBK characters and ASCII in turn, many fields longer than
// 16 bytes. With --text homogeneous each field is of one kind, as real
// lists mostly are: titles and artists of GBK characters only, numbers of
// digits only. With --text ascii the C list's words are mostly ASCII, as
// the lists of English songs are, with a GBK word now and then.
//
//   gen_bench_db [--list C|V|E|J] [--records N] [--text short|mixed|homogeneous|ascii] DB [TEXTS]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dbmaker.h"
#include "songlist/language_table.h"
#include "songlist/record_layout.h"
#include "text/tables/gbk_table.h"
#include "tool_args.h"

namespace {

using songconv::LanguageEntry;

// The shared deterministic generator, so every run builds the same database.
using songconv::testing::Random;

// Text of the list's kind, as words the way titles and names are written:
// for C, words of GBK characters (from the common GB2312 block) and now and
// then an ASCII word or number; for V, syllables of Vietnamese letter-code
// bytes and ASCII letters; otherwise ASCII words. chinesePercent of a C
// list's words are Chinese; where they are few, the others are letters.
std::string text(Random& r, char letter, size_t minLength, size_t maxLength,
                 uint32_t chinesePercent = 85) {
  size_t length = minLength + r.below(static_cast<uint32_t>(maxLength - minLength + 1));
  std::string s;
  while (s.size() < length) {
    bool chinese = letter == 'C' && r.below(100) < chinesePercent;
    size_t letters = 1 + r.below(chinese ? 4 : 5);
    for (size_t i = 0; i < letters && s.size() < length; ++i) {
      if (chinese && s.size() + 2 <= length) {
        s += static_cast<char>(0xB0 + r.below(0xD6 - 0xB0 + 1));
        s += static_cast<char>(0xA1 + r.below(0xFE - 0xA1 + 1));
      } else if (letter == 'V' && r.below(10) < 4) {
        s += static_cast<char>(0x8F + r.below(0xFF - 0x8F + 1));  // all mapped
      } else if (letter == 'C' && chinesePercent > 50) {
        s += static_cast<char>('0' + r.below(10));  // numbers among Chinese words
      } else {
        s += static_cast<char>('a' + r.below(26));
      }
    }
    // Chinese words mostly follow each other without a space.
    if (s.size() < length && (!chinese || r.below(10) < 3)) s += ' ';
  }
  return s;
}

// One GBK character that both kGbkTable and glibc's iconv decode: a GB2312
// ideograph mostly, now and then one of the GBK extension whose trail byte
// may be ASCII.
void appendGbkCharacter(Random& r, std::string& s) {
  for (;;) {
    uint32_t lead, trail;
    if (r.below(4) != 0) {
      lead = 0xB0 + r.below(0xF7 - 0xB0 + 1);
      trail = 0xA1 + r.below(0xFE - 0xA1 + 1);
    } else {
      lead = 0x81 + r.below(0xA0 - 0x81 + 1);
      trail = 0x40 + r.below(0xFE - 0x40 + 1);
      if (trail == 0x7F) continue;
    }
    if (songconv::kGbkTable[songconv::gbkIndex(static_cast<uint8_t>(lead),
                                               static_cast<uint8_t>(trail))] == 0)
      continue;
    s += static_cast<char>(lead);
    s += static_cast<char>(trail);
    return;
  }
}

// A field of 0 to 40 characters: runs of one to four GBK characters or one
// to six ASCII ones, each kind as likely.
std::string mixedText(Random& r) {
  size_t characters = r.below(41);
  std::string s;
  size_t done = 0;
  while (done < characters) {
    bool gbk = r.below(2) == 0;
    size_t run = 1 + r.below(gbk ? 4 : 6);
    for (size_t i = 0; i < run && done < characters; ++i, ++done) {
      if (gbk) {
        appendGbkCharacter(r, s);
      } else {
        s += static_cast<char>(0x20 + r.below(0x7E - 0x20 + 1));
      }
    }
  }
  return s;
}

// The fields of one record of the homogeneous list, as long as the short
// list's: two of GB2312 characters only, three of digits only.
std::vector<std::string> homogeneousFields(Random& r) {
  auto characters = [&r](size_t minBytes, size_t maxBytes) {
    size_t pairs = (minBytes + r.below(static_cast<uint32_t>(maxBytes - minBytes + 1))) / 2;
    std::string s;
    for (size_t i = 0; i < pairs; ++i) {
      s += static_cast<char>(0xB0 + r.below(0xD6 - 0xB0 + 1));
      s += static_cast<char>(0xA1 + r.below(0xFE - 0xA1 + 1));
    }
    return s;
  };
  auto digits = [&r](size_t minLength, size_t maxLength) {
    size_t length = minLength + r.below(static_cast<uint32_t>(maxLength - minLength + 1));
    std::string s;
    for (size_t i = 0; i < length; ++i) s += static_cast<char>('0' + r.below(10));
    return s;
  };
  return {characters(6, 30), characters(4, 12), digits(3, 6), digits(2, 8), digits(1, 4)};
}

bool put(FILE* f, const std::string& bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace songconv::tools;
  ToolArgs args{argc, argv, "gen_bench_db",
                "usage: gen_bench_db [--list LETTER] [--records N] "
                "[--text short|mixed|homogeneous|ascii] DB [TEXTS]",
                "Writes a benchmark database DB of N generated songs (default 1000000) in\n"
                "the list LETTER (default C), and the field texts of a C list to TEXTS.\n"
                "  --text mixed        fields of 0 to 40 characters, GBK and ASCII in turn\n"
                "  --text homogeneous  each field of one kind: GBK characters or digits\n"
                "  --text ascii        mostly ASCII words, a GBK word now and then\n"};
  char letter = 'C';
  long long records = 1000000;
  bool mixed = false;
  bool homogeneous = false;
  bool ascii = false;
  while (const char* option = nextOption(args)) {
    if (isOption(option, "--list")) {
      const char* value = optionValue(args, option);
      if (value[0] == '\0' || value[1] != '\0' || songconv::findLanguage(value[0]) == nullptr) {
        refuseUsage(args, std::string(option) + ": \"" + value + "\" is no list letter");
      }
      letter = value[0];
    } else if (isOption(option, "--records")) {
      records = numberArgument(args, option, optionValue(args, option), 0, 100000000);
    } else if (isOption(option, "--text")) {
      const char* value = optionValue(args, option);
      mixed = isOption(value, "mixed");
      homogeneous = isOption(value, "homogeneous");
      ascii = isOption(value, "ascii");
      if (!mixed && !homogeneous && !ascii && !isOption(value, "short")) {
        refuseUsage(args, std::string(option) + ": \"" + value +
                              "\" is not short, mixed, homogeneous or ascii");
      }
    } else {
      unknownOption(args, option);
    }
  }
  std::vector<const char*> files = operands(args, 1, 2);
  const LanguageEntry* entry = songconv::findLanguage(letter);
  FILE* db = std::fopen(files[0], "wb");
  FILE* texts = files.size() > 1 ? std::fopen(files[1], "wb") : nullptr;
  if (db == nullptr || (files.size() > 1 && texts == nullptr)) {
    std::perror("gen_bench_db");
    return 1;
  }
  bool ok = put(db, std::string(entry->startOffset, '\0'));
  Random r;
  size_t fieldCount = songconv::recordLayout(entry->form).fields;
  for (long long i = 0; i < records && ok; ++i) {
    std::vector<std::string> fields = {text(r, letter, 6, 30), text(r, letter, 4, 12),
                                       text(r, letter, 3, 6), text(r, letter, 2, 8),
                                       text(r, letter, 1, 4)};
    if (mixed) {
      for (std::string& f : fields) f = mixedText(r);
    }
    if (homogeneous) fields = homogeneousFields(r);
    if (ascii) {
      fields = {text(r, letter, 6, 30, 10), text(r, letter, 4, 12, 10), text(r, letter, 3, 6, 10),
                text(r, letter, 2, 8, 10), text(r, letter, 1, 4, 10)};
    }
    fields.resize(fieldCount);
    std::string record = songconv::encodeRecord(*entry, fields);
    ok = put(db, record);
    if (texts != nullptr) {
      for (const std::string& f : fields) ok = ok && put(texts, f);
    }
  }
  ok = ok && put(db, songconv::encodeListEnd());
  ok = std::fclose(db) == 0 && ok;
  if (texts != nullptr) ok = std::fclose(texts) == 0 && ok;
  if (!ok) {
    std::perror("gen_bench_db");
    return 1;
  }
  return 0;
}
