// The template database's writer and reader, and the packed template records, each against
// memcpy of the same bytes in the same binary.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "fingerprint/matcher/core/template.h"
#include "fingerprint/ta/fp_db.h"
#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fp_ta_config.h"
#include "fingerprint/ta/libfpalgorithm.h"
#include "fingerprint/ta/testing/standin_root.h"

namespace {

constexpr uint32_t kTemplateBytes = 8192;

// A database of five 8 KB templates.
fp_db* FullDatabase() {
  fp_db* db = nullptr;
  fp_db_create(&db, nullptr, 0);
  for (uint32_t i = 0; i < 5; ++i) {
    auto* data = static_cast<uint8_t*>(fp_malloc(kTemplateBytes));
    for (uint32_t j = 0; j < kTemplateBytes; ++j) data[j] = static_cast<uint8_t>(i * 7 + j);
    const fp_db_template t{data, kTemplateBytes};
    fp_db_add_fingerprint(db, 1, i, 0, &t, nullptr);
  }
  return db;
}

void BM_DbSerialize(benchmark::State& state) {
  fpta::StandinRoot root;
  fp_db* db = FullDatabase();
  uint32_t size = 0;
  fp_db_get_serialized_size(db, &size);
  std::vector<uint8_t> out(size);
  for (auto _ : state) {
    benchmark::DoNotOptimize(fp_db_serialize(db, out.data(), size));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
  fp_db_destroy(&db);
}
BENCHMARK(BM_DbSerialize);

void BM_DbCreate(benchmark::State& state) {
  fpta::StandinRoot root;
  fp_db* db = FullDatabase();
  uint32_t size = 0;
  fp_db_get_serialized_size(db, &size);
  std::vector<uint8_t> bytes(size);
  fp_db_serialize(db, bytes.data(), size);
  for (auto _ : state) {
    fp_db* parsed = nullptr;
    benchmark::DoNotOptimize(fp_db_create(&parsed, bytes.data(), size));
    fp_db_destroy(&parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
  fp_db_destroy(&db);
}
BENCHMARK(BM_DbCreate);

// Baseline of both: copying the serialized bytes into a fresh buffer.
void BM_DbMemcpyBaseline(benchmark::State& state) {
  const size_t size = 29 + 5 * (4 + 32 + 8 + 4 + kTemplateBytes) + 4 + 32 + 32;
  std::vector<uint8_t> source(size, 0x5A), target(size);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), size);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_DbMemcpyBaseline);

// A two-part template of 8 KB in dual mode.
struct DualTemplate {
  DualTemplate() {
    std::memset(&config, 0, sizeof config);
    config.dual_mode = 1;
    config.second_algo = 1;
    fp_config = &config;
    std::vector<uint8_t> a(6144, 1), b(2048, 2);
    handle.regular = kq_template_create(80, a.data(), 6144);
    handle.second = kq_template_create(84, b.data(), 2048);
    record.resize(templateGetPackedSize(&handle));
  }
  ~DualTemplate() {
    kq_template_delete(handle.regular);
    kq_template_delete(handle.second);
    fp_config = nullptr;
  }
  struct fp_config config;
  fp_template_handle handle{};
  std::vector<uint8_t> record;
};

void BM_TemplatePack(benchmark::State& state) {
  DualTemplate t;
  for (auto _ : state) {
    benchmark::DoNotOptimize(templatePack(&t.handle, t.record.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.record.size()));
}
BENCHMARK(BM_TemplatePack);

void BM_TemplateUnPack(benchmark::State& state) {
  DualTemplate t;
  templatePack(&t.handle, t.record.data());
  for (auto _ : state) {
    fp_template_handle* out = nullptr;
    benchmark::DoNotOptimize(templateUnPack(t.record.data(), static_cast<uint32_t>(t.record.size()), &out));
    templateDelete(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.record.size()));
}
BENCHMARK(BM_TemplateUnPack);

// Baseline of both: the record's bytes copied, and copied into fresh heap blocks.
void BM_TemplateMemcpyBaseline(benchmark::State& state) {
  std::vector<uint8_t> source(6144 + 2048 + 10, 3), target(source.size());
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_TemplateMemcpyBaseline);

void BM_TemplateMallocMemcpyBaseline(benchmark::State& state) {
  std::vector<uint8_t> source(6144 + 2048 + 10, 3);
  for (auto _ : state) {
    void* a = std::malloc(6144);
    void* b = std::malloc(2048);
    std::memcpy(a, source.data() + 5, 6144);
    std::memcpy(b, source.data() + 6154, 2048);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    std::free(a);
    std::free(b);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_TemplateMallocMemcpyBaseline);

}  // namespace

BENCHMARK_MAIN();
