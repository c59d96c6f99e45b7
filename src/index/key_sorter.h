// KeySorter: the bulk sorter behind every index build. A build adds one
// (key, record number) pair per record, then fetches the pairs back in index
// order and hands them to a format's bottom-up tree writer.
#ifndef VPDIR_INDEX_KEY_SORTER_H_
#define VPDIR_INDEX_KEY_SORTER_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "core/variant.h"

namespace vpdir::index {

// Order of the keys that come out of Fetch:
//  - by kind first (binary, character, numeric, date), then by value:
//    character keys as unsigned bytes (through the collation table when one
//    is given) with the shorter text taken as blank-padded, which is how the
//    index trees compare them; numeric keys as doubles; dates as day
//    numbers; binary keys byte by byte, then by length;
//  - a descending sorter reverses the value order;
//  - equal keys come out in record-number order, ascending in an ascending
//    sort and descending in a descending one (the order in which the trees
//    keep duplicates); the same (key, record) added twice comes out twice;
//  - a unique sort returns each key value once, with the lowest record
//    number that carries it, in either direction.
//
// Memory: keys are held as fixed-length records in one buffer and sorted
// there (MSD radix sort). When the buffer reaches the memory limit it is
// sorted and written as a run to an anonymous temporary file; Fetch merges
// the runs with the last buffer. Peak memory is about twice the buffer plus
// one read buffer per run.
class KeySorter {
 public:
  // Longest key the sorter accepts, in bytes.
  static constexpr int kMaxKeyLength = 240;
  // Default limit of the in-memory key buffer, in bytes.
  static constexpr size_t kDefaultMemoryLimit = size_t{128} << 20;

  // max_key_length: the key length + 1, as a build passes it (for N and D
  // keys 8 + 1). collation: a 256-byte weight table applied to character
  // keys, or null for plain byte order; it must outlive the sorter.
  // Throws DbfError "Sort key length must be 1-%d bytes, is %d" when the key
  // length is negative or above kMaxKeyLength.
  KeySorter(int max_key_length, const unsigned char* collation, bool ascending,
            bool unique);
  virtual ~KeySorter();
  KeySorter(const KeySorter&) = delete;
  KeySorter& operator=(const KeySorter&) = delete;

  // Adds a key of kind character (trailing blanks do not count), numeric,
  // date or binary. Throws DbfError "Cannot add sort keys after beginning
  // retrieval" once fetching has begun, "Variant type cannot be sorted" for
  // any other kind, "Sort key length must be 1-%d bytes, is %d" for a value
  // longer than the key length.
  void Add(const core::Variant& value, int32_t record);

  // Next key in order and its record number; false when all have been
  // returned. The first call ends the adding phase. Character keys come back
  // without trailing blanks, numeric keys as doubles, dates as day numbers.
  bool Fetch(core::Variant* value, int32_t* record);

  // A hint that about count keys will be added (saves regrowing the buffer;
  // never grows it past the memory limit).
  void Reserve(size_t count);
  // Limit of the in-memory key buffer; takes effect for keys added after
  // the call. At least one key always fits.
  void set_memory_limit(size_t bytes) { memory_limit_ = bytes; }

  int key_length() const { return key_length_; }
  bool ascending() const { return ascending_; }
  bool unique() const { return unique_; }
  // Keys added so far.
  int64_t count() const { return count_; }
  // Runs written to the temporary file so far (0 while everything fits in
  // memory).
  size_t spilled_runs() const { return runs_.size(); }

 private:
  struct Run {
    uint64_t offset;  // of its first record in the temporary file
    uint64_t count;   // records
  };
  class RunReader;

  // Encodes value and record into the fixed-length record at out.
  void Encode(const core::Variant& value, int32_t record, uint8_t* out) const;
  // Decodes a record into value and record number.
  void Decode(const uint8_t* in, core::Variant* value, int32_t* record) const;
  // Sorts the buffer and appends it to the temporary file as one run.
  void Spill();
  void SortBuffer();
  // Starts fetching: sorts the buffer, opens the run readers.
  void BeginFetch();
  // The next record in merged order, or null at the end.
  const uint8_t* NextRecord();

  int key_length_;                  // longest value in bytes
  const unsigned char* collation_;  // not owned; may be null
  bool ascending_;
  bool unique_;
  size_t body_size_;     // bytes of the key body after the marker byte
  size_t compare_size_;  // marker + body: the part that makes a key value
  size_t record_size_;   // compare_size_ + record number (+ original text)
  size_t memory_limit_ = kDefaultMemoryLimit;
  int64_t count_ = 0;
  bool fetching_ = false;

  std::vector<uint8_t> buffer_;  // encoded records, buffered_ of them
  size_t buffered_ = 0;
  size_t fetch_pos_ = 0;  // next record of buffer_ when there are no runs

  std::FILE* run_file_ = nullptr;  // owned; anonymous temporary file
  uint64_t run_file_size_ = 0;
  std::vector<Run> runs_;
  std::vector<std::unique_ptr<RunReader>> readers_;  // one per run
  std::vector<uint32_t> heap_;         // sources by current record; buffer last
  std::vector<uint8_t> merge_record_;  // the record NextRecord returned

  std::vector<uint8_t> last_;  // key part of the last record returned
  bool have_last_ = false;
};

}  // namespace vpdir::index

#endif  // VPDIR_INDEX_KEY_SORTER_H_
