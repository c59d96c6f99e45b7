/*
 * Holds the whole memo of one memo or blob field of a DbfDataSet record in a string. Reads, writes
 * and seeks work on that copy through a 64-bit position. Flush, or the destructor, hands the text
 * back to the dataset through SetFieldValue. The constructor checks the field and the mode: kWrite
 * starts empty and already marked modified, and the other modes load the current value.
 */
#include "tables/dbf_blob_stream.h"

#include <algorithm>
#include <cstring>
#include <variant>

#include "core/errors.h"

namespace vpdir::tables {

using core::DbfError;
using core::Format;
namespace msg = core::msg;

namespace {

bool Editing(const DataSet& ds) {
  return ds.state() == DataSetState::kEdit ||
         ds.state() == DataSetState::kInsert;
}

}  // namespace

DbfBlobStream::DbfBlobStream(Field& field, BlobStreamMode mode)
    : field_(field), dataset_(dynamic_cast<DbfDataSet*>(field.dataset())) {
  if (!field.IsBlob() || dataset_ == nullptr)
    throw DbfError(Format(msg::kFieldConversion, field.name().c_str(), "Blob"));
  if (mode != BlobStreamMode::kRead) {
    if (field.read_only())
      throw DbfError(Format(msg::kFieldReadOnly, field.name().c_str()));
    if (!Editing(*dataset_)) throw DbfError(msg::kNotEditing);
  }
  if (mode == BlobStreamMode::kWrite) {
    modified_ = true;
    return;
  }
  FieldValue v = dataset_->GetFieldValue(field);
  // A non-string value, such as a null field, leaves the text empty.
  if (auto* s = std::get_if<std::string>(&v)) text_ = std::move(*s);
}

DbfBlobStream::~DbfBlobStream() {
  try {
    Flush();
  } catch (...) {
    // A destructor cannot report; Flush() does.
  }
}

size_t DbfBlobStream::Read(void* buffer, size_t count) {
  // A negative position from Seek, or one at or past the end, reads nothing.
  if (position_ < 0 || position_ >= size()) return 0;
  const size_t n = std::min(count, static_cast<size_t>(size() - position_));
  std::memcpy(buffer, text_.data() + position_, n);
  position_ += static_cast<int64_t>(n);
  return n;
}

size_t DbfBlobStream::Write(const void* buffer, size_t count) {
  if (count == 0) return 0;
  const size_t at =
      static_cast<size_t>(std::clamp<int64_t>(position_, 0, size()));
  text_.resize(at);
  text_.append(static_cast<const char*>(buffer), count);
  position_ = static_cast<int64_t>(at + count);
  modified_ = true;
  return count;
}

int64_t DbfBlobStream::Seek(int64_t offset, int origin) {
  switch (origin) {
    case kFromBeginning:
      position_ = offset;
      break;
    case kFromCurrent:
      position_ += offset;
      break;
    default:
      position_ = size() + offset;
  }
  return position_;
}

void DbfBlobStream::Flush() {
  // A closed dataset, or one that has left editing, skips the store and leaves modified_ set.
  if (!modified_ || !dataset_->active() || !Editing(*dataset_)) return;
  // Cleared before storing, so a store that throws is not tried again by the destructor.
  modified_ = false;
  dataset_->SetFieldValue(field_, FieldValue(text_));
}

}  // namespace vpdir::tables
