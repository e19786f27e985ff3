// The line loop of every kernel: the framing stores and the walk over the
// fields of one record body. A kernel file includes it inside its own
// namespace and target region, after its field converters:
//   GbkField, LetterField, RawField, StoredField, each with
//   bool put(const uint8_t* text, size_t length, uint8_t*& at, int& replaced)
//   that writes the field's text at at and moves at past it, or returns false
//   when the record has to take the way field by field;
// and after it gbkLine and letterLine, the kernel's GBK and letter-code
// lines, which may take whole records at a time and use framedLine for the
// others.
// No include guard: each kernel gets its own copy, compiled for its CPU.
// Everything is inline: the portable kernel is a header, and a vector
// kernel's file exports its lineOf as wholeLine.

// Unrolled for the layout: the number of fields, and the field after which
// bytes are skipped (none when kSkipAfter is kFields).
template <size_t kFields, size_t kSkipAfter, class Field>
[[gnu::always_inline]] inline bool framedLine(Field& field, const LineFrame& frame,
                                              const uint8_t* body, uint8_t* line,
                                              WholeLine& result) {
  uint8_t* at = line;
  const uint8_t* next = body;
  int replaced = 0;
#pragma GCC unroll 5
  for (size_t index = 0; index < kFields; ++index) {
    std::memcpy(at, frame.before[index], LineFrame::kMaxPiece);
    at += frame.beforeLength[index];
    size_t length = next[0];
    if (!field.put(next + 1, length, at, replaced)) return false;
    next += 1 + length;
    if (index == kSkipAfter) next += frame.skippedBytes;
  }
  std::memcpy(at, frame.end, LineFrame::kMaxPiece);
  at += frame.endLength;
  result.lineBytes = static_cast<size_t>(at - line);
  result.bodyBytes = static_cast<size_t>(next - body);
  result.replaced = replaced;
  return true;
}

template <class Field>
[[gnu::always_inline]] inline bool framedLine(const LineFrame& frame, const uint8_t* body,
                                              uint8_t* line, WholeLine& result) {
  // The layouts of the lists: five fields, or three with bytes skipped
  // after the second; any other is written field by field.
  Field field;
  if (frame.fields == 5 && frame.skippedBytes == 0) {
    return framedLine<5, 5>(field, frame, body, line, result);
  }
  if (frame.fields == 3 && frame.skipAfterField == 1) {
    return framedLine<3, 1>(field, frame, body, line, result);
  }
  return false;
}

inline bool gbkLine(const LineFrame& frame, const uint8_t* body, uint8_t* line, WholeLine& result);
inline bool letterLine(const LineFrame& frame, const uint8_t* body, uint8_t* line,
                       WholeLine& result);

// The kernel's whole line (convertWholeLine).
[[gnu::always_inline]] inline bool lineOf(const LineFrame& frame, TextEncoding encoding,
                                          const uint8_t* body, uint8_t* line, WholeLine& result) {
  switch (encoding) {
    case TextEncoding::kGbk:
      return gbkLine(frame, body, line, result);
    case TextEncoding::kLetterCode:
      return letterLine(frame, body, line, result);
    case TextEncoding::kRaw:
      return framedLine<RawField>(frame, body, line, result);
    case TextEncoding::kEightBit:
      return framedLine<StoredField>(frame, body, line, result);
  }
  return false;
}
