// The media name tokenizer against a lower bound that does less (splitting on space and
// hyphen and lowering ASCII, without the parenthesis, "by" and byte rules), and the
// candidate choice over 20 candidates, reported per candidate.
#include <string>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/str_split.h"
#include "actions/verticals/media/utils/media_utils.h"
#include "benchmark/benchmark.h"

namespace {

using ::quality::actions::utils::FindBestMatchingMediaAction;
using ::quality::actions::utils::TokenizeMediaName;

const std::vector<std::string>& Names() {
  static const std::vector<std::string> kNames = {
      "Song Title (Live Version) by The Band's Group",
      "Bohemian-Style Rhapsody",
      "The Long And Winding Road",
      "(Intro) Morning Light - Remastered 2011",
      "Caf\xc3\xa9 del Mar Sunset Sessions Vol 2",
      "Track 7",
      "Everybody's Got Something To Hide Except Me And My Monkey",
      "\xe6\x9d\xb1\xe4\xba\xac \xe3\x83\x96\xe3\x82\xae\xe3\x82\xa6\xe3\x82\xae",
  };
  return kNames;
}

void BM_TokenizeMediaName(benchmark::State& state) {
  size_t tokens = 0;
  for (auto _ : state) {
    for (const std::string& name : Names()) {
      const std::vector<std::string> result = TokenizeMediaName(name);
      tokens += result.size();
      benchmark::DoNotOptimize(result.data());
    }
  }
  benchmark::DoNotOptimize(tokens);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Names().size()));
}
BENCHMARK(BM_TokenizeMediaName);

// The baseline: split on space and hyphen dropping empty parts, then lower each part.
void BM_SplitAndLowerBaseline(benchmark::State& state) {
  size_t tokens = 0;
  for (auto _ : state) {
    for (const std::string& name : Names()) {
      std::vector<std::string> result =
          absl::StrSplit(name, absl::ByAnyChar(" -"), absl::SkipEmpty());
      for (std::string& token : result) absl::AsciiStrToLower(&token);
      tokens += result.size();
      benchmark::DoNotOptimize(result.data());
    }
  }
  benchmark::DoNotOptimize(tokens);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Names().size()));
}
BENCHMARK(BM_SplitAndLowerBaseline);

// 20 candidates whose best match is the last (a covering one with a song), so that every
// candidate is compared in both passes.
google::protobuf::RepeatedPtrField<orvun::ActionV2> Candidates() {
  google::protobuf::RepeatedPtrField<orvun::ActionV2> candidates;
  for (int i = 0; i < 20; ++i) {
    orvun::PlayMediaAction* play =
        candidates.Add()->MutableExtension(orvun::PlayMediaAction::play_media_action);
    if (i == 0) {
      orvun::ParseArgument* song = play->add_argument();
      song->set_relation("SongTitle");
      song->set_value("The Long And Winding Road");
      orvun::ParseArgument* artist = play->add_argument();
      artist->set_relation("MusicArtist");
      artist->set_value("The Band's Group");
    }
    play->set_name("Other Song Number " + std::string(1, static_cast<char>('a' + i)));
    orvun::PlayMediaAction::MusicItem* item = play->mutable_music_item();
    if (i == 19) {
      item->set_song("The Long And Winding Road");
      item->set_artist("The Band's Group");
    } else {
      item->set_artist("Someone Else");
      item->set_album("Some Album (Deluxe)");
    }
  }
  return candidates;
}

void BM_FindBestMatchingMediaAction(benchmark::State& state) {
  const auto candidates = Candidates();
  for (auto _ : state) {
    const orvun::ActionV2* best = FindBestMatchingMediaAction(candidates);
    benchmark::DoNotOptimize(best);
    if (best != &candidates.Get(19)) state.SkipWithError("wrong candidate");
  }
  // Items are candidates: the reported time per item is the time per candidate.
  state.SetItemsProcessed(state.iterations() * candidates.size());
  state.counters["time_per_candidate"] = benchmark::Counter(
      static_cast<double>(state.iterations() * candidates.size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FindBestMatchingMediaAction);

}  // namespace

BENCHMARK_MAIN();
