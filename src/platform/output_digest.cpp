#include "platform/output_digest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace file {
namespace {

// A block holds at least this much, so small writes cost no queue entry of
// their own.
constexpr size_t kJoinBelow = size_t{256} << 10;
// Buffers kept for reuse (a few blocks' worth: the hash keeps up).
constexpr size_t kSpareBlocks = 8;
// Past this many bytes queued (none held), the writer waits for the hash.
constexpr uint64_t kMaxQueued = uint64_t{64} << 20;

EVP_MD_CTX* Ctx(void* p) { return static_cast<EVP_MD_CTX*>(p); }

}  // namespace

OutputDigest::OutputDigest() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ != nullptr && EVP_DigestInit_ex(Ctx(ctx_), EVP_sha256(), nullptr) != 1) broken_ = true;
}

OutputDigest::~OutputDigest() {
  {
    std::lock_guard hold(lock_);
    stop_ = true;
  }
  work_.notify_all();
  thread_.Join();
  EVP_MD_CTX_free(Ctx(ctx_));
}

base::Status OutputDigest::Start() {
  if (ctx_ == nullptr) return base::Status::Error("out of memory");
  return thread_.Start("output-digest", [this] { Run(); });
}

bool OutputDigest::FrontReady() const {
  if (queue_.empty()) return false;
  const Block& front = queue_.front();
  return front.offset + front.bytes.size() <= hold_;
}

void OutputDigest::Run() {
  // However the thread ends (out of memory, say), nobody waits for it again:
  // the writer goes on, and Result gives no digest.
  struct Ended {
    OutputDigest* digest;
    ~Ended() {
      std::lock_guard hold(digest->lock_);
      digest->stop_ = true;
      digest->idle_.notify_all();
    }
  } ended{this};
  std::unique_lock hold(lock_);
  while (true) {
    work_.wait(hold, [&] { return stop_ || reset_ || FrontReady(); });
    if (reset_) {
      if (EVP_DigestInit_ex(Ctx(ctx_), EVP_sha256(), nullptr) != 1) broken_ = true;
      reset_ = false;
      idle_.notify_all();
      continue;
    }
    if (!FrontReady()) break;  // stopped with nothing left to hash
    Block block = std::move(queue_.front());
    queue_.pop_front();
    taken_ = block.offset + block.bytes.size();
    hashing_ = true;
    hold.unlock();
    const bool ok = EVP_DigestUpdate(Ctx(ctx_), block.bytes.data(), block.bytes.size()) == 1;
    hold.lock();
    hashing_ = false;
    // Fresh memory costs the writer page faults; a hashed block's is reused.
    if (spare_.size() < kSpareBlocks) {
      block.bytes.clear();
      spare_.push_back(std::move(block.bytes));
    }
    if (!ok) broken_ = true;
    if (!FrontReady()) FinishLocked();
    idle_.notify_all();
  }
}

void OutputDigest::Opened() {
  std::lock_guard hold(lock_);
  queue_.clear();
  end_ = taken_ = 0;
  hold_ = UINT64_MAX;
  reset_ = true;
  broken_ = false;
  kept_ = false;
  ready_.store(false);
  work_.notify_all();
}

void OutputDigest::Appended(std::string_view data) {
  if (data.empty()) return;
  std::unique_lock hold(lock_);
  // A writer far ahead of the hash waits, unless the queue is held for a
  // header still to be filled in.
  idle_.wait(hold, [&] { return stop_ || end_ - taken_ < kMaxQueued || hold_ != UINT64_MAX; });
  // Joined to the last block only where it fits without the block growing:
  // growing would move it into fresh memory.
  if (!queue_.empty() && !queue_.back().bytes.empty() &&
      queue_.back().bytes.capacity() - queue_.back().bytes.size() >= data.size()) {
    queue_.back().bytes.append(data);
  } else {
    Block block;
    block.offset = end_;
    if (!spare_.empty()) {
      block.bytes = std::move(spare_.back());
      spare_.pop_back();
    }
    block.bytes.reserve(std::max(kJoinBelow, data.size()));
    block.bytes.assign(data);
    queue_.push_back(std::move(block));
  }
  end_ += data.size();
  work_.notify_all();
}

void OutputDigest::MayOverwrite(uint64_t offset) {
  std::lock_guard hold(lock_);
  hold_ = std::min(hold_, offset);
}

void OutputDigest::Settled() {
  {
    std::lock_guard hold(lock_);
    hold_ = UINT64_MAX;
  }
  work_.notify_all();
}

void OutputDigest::Overwritten(uint64_t offset, std::string_view data) {
  std::lock_guard hold(lock_);
  // Bytes already hashed, or never appended, cannot be changed now.
  if (offset < taken_ || offset + data.size() > end_) {
    broken_ = true;
    return;
  }
  for (Block& block : queue_) {
    const uint64_t from = std::max(offset, block.offset);
    const uint64_t to = std::min(offset + data.size(), block.offset + block.bytes.size());
    if (from >= to) continue;
    std::memcpy(block.bytes.data() + (from - block.offset), data.data() + (from - offset), to - from);
  }
}

void OutputDigest::Kept() {
  {
    std::lock_guard hold(lock_);
    kept_ = true;
    hold_ = UINT64_MAX;
    FinishLocked();
  }
  work_.notify_all();
}

void OutputDigest::Dropped() {
  std::lock_guard hold(lock_);
  queue_.clear();
  kept_ = false;
  hold_ = UINT64_MAX;
  idle_.notify_all();
}

void OutputDigest::FinishLocked() {
  if (ready_.load() || !kept_ || broken_ || reset_ || hashing_ || taken_ != end_) return;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  if (copy == nullptr || EVP_MD_CTX_copy_ex(copy, Ctx(ctx_)) != 1 ||
      EVP_DigestFinal_ex(copy, md, &size) != 1 || size != 32) {
    EVP_MD_CTX_free(copy);
    return;
  }
  EVP_MD_CTX_free(copy);
  static const char kHex[] = "0123456789abcdef";
  for (unsigned i = 0; i < size; ++i) {
    result_hex_[2 * i] = kHex[md[i] >> 4];
    result_hex_[2 * i + 1] = kHex[md[i] & 15];
  }
  result_bytes_ = end_;
  ready_.store(true);
}

bool OutputDigest::Result(uint64_t* bytes, std::string* hex) {
  std::unique_lock hold(lock_);
  if (thread_.running()) {
    idle_.wait(hold, [&] { return stop_ || (!hashing_ && !reset_ && !FrontReady()); });
  }
  FinishLocked();
  hold.unlock();
  return ReadyResult(bytes, hex);
}

bool OutputDigest::ReadyResult(uint64_t* bytes, std::string* hex) const {
  if (!ready_.load()) return false;
  *bytes = result_bytes_;
  *hex = result_hex_;
  return true;
}

}  // namespace file
