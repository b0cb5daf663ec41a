// Lookups of the registries against locked baselines, in the same binary: the lock-free
// map's find, and the three lookups every request makes (HasAlias, GetAliasTarget,
// GetCreator), against absl::flat_hash_map and std::unordered_map read under an
// absl::Mutex reader lock, with 1, 2, 4 and 8 reader threads; and an unlocked
// flat_hash_map, the lower bound at one thread.
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/synchronization/mutex.h"
#include "actions/builder/util/gtl/lockfree_hashmap.h"
#include "actions/builder/util/registration/registerer.h"
#include "base/callback.h"
#include "benchmark/benchmark.h"

namespace {

// The number of entries in each table here. Lookup indices wrap with % kKeys, and the map
// benchmarks dereference find() unchecked, so each table must hold all of these keys.
constexpr int kKeys = 256;

// The keys share a long prefix and differ only in their last one to three characters, from 0 to
// 255. The list never changes once built, so threads may read it without a lock. The call sits
// inside the timed loops of all the variants, so its small cost weighs on them alike.
const std::vector<std::string>& Keys() {
  static const auto* const keys = [] {
    auto* list = new std::vector<std::string>();
    for (int i = 0; i < kKeys; ++i) list->push_back("interp_id_vertical_action_" + std::to_string(i));
    return list;
  }();
  return *keys;
}

// Forwards to the function that BM_RegistryKeyHashOnly times alone, so that figure can be set
// against the full lookup in BM_Find_LockFreeHashMap.
struct AliasHash {
  uint32_t operator()(absl::string_view key) const { return util::RegistryKeyHash(key); }
};

// The objects maps' hash, to show the share of the alias hash in the lock-free lookup.
struct ObjectHash {
  // The XOR with a constant is a one-to-one change of the hash, so two keys collide here exactly
  // when their CityHash32 values do.
  uint32_t operator()(absl::string_view key) const { return util::CityHash32(key.data(), key.size()) ^ 0x5Bu; }
};

using LockFreeMap = gtl::LockFreeHashMap<int, AliasHash>;
using LockFreeCityMap = gtl::LockFreeHashMap<int, ObjectHash>;

// Holds the same keys and values as LockFree(), inserted in the same order, so only the hash
// differs between the two.
LockFreeCityMap& LockFreeCity() {
  static LockFreeCityMap* const map = [] {
    auto* built = new LockFreeCityMap();
    for (int i = 0; i < kKeys; ++i) built->insert(Keys()[i], int{i});
    return built;
  }();
  return *map;
}

void BM_Find_LockFreeHashMapWithCityHash(benchmark::State& state) {
  const LockFreeCityMap& map = LockFreeCity();
  size_t i = static_cast<size_t>(state.thread_index()) * 7;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(Keys()[i++ % kKeys])->second);
  }
}

// The figure also includes fetching the key from Keys() and wrapping the index, as the lookup
// loops do.
void BM_RegistryKeyHashOnly(benchmark::State& state) {
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(util::RegistryKeyHash(Keys()[i++ % kKeys]));
}

LockFreeMap& LockFree() {
  static LockFreeMap* const map = [] {
    auto* built = new LockFreeMap();
    for (int i = 0; i < kKeys; ++i) built->insert(Keys()[i], int{i});
    return built;
  }();
  return *map;
}

// The mutex is taken by the readers only. LockedMap() fills the map without it, inside a static's
// initializer, before any caller can hold a reference.
template <typename Map>
struct Locked {
  absl::Mutex mutex;
  Map map;
};

template <typename Map>
Locked<Map>& LockedMap() {
  // One instance per Map type. Threads arriving together on first use wait until the initializer
  // has finished, so none sees a partly filled map.
  static Locked<Map>* const locked = [] {
    auto* built = new Locked<Map>();
    for (int i = 0; i < kKeys; ++i) built->map.emplace(Keys()[i], i);
    return built;
  }();
  return *locked;
}

absl::flat_hash_map<std::string, int>& Unlocked() {
  static auto* const map = [] {
    auto* built = new absl::flat_hash_map<std::string, int>();
    for (int i = 0; i < kKeys; ++i) built->emplace(Keys()[i], i);
    return built;
  }();
  return *map;
}

void BM_Find_LockFreeHashMap(benchmark::State& state) {
  const LockFreeMap& map = LockFree();
  // Threads start 7 keys apart, so thread 3 begins at key 21 and thread 7 at key 49, rather than
  // all reading the same key in step. Each then walks all 256 keys and wraps around.
  size_t i = static_cast<size_t>(state.thread_index()) * 7;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(Keys()[i++ % kKeys])->second);
  }
}

template <typename Map>
void BM_Find_Locked(benchmark::State& state) {
  Locked<Map>& locked = LockedMap<Map>();
  size_t i = static_cast<size_t>(state.thread_index()) * 7;
  for (auto _ : state) {
    // Taken and released in every iteration, so the lock's cost is part of each lookup. It is held
    // until the value has been read, not just found.
    absl::ReaderMutexLock lock(&locked.mutex);
    benchmark::DoNotOptimize(locked.map.find(Keys()[i++ % kKeys])->second);
  }
}

void BM_Find_UnlockedFlatHashMap(benchmark::State& state) {
  const auto& map = Unlocked();
  size_t i = static_cast<size_t>(state.thread_index()) * 7;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(Keys()[i++ % kKeys])->second);
  }
}

