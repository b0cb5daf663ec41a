/*
 * Loads, allocates and frees the weight-matrix members of a layer record. A read releases what the
 * member holds, then stores the new object in the record before filling it, so after a failed read
 * the record still owns the partly read matrices and the release functions can free them. The
 * allocation functions replace a member in the same way, without a stream. Arrays and single
 * matrices must keep to their own release function, since one uses delete[] and the other delete.
 */
#include "speech/engines/net/record_fields.h"

#include <android/log.h>

#include <new>

namespace qel {
namespace record_fields {
namespace {

using speech_data::InputStream;
using speech_data::RecordField;

constexpr char kTag[] = "MicroData";
// More matrices than any layer can have connections (n_input_connections is 16-bit).
constexpr int64_t kMaxMatrices = 1 << 16;

// The downcast holds only for rows whose custom pointer is a MatrixFieldOps, such as MatrixArray
// and OptionalMatrix build.
const MatrixFieldOps& OpsOf(const RecordField& field) {
  return *static_cast<const MatrixFieldOps*>(field.custom);
}

QelMatrix** MatrixMember(const RecordField& field, void* fields) {
  return reinterpret_cast<QelMatrix**>(static_cast<uint8_t*>(fields) + field.offset);
}

// A new array of `count` bound matrices of storage type 0, or null (count 0 or no memory).
QelMatrix* NewMatrices(int64_t count, const MatrixFieldOps& ops, const void* fields) {
  // Negative counts end here too, before the cast to size_t could turn them into huge ones.
  if (count <= 0 || count > kMaxMatrices) return nullptr;
  QelMatrix* matrices = new (std::nothrow) QelMatrix[static_cast<size_t>(count)];
  if (matrices == nullptr) return nullptr;
  for (int64_t i = 0; i < count; ++i) matrices[i].Bind(fields, ops.rows, ops.cols, ops.size);
  return matrices;
}

}  // namespace

void ReleaseMatrices(const RecordField& field, void* fields) {
  QelMatrix** member = MatrixMember(field, fields);
  delete[] *member;
  *member = nullptr;
}

void ReleaseMatrix(const RecordField& field, void* fields) {
  QelMatrix** member = MatrixMember(field, fields);
  delete *member;
  *member = nullptr;
}

bool ReadMatrices(const RecordField& field, InputStream* stream, void* fields) {
  ReleaseMatrices(field, fields);
  const int64_t count = field.size(fields);
  // Zero must return before NewMatrices, whose null for a count of 0 would otherwise be taken for
  // a failure.
  if (count == 0) return true;
  const MatrixFieldOps& ops = OpsOf(field);
  QelMatrix* matrices = NewMatrices(count, ops, fields);
  *MatrixMember(field, fields) = matrices;
  bool ok = matrices != nullptr;
  for (int64_t i = 0; ok && i < count; ++i) {
    ok = matrices[i].Read<void>(fields, ops.rows, ops.cols, ops.size, stream);
  }
  if (!ok) __android_log_print(ANDROID_LOG_ERROR, kTag, "Failed to read %s", field.name);
  return ok;
}

bool ReadMatrix(const RecordField& field, InputStream* stream, void* fields) {
  ReleaseMatrix(field, fields);
  // A 0 byte stands for an absent matrix and is consumed here; another value stays in the stream,
  // as it begins the record that Read parses.
  if (stream->Peek() == 0) {
    if (stream->Skip(1)) return true;
    __android_log_print(ANDROID_LOG_ERROR, kTag, "Failed to read %s", field.name);
    return false;
  }
  auto* matrix = new (std::nothrow) QelMatrix(STORAGE_FLOAT);
  *MatrixMember(field, fields) = matrix;
  const MatrixFieldOps& ops = OpsOf(field);
  if (matrix == nullptr || !matrix->Read<void>(fields, ops.rows, ops.cols, ops.size, stream)) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "Failed to read %s", field.name);
    return false;
  }
  return true;
}

bool AllocateBlock(void** member, int64_t count, size_t width, const char* name) {
  speech_data::AlignedFree(member, 16, 0);
  if (count == 0) return true;
  constexpr int64_t kMaxBytes = int64_t{1} << 31;
  void* block = nullptr;
  // Dividing the limit instead of multiplying the count keeps the test free of overflow: at width
  // 4 the largest count is 536870912. A negative count leaves block null and is reported as a
  // failure.
  if (count > 0 && count <= kMaxBytes / static_cast<int64_t>(width)) {
    block = speech_data::AlignedAlloc(static_cast<size_t>(count) * width, 16, 0);
  }
  if (block == nullptr) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "Failed to alloc %s", name);
    return false;
  }
  *member = block;
  return true;
}

bool AllocateMatrices(QelMatrix** member, int64_t count, const MatrixFieldOps& ops,
                      const void* fields, const char* name) {
  delete[] *member;
  *member = nullptr;
  if (count == 0) return true;
  *member = NewMatrices(count, ops, fields);
  if (*member == nullptr) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "Failed to alloc %s", name);
    return false;
  }
  return true;
}

// Unlike AllocateMatrices this logs nothing on failure, so the caller has to test the result for
// null.
QelMatrix* AllocateMatrix(QelMatrix** member, const MatrixFieldOps& ops, const void* fields) {
  delete *member;
  *member = new (std::nothrow) QelMatrix(STORAGE_FLOAT);
  if (*member != nullptr) (*member)->Bind(fields, ops.rows, ops.cols, ops.size);
  return *member;
}

}  // namespace record_fields
}  // namespace qel
