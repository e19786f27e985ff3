#include "app/writer_thread.h"

#include <system_error>

namespace songconv {

namespace {

// The thread: each block in the order handed over, written unless a write
// has failed before (then only given back), until the run ends.
void writeBlocks(WriterThread& writer) {
  std::unique_lock<std::mutex> held(writer.lock);
  for (;;) {
    writer.changed.wait(held, [&] { return writer.waiting > 0 || writer.ending; });
    if (writer.waiting == 0) return;
    uint8_t* block = writer.filled[writer.first];
    const size_t count = writer.filledBytes[writer.first];
    const bool failed = writer.error != 0;
    held.unlock();
    const int error = failed ? 0 : writer.out.write(writer.out.context, block, count);
    held.lock();
    if (writer.error == 0) writer.error = error;
    writer.first = (writer.first + 1) % kThreadBlocks;
    --writer.waiting;
    writer.spare.push_back(block);
    writer.changed.notify_all();
  }
}

// ByteSink's takeBlock: queues the filled block (none on the first call)
// and gives back a spare one, waiting for the thread to free one if need
// be.
int takeBlock(void* context, uint8_t*& block, size_t& size, size_t count) {
  auto& writer = *static_cast<WriterThread*>(context);
  std::unique_lock<std::mutex> held(writer.lock);
  if (block != nullptr && count > 0) {
    const size_t at = (writer.first + writer.waiting) % kThreadBlocks;
    writer.filled[at] = block;
    writer.filledBytes[at] = count;
    ++writer.waiting;
    writer.changed.notify_all();
  } else if (block != nullptr) {
    writer.spare.push_back(block);
  }
  writer.changed.wait(held, [&] { return !writer.spare.empty(); });
  block = writer.spare.back();
  writer.spare.pop_back();
  size = writer.started ? kThreadBlockBytes : kFirstBlockBytes;
  writer.started = true;
  return writer.error;
}

}  // namespace

WriterThread::~WriterThread() {
  if (thread.joinable()) finishWriterThread(*this);
}

std::unique_ptr<WriterThread> startWriterThread(ByteSink out) {
  auto writer = std::make_unique<WriterThread>();
  writer->out = out;
  writer->memory.resize(kThreadBlocks * kThreadBlockBytes);
  for (size_t i = 0; i < kThreadBlocks; ++i)
    writer->spare.push_back(writer->memory.data() + i * kThreadBlockBytes);
  try {
    writer->thread = std::thread(writeBlocks, std::ref(*writer));
  } catch (const std::system_error&) {
    return nullptr;  // no thread: the run writes its blocks itself
  }
  return writer;
}

// ByteSink's drain: every block written, the thread ended.
int drain(void* context) {
  return finishWriterThread(*static_cast<WriterThread*>(context));
}

ByteSink writerThreadSink(WriterThread& writer) {
  ByteSink sink;
  sink.context = &writer;
  sink.takeBlock = takeBlock;
  sink.drain = drain;
  return sink;
}

int finishWriterThread(WriterThread& writer) {
  {
    std::lock_guard<std::mutex> held(writer.lock);
    writer.ending = true;
  }
  writer.changed.notify_all();
  if (writer.thread.joinable()) writer.thread.join();
  return writer.error;
}

}  // namespace songconv
