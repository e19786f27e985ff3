// The output written on a thread of its own, so that the writes of one
// block run while the next one is converted: the converting thread fills
// whole blocks of a small pool and hands each over as it is (no copy); the
// writer thread writes them in order through the output's own sink, and
// gives them back. Worth it only where the process may run on two CPUs or
// more: on one it costs a little.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "text/byte_stream.h"

namespace songconv {

// A pool of four blocks of 512 KiB: fewer, larger hand-overs cost the two
// threads less waiting for each other. The first block handed out is
// filled only to kFirstBlockBytes, so that the file begins soon (a list read
// from a slow pipe shows in it early).
inline constexpr size_t kThreadBlockBytes = 512 * 1024;
inline constexpr size_t kThreadBlocks = 4;
inline constexpr size_t kFirstBlockBytes = kWriteBlock;
// The first block is one of the pool's, filled less far.
static_assert(kFirstBlockBytes <= kThreadBlockBytes && kFirstBlockBytes >= kMinWriteBlock);

struct WriterThread {
  ByteSink out;                         // what the thread writes through
  std::vector<uint8_t> memory;          // the pool: kThreadBlocks blocks
  std::vector<uint8_t*> spare;          // blocks to fill
  uint8_t* filled[kThreadBlocks] = {};  // blocks to write, oldest first
  size_t filledBytes[kThreadBlocks] = {};
  size_t first = 0;  // the oldest of filled
  size_t waiting = 0;
  bool started = false;  // the first block is handed out
  bool ending = false;
  int error = 0;  // the first write's failure
  std::mutex lock;
  std::condition_variable changed;
  std::thread thread;

  ~WriterThread();
};

// A writer thread over out, or null where none can be started.
std::unique_ptr<WriterThread> startWriterThread(ByteSink out);

// The sink that hands whole blocks to the thread (a ByteSink's takeBlock),
// and whose drain, once the writer is flushed, ends it.
ByteSink writerThreadSink(WriterThread& writer);

// Waits until every block handed over is written and ends the thread;
// returns 0, or the first write's failure.
int finishWriterThread(WriterThread& writer);

}  // namespace songconv
