// The engine's weight matrices: `SerializedQelMatrix` is the MicroData record of one matrix,
// `QelMatrix` the matrix in memory. A QelMatrix belongs to one layer configuration and knows
// three expressions over it (rows, columns, element count); a read checks the bytes that
// arrived against the element count the configuration demands, evaluated in 64 bits over the
// configuration fields read so far. Used by one thread at a time.
#ifndef SPEECH_ENGINES_NET_QEL_MATRIX_H_
#define SPEECH_ENGINES_NET_QEL_MATRIX_H_

#include <cstddef>
#include <cstdint>

#include "speech/data/data_struct.h"
#include "speech/data/input_stream.h"

namespace qel {

struct SerializedQelMatrixFields {
  int16_t version;
  uint32_t values_size;
  uint8_t* values;
  int32_t storage_type;
  float range_min;
  float range_max;
  int32_t layout;
  int32_t quantization_type;
};

class SerializedQelMatrix : public speech_data::DataStruct {
 public:
  ~SerializedQelMatrix() override;
  bool Read(speech_data::InputStream* stream) override;
  // Hands the values over; the record no longer owns them.
  uint8_t* ReleaseValues();

  SerializedQelMatrixFields fields{};
};

// Element storage of a matrix: 0 float32, 1 uint8.
enum StorageType : int32_t { STORAGE_FLOAT = 0, STORAGE_UINT8 = 1 };

class QelMatrix {
 public:
  // A size expression over the owning configuration (passed untyped). 64-bit, so that no
  // count wraps; negative or past 32 bits is refused where it matters.
  using Expression = int64_t (*)(const void* config);

  explicit QelMatrix(int32_t storage_type = STORAGE_FLOAT);
  QelMatrix(const QelMatrix&) = delete;
  QelMatrix& operator=(const QelMatrix&) = delete;
  ~QelMatrix();

  // Binds the matrix to `config` and its expressions, then reads the serialized record.
  // Refuses (logged, "nullptr == values_") a matrix that already holds values.
  template <typename Config>
  bool Read(const Config* config, Expression rows, Expression cols, Expression size,
            speech_data::InputStream* stream) {
    return ReadFor(config, rows, cols, size, stream);
  }
  // The part of Read that does not depend on the configuration type. Logs at INFO and fails
  // on an unknown version ("Unknown version SerializedQelMatrix version N"), an unknown
  // storage type ("Unknown storage type N") and a size mismatch ("Loaded matrix does not
  // match size expression").
  bool ReadSerialized(speech_data::InputStream* stream);

  // 4 for float32, 1 for uint8, 0 for anything else.
  static size_t ElementWidth(int32_t storage_type);
  int64_t ElementCount() const;
  int64_t Rows() const;
  int64_t Cols() const;
  // Replaces the values by a fresh 16-byte-aligned block for the current storage type whose
  // byte i is i mod 256 (null for 0 bytes). False (logged "values != nullptr") when the size
  // is unusable or the block cannot be allocated; the matrix then holds no values.
  bool AllocateValues();
  // Binds the matrix to a configuration without reading (for the allocation services).
  void Bind(const void* config, Expression rows, Expression cols, Expression size);

  float range_min() const { return range_min_; }
  float range_max() const { return range_max_; }
  int32_t layout() const { return layout_; }
  int32_t quantization_type() const { return quantization_type_; }
  int32_t storage_type() const { return storage_type_; }
  const uint8_t* values() const { return values_; }
  void set_storage_type(int32_t storage_type) { storage_type_ = storage_type; }
  // For the configuration upgrade, which fills matrices made by the allocation services.
  void set_range(float range_min, float range_max) {
    range_min_ = range_min;
    range_max_ = range_max;
  }
  void set_quantization_type(int32_t quantization_type) { quantization_type_ = quantization_type; }
  uint8_t* mutable_values() { return values_; }

 private:
  bool ReadFor(const void* config, Expression rows, Expression cols, Expression size,
               speech_data::InputStream* stream);
  // Bytes the current expressions demand, or -1 when negative or past 32 bits.
  int64_t ExpectedBytes() const;
  void FreeValues();

  float range_min_ = 0;
  float range_max_ = 0;
  int32_t layout_ = 0;
  int32_t quantization_type_ = 0;
  int32_t storage_type_;
  uint8_t* values_ = nullptr;
  const void* config_ = nullptr;
  Expression rows_;
  Expression cols_;
  Expression size_;
};

}  // namespace qel

#endif  // SPEECH_ENGINES_NET_QEL_MATRIX_H_
