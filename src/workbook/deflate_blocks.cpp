#include "workbook/deflate_blocks.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#if SONGCONV_WORKBOOK_THREADS
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#endif

namespace songconv {

namespace {

// zlib moves its window back, and every entry of its hash tables with it,
// each time its input passes twice the window less the lookahead (64 KiB
// less 262 bytes): a fifth of the time at level 1. So a block is deflated
// in pieces that stay below that, each a fresh stream ended by a sync flush
// (about 1 % more output for a sheet).
constexpr size_t kDeflatePieceBytes = size_t{63} << 10;

// The room a block's compressed bytes can need: zlib's bound for each of
// its pieces, at most 26 bytes over the piece, and each piece's sync flush,
// an empty stored block of 5 bytes and the bits before it.
constexpr size_t compressedRoom(size_t bytes) {
  return bytes + bytes / 1000 + (bytes >> 12) + 1024;
}
constexpr size_t kLargestBlock = kDeflateBlockBytes + kDeflateReserveBytes;
static_assert(compressedRoom(kLargestBlock) - kLargestBlock >=
                  (kLargestBlock / kDeflatePieceBytes + 1) * 32,
              "a block's room holds each piece's bound and flush");

// A final empty block (fixed codes, no symbol but the end): what ends a
// stream made of blocks each ended by a sync flush.
constexpr uint8_t kFinalBlock[] = {0x03, 0x00};

enum class SlotState : uint8_t { kFree, kQueued, kDone };

struct Slot {
  std::unique_ptr<uint8_t[]> in;
  size_t inCount = 0;
  std::unique_ptr<uint8_t[]> out;
  size_t outCount = 0;
  uint32_t crc = 0;
  bool failed = false;
  SlotState state = SlotState::kFree;
};

}  // namespace

struct DeflatePool {
  std::vector<Slot> slots;
  std::vector<z_stream> streams;  // one per worker and one for the caller
  uint64_t submitted = 0;         // blocks handed to the workers
  uint64_t written = 0;           // blocks handed to the sink
#if SONGCONV_WORKBOOK_THREADS
  uint64_t started = 0;  // blocks a worker took
  bool stopping = false;
  std::mutex lock;
  std::condition_variable work;
  std::condition_variable done;
  std::vector<std::thread> workers;
#endif
  ~DeflatePool() {
#if SONGCONV_WORKBOOK_THREADS
    {
      std::lock_guard<std::mutex> guard(lock);
      stopping = true;
    }
    work.notify_all();
    for (std::thread& worker : workers) worker.join();
#endif
    for (z_stream& z : streams) deflateEnd(&z);
  }
};

namespace {

void compressSlot(z_stream& z, Slot& slot) {
  slot.crc = static_cast<uint32_t>(crc32(0, slot.in.get(), static_cast<uInt>(slot.inCount)));
  z.next_out = slot.out.get();
  z.avail_out = static_cast<uInt>(compressedRoom(kLargestBlock));
  slot.failed = false;
  for (size_t at = 0; at < slot.inCount && !slot.failed; at += kDeflatePieceBytes) {
    deflateReset(&z);
    z.next_in = slot.in.get() + at;
    z.avail_in = static_cast<uInt>(std::min(kDeflatePieceBytes, slot.inCount - at));
    int result = deflate(&z, Z_SYNC_FLUSH);
    // With room enough the whole piece and its flush fit in one call.
    slot.failed = (result != Z_OK && result != Z_BUF_ERROR) || z.avail_in != 0 || z.avail_out == 0;
  }
  slot.outCount = static_cast<size_t>(z.next_out - slot.out.get());
}

#if SONGCONV_WORKBOOK_THREADS
// Compresses block, which the calling thread took, on z, and says it is done.
void compressTaken(DeflatePool& pool, z_stream& z, uint64_t block) {
  Slot& slot = pool.slots[block % pool.slots.size()];
  compressSlot(z, slot);
  {
    std::lock_guard<std::mutex> guard(pool.lock);
    slot.state = SlotState::kDone;
  }
  pool.done.notify_all();
}

void runWorker(DeflatePool& pool, size_t index) {
  for (;;) {
    uint64_t block;
    {
      std::unique_lock<std::mutex> guard(pool.lock);
      pool.work.wait(guard, [&] { return pool.stopping || pool.started < pool.submitted; });
      if (pool.started == pool.submitted) return;
      block = pool.started++;
    }
    compressTaken(pool, pool.streams[index], block);
  }
}

// Compresses, on the caller's own stream, the oldest block that no worker
// has taken; false when there is none (or no worker, and the caller
// compresses each block as it is submitted).
bool compressWaiting(DeflatePool& pool) {
  if (pool.workers.empty()) return false;
  uint64_t block;
  {
    std::lock_guard<std::mutex> guard(pool.lock);
    if (pool.started == pool.submitted) return false;
    block = pool.started++;
  }
  compressTaken(pool, pool.streams.back(), block);
  return true;
}
#endif

Slot& filling(DeflateStream& stream) {
  DeflatePool& pool = *stream.pool;
  return pool.slots[pool.submitted % pool.slots.size()];
}

// Hands the oldest compressed block to the sink; waits for it when wait is
// set, else only takes one that is done. False when there was none to take.
bool writeOldest(DeflateStream& stream, bool wait) {
  DeflatePool& pool = *stream.pool;
  if (pool.written == pool.submitted) return false;
  Slot& slot = pool.slots[pool.written % pool.slots.size()];
#if SONGCONV_WORKBOOK_THREADS
  {
    std::unique_lock<std::mutex> guard(pool.lock);
    if (!wait && slot.state != SlotState::kDone) return false;
    pool.done.wait(guard, [&] { return slot.state == SlotState::kDone; });
  }
#else
  (void)wait;
#endif
  if (slot.failed) stream.memoryFailed = true;
  if (!deflateFailed(stream)) {
    stream.crc = static_cast<uint32_t>(
        crc32_combine(stream.crc, slot.crc, static_cast<z_off_t>(slot.inCount)));
    stream.inBytes += slot.inCount;
    if (int error = stream.sink.write(stream.sink.context, slot.out.get(), slot.outCount)) {
      stream.error = error;
    } else {
      stream.outBytes += slot.outCount;
    }
  }
  slot.inCount = 0;
  slot.state = SlotState::kFree;
  ++pool.written;
  return true;
}

// Hands the block being filled to be compressed, and makes the next slot
// free to fill.
void submitBlock(DeflateStream& stream) {
  DeflatePool& pool = *stream.pool;
  Slot& slot = filling(stream);
  if (slot.inCount == 0) return;
#if SONGCONV_WORKBOOK_THREADS
  if (!pool.workers.empty()) {
    {
      std::lock_guard<std::mutex> guard(pool.lock);
      slot.state = SlotState::kQueued;
      ++pool.submitted;
    }
    pool.work.notify_one();
    while (writeOldest(stream, false)) {
    }
    // With every slot taken, the caller compresses a block that waits for a
    // worker rather than wait itself: on few CPUs it is one more compressor.
    while (pool.submitted - pool.written == pool.slots.size()) {
      if (!compressWaiting(pool)) writeOldest(stream, true);
      while (writeOldest(stream, false)) {
      }
    }
    return;
  }
#endif
  compressSlot(pool.streams[0], slot);
  slot.state = SlotState::kDone;
  ++pool.submitted;
  writeOldest(stream, true);
}

}  // namespace

DeflateStream::DeflateStream() = default;
DeflateStream::~DeflateStream() = default;

bool openDeflate(DeflateStream& stream, unsigned threads, int level) {
#if !SONGCONV_WORKBOOK_THREADS
  threads = 1;
#endif
  threads = std::max(threads, 1u);
  auto pool = std::make_unique<DeflatePool>();
  // Two blocks more than workers: one filling, one being written.
  pool->slots.resize(threads == 1 ? 1 : threads + 2);
  for (Slot& slot : pool->slots) {
    slot.in.reset(new (std::nothrow) uint8_t[kLargestBlock]);
    slot.out.reset(new (std::nothrow) uint8_t[compressedRoom(kLargestBlock)]);
    if (!slot.in || !slot.out) return false;
  }
  // zlib's state points back at its stream: each is set up where it stays.
  // One stream per worker, and with workers one more for the caller.
  pool->streams.resize(threads == 1 ? 1 : threads + 1);
  for (size_t i = 0; i < pool->streams.size(); ++i) {
    if (deflateInit2(&pool->streams[i], level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      pool->streams.resize(i);
      return false;
    }
  }
#if SONGCONV_WORKBOOK_THREADS
  if (threads > 1) {
    // A worker for each thread but the caller's, which compresses too, as
    // many as the system starts (none: the caller compresses alone).
    try {
      for (unsigned i = 0; i + 1 < threads; ++i) {
        pool->workers.emplace_back(runWorker, std::ref(*pool), static_cast<size_t>(i));
      }
    } catch (const std::system_error&) {
    }
  }
#endif
  stream.pool = std::move(pool);
  return true;
}

void startDeflate(DeflateStream& stream, ByteSink sink) {
  stream.sink = sink;
  stream.crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
  stream.inBytes = 0;
  stream.outBytes = 0;
  stream.error = 0;
  stream.memoryFailed = false;
}

uint8_t* reserveDeflate(DeflateStream& stream) {
  Slot& slot = filling(stream);
  if (slot.inCount >= kDeflateBlockBytes) {
    submitBlock(stream);
    return filling(stream).in.get();
  }
  return slot.in.get() + slot.inCount;
}

void commitDeflate(DeflateStream& stream, size_t count) {
  filling(stream).inCount += count;
}

void appendDeflate(DeflateStream& stream, const void* bytes, size_t count) {
  const auto* from = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    uint8_t* room = reserveDeflate(stream);
    size_t part = std::min(count, kDeflateReserveBytes);
    std::memcpy(room, from, part);
    commitDeflate(stream, part);
    from += part;
    count -= part;
  }
}

bool finishDeflate(DeflateStream& stream) {
  submitBlock(stream);
#if SONGCONV_WORKBOOK_THREADS
  // The caller compresses what no worker has taken yet, then waits.
  while (compressWaiting(*stream.pool) || writeOldest(stream, false)) {
  }
#endif
  while (writeOldest(stream, true)) {
  }
  if (!deflateFailed(stream)) {
    if (int error = stream.sink.write(stream.sink.context, kFinalBlock, sizeof kFinalBlock)) {
      stream.error = error;
    } else {
      stream.outBytes += sizeof kFinalBlock;
    }
  }
  return !deflateFailed(stream);
}

}  // namespace songconv