// ThreadRange(1, 8) runs with 1, 2, 4 and 8 threads. UseRealTime reports wall-clock time, so time
// a thread spends blocked on a mutex counts, which CPU time would miss.
BENCHMARK(BM_Find_LockFreeHashMap)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_Find_Locked<absl::flat_hash_map<std::string, int>>)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_Find_Locked<std::unordered_map<std::string, int>>)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_Find_UnlockedFlatHashMap)->Threads(1)->UseRealTime();
BENCHMARK(BM_Find_LockFreeHashMapWithCityHash)->Threads(1)->UseRealTime();
BENCHMARK(BM_RegistryKeyHashOnly);

// ---- The request lookups ----

struct BenchBase {};
using BenchCreator = ResultCallback<BenchBase*>;
using BenchRegistry = util_registration::Registerer<BenchBase, BenchCreator>;
// The benchmarks fetch creators but do not run them, so a null result is enough.
BenchBase* MakeNothing() { return nullptr; }

std::string ClassName(int i) { return "VerticalActionFactory" + std::to_string(i); }

// Each alias leads to a creator in two steps: interp_id_vertical_action_5 gives
// VerticalActionFactory5, which gives its callback. Callers take the reference before their timed
// loop, so registration is not measured.
BenchRegistry& Registry() {
  static BenchRegistry* const registry = [] {
    BenchRegistry* filled = &BenchRegistry::Get();
    for (int i = 0; i < kKeys; ++i) {
      filled->RegisterObject(ClassName(i), "bench/registry_bench",
                             std::unique_ptr<BenchCreator>(NewPermanentResultCallback(&MakeNothing)));
      filled->RegisterAlias(Keys()[i], ClassName(i), "bench/registry_bench");
    }
    return filled;
  }();
  return *registry;
}

// The same two tables (alias to class name, class name to creator) in plain maps.
template <typename StringMap, typename CreatorMap>
struct LockedTables {
  absl::Mutex mutex;
  StringMap aliases;
  CreatorMap creators;
};

// One filled instance per pair of map types, with the same aliases, class names and callback
// function as Registry(), so both benchmarks resolve the same chain.
template <typename StringMap, typename CreatorMap>
LockedTables<StringMap, CreatorMap>& Tables() {
  static auto* const tables = [] {
    auto* built = new LockedTables<StringMap, CreatorMap>();
    for (int i = 0; i < kKeys; ++i) {
      built->aliases.emplace(Keys()[i], ClassName(i));
      built->creators.emplace(ClassName(i), std::unique_ptr<BenchCreator>(NewPermanentResultCallback(&MakeNothing)));
    }
    return built;
  }();
  return *tables;
}

// Each iteration resolves one alias through four calls, each depending on the one before: alias
// present, its target, object present, its creator. BM_RequestLookups_Locked repeats the same four
// steps.
void BM_RequestLookups_Registerer(benchmark::State& state) {
  const BenchRegistry& registry = Registry();
  size_t i = static_cast<size_t>(state.thread_index()) * 7;
  for (auto _ : state) {
    const std::string& alias = Keys()[i++ % kKeys];
    if (registry.HasAlias(alias)) {
      const std::string& name = registry.GetAliasTarget(alias);
      if (registry.HasObject(name)) benchmark::DoNotOptimize(registry.GetCreator(name));
    }
  }
}

template <typename StringMap, typename CreatorMap>
void BM_RequestLookups_Locked(benchmark::State& state) {
  auto& tables = Tables<StringMap, CreatorMap>();
  size_t i = static_cast<size_t>(state.thread_index()) * 7;
  for (auto _ : state) {
    const std::string& alias = Keys()[i++ % kKeys];
    // One reader lock per lookup, as a locked registry would take.
    bool has_alias;
    {
      absl::ReaderMutexLock lock(&tables.mutex);
      has_alias = tables.aliases.find(alias) != tables.aliases.end();
    }
    // Every key was inserted, so this branch and the one on has_object are not taken; they mirror
    // the nested checks of the registry benchmark.
    if (!has_alias) continue;
    const std::string* name;
    {
      absl::ReaderMutexLock lock(&tables.mutex);
      // The pointer is used after this lock is released. That holds only because the tables do not
      // change once filled: an insertion could rehash a flat_hash_map and move its strings.
      name = &tables.aliases.find(alias)->second;
    }
    bool has_object;
    {
      absl::ReaderMutexLock lock(&tables.mutex);
      has_object = tables.creators.find(*name) != tables.creators.end();
    }
    if (!has_object) continue;
    // The fourth lock of the iteration, held to the end of the loop body so that it covers reading
    // the creator's pointer.
    absl::ReaderMutexLock lock(&tables.mutex);
    benchmark::DoNotOptimize(tables.creators.find(*name)->second.get());
  }
}

using AbslStrings = absl::flat_hash_map<std::string, std::string>;
using AbslCreators = absl::flat_hash_map<std::string, std::unique_ptr<BenchCreator>>;
using StdStrings = std::unordered_map<std::string, std::string>;
using StdCreators = std::unordered_map<std::string, std::unique_ptr<BenchCreator>>;

BENCHMARK(BM_RequestLookups_Registerer)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_RequestLookups_Locked<AbslStrings, AbslCreators>)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_RequestLookups_Locked<StdStrings, StdCreators>)->ThreadRange(1, 8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
