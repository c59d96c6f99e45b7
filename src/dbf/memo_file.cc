// Memo files. The byte layouts are in memo_format.h.
#include "dbf/memo_file.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "core/bytes.h"
#include "core/errors.h"
#include "dbf/memo_format.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/path_names.h"

namespace vpdir::dbf {

using core::DbfError;
using core::Format;

namespace {

// Memo lock regions.
constexpr uint64_t kDb4MemoLockLength = 2;

constexpr uint64_t kMaxBlock = std::numeric_limits<uint32_t>::max();

uint64_t DivCeil(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Whether a dBase IV block starts with a memo's block header (the mark and
// the header length 8), which a free chunk's header does not hold in any
// file below 300 MB.
bool IsMemoStart(const uint8_t* block_start) {
  const auto header = memo::Db4BlockHeader::DecodeFrom(block_start);
  return header.mark == memo::kDb4BlockMark &&
         header.header_length == memo::kBlockHeaderSize;
}

}  // namespace

// Db3Memo ------------------------------------------------------------------

Db3Memo::Db3Memo(const std::string& memo_name, uint8_t version, bool read_write,
                 bool shared)
    : DiskFile(memo_name, read_write, shared), version_(version) {}

Db3Memo::~Db3Memo() = default;

void Db3Memo::OpenMemo() {
  OpenFile();
  block_size_ = memo::kDb3BlockSize;
}

std::string Db3Memo::BaseName(const std::string& file_name) {
  return platform::StemOf(file_name);
}

uint64_t Db3Memo::BlocksFor(uint64_t byte_count) const {
  uint64_t total = byte_count + block_header_length_ + terminator_length_;
  return std::max<uint64_t>(1, DivCeil(total, block_size_));
}

uint64_t Db3Memo::FileBlocks() {
  return DivCeil(static_cast<uint64_t>(FileSize()), block_size_);
}

uint32_t Db3Memo::FirstDataBlock() const {
  return static_cast<uint32_t>(
      std::max<uint64_t>(1, DivCeil(header_area_size_, block_size_)));
}

uint64_t Db3Memo::OccupiedBlocks(uint64_t text_length) const {
  // Only whole blocks of text are sure to belong to the memo: the
  // terminators of a memo written by another program may be missing.
  return DivCeil(text_length, block_size_);
}

uint32_t Db3Memo::ReadNextFree() {
  uint8_t field[memo::kNextFreeSize];
  if (ReadAt(field, sizeof field, memo::kOffNextFree) != sizeof field)
    throw DbfError(Format(core::msg::kMemoBad, full_name_.c_str()));
  return core::DecodeLE32(field);
}

void Db3Memo::WriteNextFree(uint32_t block) {
  uint8_t field[memo::kNextFreeSize];
  core::EncodeLE32(field, block);
  WriteAt(field, sizeof field, memo::kOffNextFree);
}

uint32_t Db3Memo::TakeNextFree(uint64_t n) {
  const uint64_t size = static_cast<uint64_t>(FileSize());
  const uint64_t full_blocks = size / block_size_;
  const uint64_t end = DivCeil(size, block_size_);
  uint64_t first = ReadNextFree();
  // A next free block inside the used part of the file would overwrite
  // memos; one past the end of the file would leave a hole (or point at a
  // huge offset). Either way the header is damaged and the end of the file
  // is the safe place. The used part ends at the last whole block, or
  // after a partly written last block that holds more than end-of-file
  // marks (a new dBase III file ends with one 0x1A after its header).
  bool trusted =
      first >= full_blocks && first <= end && first >= FirstDataBlock();
  if (trusted && first == full_blocks && end > full_blocks) {
    std::vector<char> tail(
        static_cast<size_t>(size - full_blocks * block_size_));
    const int64_t got =
        ReadAt(tail.data(), tail.size(), full_blocks * block_size_);
    trusted =
        std::all_of(tail.begin(), tail.begin() + std::max<int64_t>(got, 0),
                    [](char ch) { return ch == 0 || ch == memo::kDb3End; });
  }
  if (!trusted) first = std::max<uint64_t>(end, FirstDataBlock());
  if (first + n > kMaxBlock)
    throw DbfError(Format(core::msg::kMemoBad, full_name_.c_str()));
  WriteNextFree(static_cast<uint32_t>(first + n));
  return static_cast<uint32_t>(first);
}

uint32_t Db3Memo::AllocBlocks(size_t byte_count) {
  // Never in place: a write cut short would leave neither text.
  return TakeNextFree(BlocksFor(byte_count));
}

size_t Db3Memo::WriteTerminator(char* at) {
  std::memset(at, memo::kDb3End, memo::kDb3TerminatorSize);
  return memo::kDb3TerminatorSize;
}

uint32_t Db3Memo::ReadBlockHeader(const uint8_t* block_start) { return 0; }

void Db3Memo::SetLockProtocol(LockProtocol protocol) {
  switch (protocol) {
    case LockProtocol::kDefault:
    case LockProtocol::kFoxLock:
      lock_base_ = 0x40000000;
      lock_header_byte_ = 0x7FFFFFFE;
      break;
    case LockProtocol::kDB4Lock:
      lock_base_ = 0x40000000;
      lock_header_byte_ = 0xEFFFFFFF;
      break;
    case LockProtocol::kClipLock:
      lock_base_ = 1000000000;
      lock_header_byte_ = 1000000000;
      break;
    default:
      return;  // unknown values keep the previous numbers
  }
  protocol_ = protocol;
}

void Db3Memo::RenameMemo(const std::string& new_table_name) {
  RenameFile(platform::WithExtension(new_table_name,
                                     platform::ExtensionOf(full_name_)));
  // The header up to the name field and the byte after it, which is zero
  // in both ".dbt" kinds and ends a name of the full field's length.
  uint8_t header[memo::kDbtFieldsSize + 1];
  if (ReadAt(header, sizeof header, 0) != sizeof header) return;
  header[memo::kDbtFieldsSize] = 0;
  memo::EncodeTableName(header, BaseName(new_table_name));
  WriteAt(header, sizeof header, 0);
}

bool Db3Memo::Measure(uint32_t block, uint64_t* text_length) {
  const uint64_t size = static_cast<uint64_t>(FileSize());
  const uint64_t offset = static_cast<uint64_t>(block) * block_size_;
  if (block < FirstDataBlock() || offset >= size ||
      size - offset < block_header_length_)
    return false;
  const uint64_t available = size - offset - block_header_length_;
  uint64_t length = 0;
  if (block_header_length_ == 0) {
    // No stored length: count the bytes before the first 0x1A.
    std::vector<char> chunk(block_size_);
    const uint64_t limit = std::min<uint64_t>(available, kMaxDb3Length);
    while (length < limit) {
      size_t want =
          static_cast<size_t>(std::min<uint64_t>(block_size_, limit - length));
      int64_t got = ReadAt(chunk.data(), want, offset + length);
      if (got <= 0) break;
      const void* end = std::memchr(chunk.data(), memo::kDb3End, got);
      if (end != nullptr) {
        length += static_cast<const char*>(end) - chunk.data();
        break;
      }
      length += static_cast<uint64_t>(got);
    }
  } else {
    uint8_t head[memo::kBlockHeaderSize];
    if (ReadAt(head, sizeof head, offset) != sizeof head) return false;
    uint64_t stored;
    try {
      stored = ReadBlockHeader(head);
    } catch (const DbfError&) {
      return false;
    }
    // A stored length beyond the file is damage: reading to the end of the
    // file would hand out other memos' bytes, and freeing that many blocks
    // would free them.
    if (stored < block_header_length_ ||
        stored - block_header_length_ > available)
      return false;
    length = stored - block_header_length_;
  }
  *text_length = length;
  current_block_ = block;
  current_block_count_ =
      static_cast<uint32_t>(std::min(OccupiedBlocks(length), kMaxBlock));
  return true;
}

bool Db3Memo::Locate(uint32_t block, uint64_t* text_length, uint32_t* blocks) {
  if (block == 0 || !Measure(block, text_length)) return false;
  // The blocks the text surely takes (a dBase III memo of another program
  // may lack its terminators), at least its first.
  *blocks = static_cast<uint32_t>(std::min<uint64_t>(
      kMaxBlock, std::max<uint64_t>(1, OccupiedBlocks(*text_length))));
  return true;
}

std::vector<std::pair<uint32_t, uint32_t>> Db3Memo::FreeChunks(
    std::string* fault) {
  std::vector<std::pair<uint32_t, uint32_t>> chunks;
  if (!ReusesBlocks()) return chunks;
  const uint64_t end = FileBlocks();
  uint64_t link = ReadNextFree();
  while (link < end) {
    if (link < FirstDataBlock()) {
      *fault = "free chain links into the header (block " +
               std::to_string(link) + ")";
      break;
    }
    if (chunks.size() >= end) {
      *fault = "free chain runs in a loop";
      break;
    }
    uint8_t chunk[memo::kBlockHeaderSize];
    if (ReadAt(chunk, sizeof chunk, link * block_size_) != sizeof chunk) {
      *fault = "free chunk at block " + std::to_string(link) + " cut short";
      break;
    }
    if (IsMemoStart(chunk)) {
      *fault = "free chain leads to the memo at block " + std::to_string(link);
      break;
    }
    const auto [next, count] = memo::Db4FreeChunk::DecodeFrom(chunk);
    if (count == 0 || count > end - link) {
      *fault = "free chunk at block " + std::to_string(link) + " has " +
               std::to_string(count) + " blocks";
      break;
    }
    chunks.emplace_back(static_cast<uint32_t>(link), count);
    link = next;
  }
  return chunks;
}

size_t Db3Memo::MemoSize(uint32_t block) {
  if (block == 0) return 0;
  uint64_t length;
  if (!Measure(block, &length))
    throw DbfError(Format(core::msg::kMemoBad, full_name_.c_str()));
  return static_cast<size_t>(length);
}

size_t Db3Memo::MemoRead(char* buf, uint32_t block, size_t size) {
  if (size == 0) return 0;
  if (block == 0) {
    buf[0] = '\0';
    return 0;
  }
  const size_t n = std::min(size, MemoSize(block));
  const uint64_t offset =
      static_cast<uint64_t>(block) * block_size_ + block_header_length_;
  if (n > 0 && ReadAt(buf, n, offset) != static_cast<int64_t>(n))
    throw DbfError(Format(core::msg::kMemoBad, full_name_.c_str()));
  return n;
}

uint32_t Db3Memo::MemoWrite(const char* buf, uint32_t old_block, size_t size) {
  if (size == 0 && old_block == 0) return 0;
  // The largest text whose block header length and block numbers still fit
  // the formats' 32-bit fields.
  if (size > kMaxBlock - 2 * memo::kMaxBlockSize)
    throw DbfError(Format(core::msg::kMemoBad, full_name_.c_str()));

  // Held from allocation to the end of the write, released also on failure.
  class MemoUnlocker {
   public:
    explicit MemoUnlocker(Db3Memo* memo) : memo_(memo) {}
    ~MemoUnlocker() {
      if (memo_ == nullptr) return;
      try {
        memo_->UnlockAll();
      } catch (const DbfError&) {
        // The write's own outcome is what the caller needs to hear.
      }
    }

   private:
    Db3Memo* memo_;
  };
  if (shared_) MemoLock();
  MemoUnlocker unlocker(shared_ ? this : nullptr);

  // The memo being replaced stays as it is until ReleaseMemo: the record
  // points at it until the caller has written the new block number.
  current_block_ = 0;
  current_block_count_ = 0;
  if (size == 0) return 0;

  const uint32_t first = AllocBlocks(size);
  const uint64_t n = BlocksFor(size);
  std::vector<char> image(static_cast<size_t>(n * block_size_), 0);
  EncodeBlockHeader(reinterpret_cast<uint8_t*>(image.data()),
                    static_cast<uint32_t>(size));
  std::memcpy(image.data() + block_header_length_, buf, size);
  WriteTerminator(image.data() + block_header_length_ + size);
  WriteAt(image.data(), image.size(),
          static_cast<uint64_t>(first) * block_size_);
  current_block_ = first;
  current_block_count_ = static_cast<uint32_t>(n);
  return first;
}

void Db3Memo::ReleaseMemo(uint32_t block) {
  if (block == 0 || !ReusesBlocks() || !read_write_) return;
  try {
    if (shared_) MemoLock();
    uint64_t length;
    if (Measure(block, &length)) FreeBlocks(block);
  } catch (const DbfError&) {
    // The blocks stay unused; the record already points elsewhere.
  }
  current_block_ = 0;
  current_block_count_ = 0;
  if (shared_) {
    try {
      UnlockAll();
    } catch (const DbfError&) {
    }
  }
}

void Db3Memo::MemoReadAll(uint32_t block, std::string* text) {
  text->clear();
  if (block == 0) return;
  uint64_t length;
  // Measure never gives a length beyond the file: no allocation beyond it.
  if (!Measure(block, &length))
    throw DbfError(Format(core::msg::kMemoBad, full_name_.c_str()));
  text->resize(static_cast<size_t>(length));
  const uint64_t offset =
      static_cast<uint64_t>(block) * block_size_ + block_header_length_;
  if (length > 0 && ReadAt(text->data(), text->size(), offset) !=
                        static_cast<int64_t>(length))
    throw DbfError(Format(core::msg::kMemoBad, full_name_.c_str()));
}

uint64_t Db3Memo::BlockStamp(uint32_t block) {
  uint8_t head[8];
  if (block == 0 ||
      ReadAt(head, sizeof head, static_cast<uint64_t>(block) * block_size_) !=
          static_cast<int64_t>(sizeof head))
    return 0;
  return core::DecodeLE64(head);
}

void Db3Memo::MemoLock() {
  uint64_t offset = lock_base_;
  uint64_t length = 1;
  if (protocol_ == LockProtocol::kDB4Lock) {
    offset = lock_header_byte_ - 1;
    length = kDb4MemoLockLength;
  }
  const uint32_t interval = retry_interval_ms_;
  const uint32_t attempts =
      std::max<uint32_t>(1, interval == 0 ? 1 : lock_timeout_ms_ / interval);
  for (uint32_t attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0) platform::SleepMs(interval);
    if (LockRegion(offset, length)) return;
  }
  throw DbfError(Format(core::msg::kCanNotLock, full_name_.c_str()));
}

void Db3Memo::Zap() {
  std::vector<uint8_t> header(kZapSize, 0);
  ReadAt(header.data(), header.size(), 0);
  // Cut first: it is the step that needs full access, and nothing has been
  // changed when it is refused.
  Truncate(kZapSize);
  // Blocks after the header block that fall inside the kept bytes held
  // memos (dBase IV files with small blocks); they are cleared, and the
  // next memo goes past the kept bytes.
  const size_t header_end = std::max(block_size_, header_area_size_);
  if (header_end < header.size())
    std::fill(header.begin() + header_end, header.end(), 0);
  WriteAt(header.data(), header.size(), 0);
  WriteNextFree(static_cast<uint32_t>(DivCeil(kZapSize, block_size_)));
  current_block_ = 0;
  current_block_count_ = 0;
}

// Db4Memo ------------------------------------------------------------------

Db4Memo::Db4Memo(const std::string& memo_name, uint8_t version, bool read_write,
                 bool shared)
    : Db3Memo(memo_name, version, read_write, shared) {
  block_header_length_ = memo::kBlockHeaderSize;
  terminator_length_ = 0;
  header_area_size_ = memo::kDb4HeaderSize;
}

void Db4Memo::OpenMemo() {
  OpenFile();
  uint8_t header[memo::kDb4HeaderSize];
  if (ReadAt(header, sizeof header, 0) != sizeof header)
    throw DbfError(Format(core::msg::kMemoBad, full_name_.c_str()));
  const uint32_t block_size = memo::Db4Header::DecodeFrom(header).block_size;
  if (block_size < memo::kMinDb4BlockSize || block_size > memo::kMaxBlockSize)
    throw DbfError(Format(core::msg::kMemoBad, full_name_.c_str()));
  block_size_ = block_size;
  // A new file holds only the header; it is made one whole block long so
  // that block 1 starts where the block size says.
  const uint64_t size = static_cast<uint64_t>(FileSize());
  if (size < block_size_ && read_write_) {
    std::vector<char> block(block_size_, 0);
    if (ReadAt(block.data(), static_cast<size_t>(size), 0) !=
        static_cast<int64_t>(size))
      throw DbfError(Format(core::msg::kMemoBad, full_name_.c_str()));
    WriteAt(block.data(), block.size(), 0);
  }
}

uint32_t Db4Memo::ReadBlockHeader(const uint8_t* block_start) {
  const auto header = memo::Db4BlockHeader::DecodeFrom(block_start);
  if (header.mark != memo::kDb4BlockMark)
    throw DbfError(Format(core::msg::kMemoBad, full_name_.c_str()));
  return header.total_length;
}

void Db4Memo::EncodeBlockHeader(uint8_t* at, uint32_t text_length) const {
  memo::Db4BlockHeader header;
  header.total_length = text_length + memo::kBlockHeaderSize;
  header.EncodeTo(at);
}

uint64_t Db4Memo::OccupiedBlocks(uint64_t text_length) const {
  return DivCeil(text_length + memo::kBlockHeaderSize, block_size_);
}

void Db4Memo::FreeBlocks(uint32_t first_block) {
  // REQUIRES: first_block is the current memo, measured against the file.
  const uint32_t count = current_block_count_;
  if (first_block == 0 || count == 0) return;
  const uint32_t head = ReadNextFree();
  if (head == first_block) return;  // already the first free chunk
  uint8_t chunk[memo::kBlockHeaderSize];
  memo::Db4FreeChunk{head, count}.EncodeTo(chunk);
  WriteAt(chunk, sizeof chunk,
          static_cast<uint64_t>(first_block) * block_size_);
  WriteNextFree(first_block);
}

uint32_t Db4Memo::AllocBlocks(size_t byte_count) {
  const uint64_t n = BlocksFor(byte_count);

  // First fit along the free chain. Invariant: link_offset is where the
  // link that led to `link` is stored (the file header's free-chain head,
  // or the next-chunk field of a chunk).
  static_assert(memo::kNextFreeSize == sizeof(uint32_t));
  const uint64_t end = FileBlocks();
  uint64_t link_offset = memo::kOffNextFree;
  uint64_t link = ReadNextFree();
  uint64_t steps = 0;
  while (link < end) {
    // A link into the header, a chunk that does not fit in the file, or
    // more chunks than the file has blocks (a loop) mean the chain is
    // damaged from here on. The damaged rest is cut off and treated as the
    // end of the chain, so the blocks it names are never handed out.
    if (link < FirstDataBlock() || ++steps > end) break;
    uint8_t chunk[memo::kBlockHeaderSize];
    if (ReadAt(chunk, sizeof chunk, link * block_size_) != sizeof chunk) break;
    // A chunk that starts like a memo is a live memo as far as can be told:
    // a chain that leads there would hand out a record's blocks.
    if (IsMemoStart(chunk))
      throw DbfError(Format(core::msg::kMemoBad, full_name_.c_str()));
    const auto [next, count] = memo::Db4FreeChunk::DecodeFrom(chunk);
    if (count == 0 || count > end - link) break;
    if (count >= n) {
      uint32_t replacement = next;
      if (count > n) {
        // The rest of the chunk stays free in the chunk's place.
        replacement = static_cast<uint32_t>(link + n);
        uint8_t rest[memo::kBlockHeaderSize];
        memo::Db4FreeChunk{next, static_cast<uint32_t>(count - n)}.EncodeTo(
            rest);
        WriteAt(rest, sizeof rest, (link + n) * block_size_);
      }
      uint8_t field[memo::kNextFreeSize];
      core::EncodeLE32(field, replacement);
      WriteAt(field, sizeof field, link_offset);
      return static_cast<uint32_t>(link);
    }
    link_offset = link * block_size_ + memo::kOffChunkNext;
    link = next;
  }
  // Nothing fits: the memo goes at the end of the file, and the link that
  // ended the chain now points past it.
  if (end + n > kMaxBlock)
    throw DbfError(Format(core::msg::kMemoBad, full_name_.c_str()));
  uint8_t field[memo::kNextFreeSize];
  core::EncodeLE32(field, static_cast<uint32_t>(end + n));
  WriteAt(field, sizeof field, link_offset);
  return static_cast<uint32_t>(end);
}

// FptMemo ------------------------------------------------------------------

FptMemo::FptMemo(const std::string& memo_name, uint8_t version, bool read_write,
                 bool shared)
    : Db3Memo(memo_name, version, read_write, shared) {
  block_header_length_ = memo::kBlockHeaderSize;
  terminator_length_ = 0;
  header_area_size_ = memo::kFptHeaderSize;
}

void FptMemo::OpenMemo() {
  OpenFile();
  uint8_t header[memo::kFptFieldsSize];
  if (ReadAt(header, sizeof header, 0) != sizeof header)
    throw DbfError(Format(core::msg::kMemoBad, full_name_.c_str()));
  const uint32_t block_size =
      memo::FptHeader::DecodeFrom(header).block_size & memo::kFptBlockSizeMask;
  if (block_size == 0)
    throw DbfError(Format(core::msg::kMemoBad, full_name_.c_str()));
  block_size_ = block_size;
}

uint32_t FptMemo::ReadBlockHeader(const uint8_t* block_start) {
  const auto [type, length] = memo::FptBlockHeader::DecodeFrom(block_start);
  // Types 0 and 1 are read as text.
  if (type > memo::kFptTypeText)
    throw DbfError(Format(core::msg::kMemoBad, full_name_.c_str()));
  // Saturates: such a length is cut to the file by the caller anyway.
  if (length > kMaxBlock - memo::kBlockHeaderSize) return kMaxBlock;
  return length + memo::kBlockHeaderSize;
}

void FptMemo::EncodeBlockHeader(uint8_t* at, uint32_t text_length) const {
  memo::FptBlockHeader{memo::kFptTypeText, text_length}.EncodeTo(at);
}

uint64_t FptMemo::OccupiedBlocks(uint64_t text_length) const {
  return DivCeil(text_length + memo::kBlockHeaderSize, block_size_);
}

uint32_t FptMemo::AllocBlocks(size_t byte_count) {
  return TakeNextFree(BlocksFor(byte_count));
}

uint32_t FptMemo::ReadNextFree() {
  uint8_t field[memo::kNextFreeSize];
  if (ReadAt(field, sizeof field, memo::kOffNextFree) != sizeof field)
    throw DbfError(Format(core::msg::kMemoBad, full_name_.c_str()));
  return core::DecodeBE32(field);
}

void FptMemo::WriteNextFree(uint32_t block) {
  uint8_t field[memo::kNextFreeSize];
  core::EncodeBE32(field, block);
  WriteAt(field, sizeof field, memo::kOffNextFree);
}

void FptMemo::RenameMemo(const std::string& new_table_name) {
  // The ".fpt" header holds no name.
  RenameFile(platform::WithExtension(new_table_name,
                                     platform::ExtensionOf(full_name_)));
}

// Opening and creating -----------------------------------------------------

std::string MemoFileName(const std::string& table_name, bool foxpro) {
  std::string ext = platform::ExtensionOf(table_name);
  if (ext.empty()) ext = ".DBF";
  bool upper = false;  // letters of the table's extension all upper case
  for (char c : ext) {
    if (c >= 'a' && c <= 'z') {
      upper = false;
      break;
    }
    if (c >= 'A' && c <= 'Z') upper = true;
  }
  const bool container = ext.size() == 4 && (ext[1] == 'd' || ext[1] == 'D') &&
                         (ext[2] == 'b' || ext[2] == 'B') &&
                         (ext[3] == 'c' || ext[3] == 'C');
  std::string memo_ext = container ? ".dct" : foxpro ? ".fpt" : ".dbt";
  if (upper) {
    for (char& c : memo_ext) c = static_cast<char>(c >= 'a' ? c - 32 : c);
  }
  return platform::WithExtension(table_name, memo_ext);
}

std::unique_ptr<Db3Memo> OpenMemoFile(const std::string& table_full_name,
                                      uint8_t version, bool read_write,
                                      bool shared, LockProtocol protocol) {
  bool foxpro = false;
  switch (version) {
    case 0x83:
    case 0x8B:
      break;
    case 0xF5:
    case 0x30:
      foxpro = true;
      break;
    default:
      throw DbfError(
          Format(core::msg::kHeaderInvalid, table_full_name.c_str()));
  }
  const std::string name =
      platform::ResolveName(MemoFileName(table_full_name, foxpro));
  std::unique_ptr<Db3Memo> memo;
  if (version == 0x83) {
    memo = std::make_unique<Db3Memo>(name, version, read_write, shared);
  } else if (version == 0x8B) {
    memo = std::make_unique<Db4Memo>(name, version, read_write, shared);
  } else {
    memo = std::make_unique<FptMemo>(name, version, read_write, shared);
  }
  memo->SetLockProtocol(protocol);
  memo->OpenMemo();
  return memo;
}

void WriteNewMemoFile(NewMemoKind kind, const std::string& memo_name,
                      const std::string& base_name) {
  std::vector<uint8_t> bytes;
  switch (kind) {
    case NewMemoKind::kDb3:
      // The header block, then one end mark.
      bytes.assign(memo::kDb3HeaderSize + 1, 0);
      memo::Db3Header{memo::kNewDbtNextFree, base_name}.EncodeTo(bytes.data());
      bytes[memo::kDb3HeaderSize] = memo::kDb3End;
      break;
    case NewMemoKind::kDb4:
    case NewMemoKind::kCopyDb4:
      // A copy pads the header to one whole block.
      bytes.assign(kind == NewMemoKind::kDb4 ? memo::kDb4HeaderSize
                                             : memo::kNewDb4BlockSize,
                   0);
      memo::Db4Header{memo::kNewDbtNextFree, base_name, memo::kNewDb4BlockSize}
          .EncodeTo(bytes.data());
      break;
    case NewMemoKind::kFoxPro:
      bytes.assign(memo::kFptHeaderSize, 0);
      memo::FptHeader{memo::kNewFptNextFree, memo::kNewFptBlockSize}.EncodeTo(
          bytes.data());
      break;
    case NewMemoKind::kCopyOther:
      bytes.assign(memo::kDb3HeaderSize, 0);
      memo::Db3Header{memo::kNewDbtNextFree, base_name}.EncodeTo(bytes.data());
      break;
  }
  DiskFile file(memo_name, /*read_write=*/true, /*shared=*/false);
  file.CreateFile();
  file.WriteAt(bytes.data(), bytes.size(), 0);
  file.CloseFile();
}

}  // namespace vpdir::dbf
