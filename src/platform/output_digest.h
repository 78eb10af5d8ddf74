// The SHA-256 of the output file as kept, computed while it is written and
// never by reading the file again: the bytes each write hands to the file are
// copied into a queue that a thread of its own (`output-digest`) hashes, so
// the hashing stays off the thread that writes. A workbook's ZIP writer goes
// back to fill in each entry's local header once the entry's data is known:
// the bytes from that header on are held in the queue, the fill-in is applied
// to them there, and they are hashed once the entry is settled, so the digest
// covers the final bytes in file order. While held they take memory (about
// one compressed entry). Hashing is OpenSSL's EVP SHA-256.
//
// Thread contract: the WrittenBytes calls come from the thread that writes
// the file (one at a time); Start, Result and the destructor from the owner's
// thread; ReadyResult from any thread, and it never waits.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/output_file.h"
#include "platform/status.h"
#include "platform/thread.h"

namespace file {

class OutputDigest final : public WrittenBytes {
 public:
  OutputDigest();
  ~OutputDigest() override;  // ends the thread
  OutputDigest(const OutputDigest&) = delete;
  OutputDigest& operator=(const OutputDigest&) = delete;

  // Starts the hashing thread; without it (a failure here) no digest is had.
  base::Status Start();

  // Waits until every byte told so far is hashed. True, with the kept file's
  // size and its digest in lower-case hex, when the last file opened was
  // kept whole; false when none was, or its bytes could not all be hashed.
  bool Result(uint64_t* bytes, std::string* hex);
  // As Result, but only when the digest is already known; never waits and
  // takes no lock (for a report written while the writer is stopped).
  bool ReadyResult(uint64_t* bytes, std::string* hex) const;

  void Opened() override;
  void Appended(std::string_view data) override;
  void MayOverwrite(uint64_t offset) override;
  void Settled() override;
  void Overwritten(uint64_t offset, std::string_view data) override;
  void Kept() override;
  void Dropped() override;

 private:
  struct Block {
    uint64_t offset = 0;  // in the file
    std::string bytes;
  };
  void Run();
  // Whether the front block may be hashed now; under `lock_`.
  bool FrontReady() const;
  void FinishLocked();

  mutable std::mutex lock_;
  std::condition_variable work_;  // a block is ready, a reset, or the end
  std::condition_variable idle_;  // the queue was drained
  std::deque<Block> queue_;
  std::vector<std::string> spare_;  // buffers of blocks hashed, for the next ones
  uint64_t end_ = 0;              // bytes appended to the current file
  uint64_t taken_ = 0;            // of which handed to the hash
  uint64_t hold_ = UINT64_MAX;    // bytes from here on wait for Settled
  bool reset_ = false;            // the next hash starts over (a new file)
  bool hashing_ = false;          // the thread hashes a block outside the lock
  bool broken_ = false;           // a hashed byte was overwritten: no digest
  bool kept_ = false;
  bool stop_ = false;
  void* ctx_ = nullptr;           // EVP_MD_CTX, touched by the thread or under `lock_` while idle
  base::Thread thread_;

  // The result, published once with `ready_` for ReadyResult.
  uint64_t result_bytes_ = 0;
  char result_hex_[65] = {};
  std::atomic<bool> ready_{false};
};

}  // namespace file
