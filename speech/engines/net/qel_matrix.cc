/*
 * Reads, sizes and allocates the weight matrices of a network. A matrix takes its row, column and
 * element counts from expressions evaluated on a bound configuration record, and a stored matrix
 * is accepted only if its byte count agrees with them. Reading goes through a temporary
 * SerializedQelMatrix, whose buffer is handed over once the checks have passed.
 */
#include "speech/engines/net/qel_matrix.h"

#include <cstddef>
#include <limits>

#include "base/logging.h"

namespace qel {
namespace {

using speech_data::RecordField;
using speech_data::RecordFieldType;

int64_t ValuesCount(const void* fields) {
  return static_cast<const SerializedQelMatrixFields*>(fields)->values_size;
}
// A record without a quantization type keeps this 0, which the version 2 to 3 upgrade turns into 1
// for 8-bit layers.
void PresetSerializedMatrix(void* fields) {
  static_cast<SerializedQelMatrixFields*>(fields)->quantization_type = 0;
}

#define QEL_FIELD(id, name, type, required) \
  {id, #name, RecordFieldType::type, offsetof(SerializedQelMatrixFields, name), required, 0, 0, \
   nullptr, "", {}, nullptr, false}
const RecordField kSerializedQelMatrixFields[] = {
    QEL_FIELD(1, version, kInt16, false),
    QEL_FIELD(253, values_size, kUint32, true),
    {2, "values", RecordFieldType::kPrimitiveArray, offsetof(SerializedQelMatrixFields, values),
     true, 0, 1, ValuesCount, "0 == (this->values_size)", {253}, nullptr, false},
    QEL_FIELD(3, storage_type, kEnum32, true),
    QEL_FIELD(4, range_min, kFloat32, false),
    QEL_FIELD(5, range_max, kFloat32, false),
    QEL_FIELD(6, layout, kEnum32, false),
    QEL_FIELD(7, quantization_type, kEnum32, false),
};
#undef QEL_FIELD
const speech_data::RecordSchema kSerializedQelMatrixSchema = {
    "SerializedQelMatrix", PresetSerializedMatrix, kSerializedQelMatrixFields,
    sizeof(kSerializedQelMatrixFields) / sizeof(kSerializedQelMatrixFields[0])};

// Default expression: a matrix that was never bound has 0 elements, so AllocateValues succeeds
// without a buffer.
int64_t Zero(const void*) { return 0; }

}  // namespace

SerializedQelMatrix::~SerializedQelMatrix() {
  speech_data::ReleaseRecord(kSerializedQelMatrixSchema, &fields);
}

bool SerializedQelMatrix::Read(speech_data::InputStream* stream) {
  return speech_data::ReadRecord(kSerializedQelMatrixSchema, stream, &fields);
}

uint8_t* SerializedQelMatrix::ReleaseValues() {
  uint8_t* values = fields.values;
  // Clearing the field keeps the record's destructor from freeing the buffer the caller now owns.
  fields.values = nullptr;
  return values;
}

QelMatrix::QelMatrix(int32_t storage_type)
    : storage_type_(storage_type), rows_(Zero), cols_(Zero), size_(Zero) {}

QelMatrix::~QelMatrix() { FreeValues(); }

void QelMatrix::FreeValues() {
  void* values = values_;
  speech_data::AlignedFree(&values, 16, 0);
  values_ = nullptr;
}

size_t QelMatrix::ElementWidth(int32_t storage_type) {
  switch (storage_type) {
    case STORAGE_FLOAT:
      return 4;
    case STORAGE_UINT8:
      return 1;
    default:
      // A width of 0 marks an unknown storage type, which ReadSerialized refuses.
      return 0;
  }
}

int64_t QelMatrix::ElementCount() const { return size_(config_); }
int64_t QelMatrix::Rows() const { return rows_(config_); }
int64_t QelMatrix::Cols() const { return cols_(config_); }

int64_t QelMatrix::ExpectedBytes() const {
  const int64_t count = ElementCount();
  constexpr int64_t kMax = std::numeric_limits<uint32_t>::max();
  // The count is bounded before the multiplication, so the product cannot overflow 64 bits. 2^30
  // floats would take 2^32 bytes, one past the limit, and give -1.
  if (count < 0 || count > kMax) return -1;
  const int64_t bytes = count * static_cast<int64_t>(ElementWidth(storage_type_));
  return bytes > kMax ? -1 : bytes;
}

void QelMatrix::Bind(const void* config, Expression rows, Expression cols, Expression size) {
  // The pointer is kept and the expressions run again at each call, so the record must stay alive
  // while the matrix is in use, and a changed field can change the counts.
  config_ = config;
  rows_ = rows;
  cols_ = cols;
  size_ = size;
}

bool QelMatrix::ReadFor(const void* config, Expression rows, Expression cols, Expression size,
                        speech_data::InputStream* stream) {
  if (values_ != nullptr) {
    LOG(ERROR) << "Check failed: nullptr == values_ ";
    return false;
  }
  Bind(config, rows, cols, size);
  return ReadSerialized(stream);
}

bool QelMatrix::ReadSerialized(speech_data::InputStream* stream) {
  SerializedQelMatrix record;
  if (!record.Read(stream)) return false;
  if (record.fields.version != 0) {
    LOG(INFO) << "Unknown version SerializedQelMatrix version " << record.fields.version;
    return false;
  }
  storage_type_ = record.fields.storage_type;
  if (ElementWidth(storage_type_) == 0) {
    LOG(INFO) << "Unknown storage type " << storage_type_;
    return false;
  }
  // Relies on the storage type set just above: 120 float elements must come with exactly 480
  // bytes.
  const int64_t expected = ExpectedBytes();
  if (expected < 0 || expected != static_cast<int64_t>(record.fields.values_size)) {
    LOG(INFO) << "Loaded matrix does not match size expression";
    return false;
  }
  values_ = record.ReleaseValues();
  range_min_ = record.fields.range_min;
  range_max_ = record.fields.range_max;
  layout_ = record.fields.layout;
  quantization_type_ = record.fields.quantization_type;
  return true;
}

bool QelMatrix::AllocateValues() {
  // The old buffer goes first, so earlier values are lost even if the allocation fails. A size of
  // -1 skips the allocation and ends in the null check.
  FreeValues();
  const int64_t bytes = ExpectedBytes();
  if (bytes == 0) return true;
  if (bytes > 0) values_ = static_cast<uint8_t*>(speech_data::AlignedAlloc(bytes, 16, 0));
  if (values_ == nullptr) {
    LOG(ERROR) << "Check failed: values != nullptr ";
    return false;
  }
  // Byte i gets i modulo 256, so byte 300 holds 44 until real values are copied in.
  for (int64_t i = 0; i < bytes; ++i) values_[i] = static_cast<uint8_t>(i % 256);
  return true;
}

}  // namespace qel
