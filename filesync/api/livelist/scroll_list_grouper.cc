#include "filesync/api/livelist/scroll_list_grouper.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "absl/time/civil_time.h"
#include "absl/time/time.h"

#include "filesync/base/client/common/collator.h"
#include "filesync/base/client/common/item_constants.h"
#include "filesync/base/client/common/item_local_properties.h"
#include "filesync/base/client/common/item_util.h"

namespace vasko {
namespace {

using torvy::ds::Item;
using torvy::ds::SortSpec;
using ItemList = std::vector<const Item*>;

constexpr char kNotFolderMimeType[] = "a";
constexpr int32_t kLastDateIndex = 100;
constexpr int64_t kMaxSize = std::numeric_limits<int64_t>::max();

// The first UTF-8 character of `title`: its lead byte and the continuation bytes after it;
// a title of one byte or none is taken whole.
std::string_view FirstCharacter(const std::string& title) {
  if (title.size() <= 1) return title;
  size_t end = 1;
  while (end < title.size() && (static_cast<unsigned char>(title[end]) & 0xC0) == 0x80) ++end;
  return std::string_view(title).substr(0, end);
}

bool MatchesSortProperty(const SortSpec& spec, const Item& item) {
  return LocalPropertyMatches(spec.local_property(), item);
}

// The local calendar is read through abseil's time zones, whose instants and civil fields
// are 64-bit: the C library's time_t, and with it localtime_r and mktime, ends in January
// 2038 on the phone's 32-bit ARM. Years are counted from 1900 and months from 0, as in
// struct tm; out-of-range months and days are normalised as mktime normalises them (day 0
// is the last day of the month before, 30 February is 2 March).

// Midnight local time of the given (possibly out-of-range) day, normalised.
int64_t LocalMidnight(int year, int month, int day) {
  const absl::CivilDay civil(int64_t{year} + 1900, month + 1, day);
  return absl::ToUnixSeconds(absl::FromCivil(civil, absl::LocalTimeZone()));
}

// Day 0 of the month (the last day of the month before), normalised, then `months_back`
// months earlier, normalised again.
int64_t MonthsBackFromDayZero(int year, int month, int months_back) {
  const absl::CivilDay day_zero(int64_t{year} + 1900, month + 1, 0);
  const absl::CivilDay back(day_zero.year(), day_zero.month() - months_back, day_zero.day());
  return absl::ToUnixSeconds(absl::FromCivil(back, absl::LocalTimeZone()));
}

DateGrouper::FieldSetter DateFieldSetter(SortSpec::SortType type) {
  switch (type) {
    case SortSpec::MODIFIED_DATE:
      return [](Item* item, int64_t millis) { item->set_modified_date_millis(millis); };
    case SortSpec::MODIFIED_BY_ME_DATE:
      return [](Item* item, int64_t millis) { item->set_modified_by_me_date_millis(millis); };
    case SortSpec::LAST_VIEWED_BY_ME_DATE:
      return [](Item* item, int64_t millis) { item->set_last_viewed_by_me_date_millis(millis); };
    case SortSpec::SHARED_WITH_ME_DATE:
      return [](Item* item, int64_t millis) { item->set_shared_with_me_date_millis(millis); };
    case SortSpec::CREATED_DATE:
      return [](Item* item, int64_t millis) { item->set_create_date_millis(millis); };
    case SortSpec::RECENCY_DATE:
      return [](Item* item, int64_t millis) { item->set_recency_date_millis(millis); };
    case SortSpec::TRASHED_DATE:
      return [](Item* item, int64_t millis) { item->set_trashed_date_millis(millis); };
    case SortSpec::LAST_VIEWED_BY_ME_OR_CREATED_DATE:
      return [](Item* item, int64_t millis) {
        item->set_last_viewed_or_created_date_millis(millis);
      };
    default:
      return nullptr;
  }
}

}  // namespace

ScrollListGrouper::ScrollListGrouper(const SortSpec* sort_spec)
    : folders_first_(sort_spec != nullptr && sort_spec->folders_first()),
      has_local_property_(sort_spec != nullptr && sort_spec->has_local_property()),
      ascending_(sort_spec == nullptr || sort_spec->direction() == SortSpec::ASCENDING),
      sort_spec_(sort_spec) {}

std::unique_ptr<Item> RecordedBoundaryGrouper::NextHeader() {
  if (static_cast<size_t>(index_) >= boundaries_.size()) return nullptr;
  return std::make_unique<Item>(boundaries_[index_++].first);
}

int32_t RecordedBoundaryGrouper::CurrentKind() const {
  if (index_ == 0 || static_cast<size_t>(index_) > boundaries_.size()) return kGroupUngrouped;
  return boundaries_[index_ - 1].second;
}

Item RecordedBoundaryGrouper::MakeBoundary() const {
  Item boundary;
  if (folders_first_) boundary.set_mime_type(kNotFolderMimeType);
  return boundary;
}

template <typename SetSortField>
size_t RecordedBoundaryGrouper::RecordLeadingBoundaries(const ItemList& entries,
                                                        SetSortField set_sort_field) {
  size_t next = 0;
  if (has_local_property_) {
    while (next < entries.size() && MatchesSortProperty(*sort_spec_, *entries[next])) ++next;
    Item boundary;
    set_sort_field(&boundary, next < entries.size() ? entries[next] : nullptr);
    if (folders_first_) boundary.set_mime_type(kFolderMimeType);
    boundaries_.emplace_back(std::move(boundary), kGroupLocalProperty);
  }
  if (folders_first_) {
    while (next < entries.size() && IsFolder(*entries[next])) ++next;
    Item boundary = MakeBoundary();
    set_sort_field(&boundary, next < entries.size() ? entries[next] : nullptr);
    boundaries_.emplace_back(std::move(boundary), kGroupFolders);
  }
  return next;
}

TitleGrouper::TitleGrouper(const SortSpec* sort_spec, const ItemList& entries)
    : RecordedBoundaryGrouper(sort_spec) {
  size_t next = RecordLeadingBoundaries(entries, [](Item* boundary, const Item* first) {
    boundary->set_title(first != nullptr ? first->title() : "");
  });
  std::string run_letter;
  bool in_run = false;
  for (; next < entries.size(); ++next) {
    const std::string_view letter = FirstCharacter(entries[next]->title());
    // The same bytes are the same letter: most neighbours of a sorted list start alike,
    // and the collator is asked only when the bytes differ.
    if (in_run && (letter == run_letter || IsSameLetter(run_letter, std::string(letter)))) {
      continue;
    }
    in_run = true;
    run_letter = std::string(letter);
    Item boundary = MakeBoundary();
    boundary.set_title(entries[next]->title());
    boundaries_.emplace_back(std::move(boundary), kGroupLetter);
  }
}

SizeGrouper::SizeGrouper(const SortSpec* sort_spec, const ItemList& entries)
    : RecordedBoundaryGrouper(sort_spec) {
  const int64_t leading_value = ascending_ ? 0 : kMaxSize;
  size_t next = RecordLeadingBoundaries(
      entries, [leading_value](Item* boundary, const Item*) {
        boundary->set_quota_bytes_used(leading_value);
      });
  constexpr int64_t kKilobyte = 1024;
  constexpr int64_t kMegabyte = 1024 * kKilobyte;
  constexpr int64_t kGigabyte = 1024 * kMegabyte;
  for (; next < entries.size(); ++next) {
    const int64_t size = entries[next]->quota_bytes_used();
    int32_t kind;
    int64_t value;
    if (ascending_) {
      // Sizes of 2 GiB and more stay in this class: its boundary is past every size.
      if (size >= kGigabyte) {
        kind = kGroupSizeGigabytes;
        value = kMaxSize;
      } else if (size >= kMegabyte) {
        kind = kGroupSizeBelowGigabyte;
        value = kGigabyte;
      } else if (size >= kKilobyte) {
        kind = kGroupSizeBelowMegabyte;
        value = kMegabyte;
      } else if (size >= 1) {
        kind = kGroupSizeBelowKilobyte;
        value = kKilobyte;
      } else {
        kind = kGroupSizeEmpty;
        value = 1;
      }
    } else if (size >= kGigabyte) {
      kind = kGroupSizeGigabytes;
      value = kGigabyte - 1;
    } else if (size >= kMegabyte) {
      kind = kGroupSizeBelowGigabyte;
      value = kMegabyte - 1;
    } else if (size >= kKilobyte) {
      kind = kGroupSizeBelowMegabyte;
      value = kKilobyte - 1;
    } else if (size != 0) {
      kind = kGroupSizeBelowKilobyte;
      value = 0;
    } else {
      kind = kGroupSizeEmpty;
      value = -1;
    }
    if (!boundaries_.empty() && boundaries_.back().first.quota_bytes_used() == value) continue;
    Item boundary = MakeBoundary();
    boundary.set_quota_bytes_used(value);
    boundaries_.emplace_back(std::move(boundary), kind);
  }
}

DateGrouper::DateGrouper(const SortSpec* sort_spec, FieldSetter set_field, const Clock* clock)
    : ScrollListGrouper(sort_spec), set_field_(set_field) {
  int64_t micros = clock->WallMicros();
  now_seconds_ = micros / 1000000;
  const absl::CivilSecond local =
      absl::LocalTimeZone().At(absl::FromUnixSeconds(now_seconds_)).cs;
  day_ = local.day();
  // abseil counts weekdays from Monday 0, struct tm from Sunday 0.
  weekday_ = (static_cast<int>(absl::GetWeekday(local)) + 1) % 7;
  month_ = local.month() - 1;
  // A clock of 64-bit microseconds reaches the year 292278: within an int.
  year_ = static_cast<int>(local.year() - 1900);
  index_ = has_local_property_ ? 0 : folders_first_ ? 1 : 2;
}

int64_t DateGrouper::BoundarySeconds(int32_t* index) const {
  const int d = day_;
  const int w = weekday_;
  if (*index == 1 && !folders_first_) *index = 2;
  if (!ascending_) {
    if (*index == 5 && w <= 2) *index = 6;
    switch (*index) {
      case 0:
      case 1:
        return now_seconds_;
      case 2:
        return LocalMidnight(year_, month_, d);
      case 3:
        return LocalMidnight(year_, month_, d - 1);
      case 4:
        return LocalMidnight(year_, month_, d - 2);
      case 5:
        return LocalMidnight(year_, month_, d - w);
      case 6:
        return LocalMidnight(year_, month_, d - 7 - w);
      case 7:
        return LocalMidnight(year_, month_, 0);
      default:
        return MonthsBackFromDayZero(year_, month_, *index - 7);
    }
  }
  if (*index < 2) return 0;
  const int j = 102 - *index;
  if (j >= 9) return MonthsBackFromDayZero(year_, month_, j - 8);
  switch (j) {
    case 8:
      return LocalMidnight(year_, month_, std::min(d - w - 7, 0));
    case 7:
      return LocalMidnight(year_, month_, d - 7 - w);
    case 6:
      return LocalMidnight(year_, month_, d - std::max(w, 2));
    case 5:
      return LocalMidnight(year_, month_, d - 2);
    case 4:
      return LocalMidnight(year_, month_, d - 1);
    case 3:
      return LocalMidnight(year_, month_, d);
    default:
      return LocalMidnight(year_, month_, d + 1);
  }
}

std::unique_ptr<Item> DateGrouper::NextHeader() {
  if (index_ > kLastDateIndex) return nullptr;
  auto boundary = std::make_unique<Item>();
  if (folders_first_) boundary->set_mime_type(index_ == 0 ? kFolderMimeType : kNotFolderMimeType);
  set_field_(boundary.get(), BoundarySeconds(&index_) * 1000);
  ++index_;
  if (index_ > kLastDateIndex) return nullptr;
  return boundary;
}

int32_t DateGrouper::CurrentKind() const {
  int32_t i = index_ - 1;
  if (ascending_ && i >= 2 && i <= kLastDateIndex) i = 102 - i;
  switch (i) {
    case 0:
      return kGroupLocalProperty;
    case 1:
      return kGroupFolders;
    case 2:
      return kGroupToday;
    case 3:
      return kGroupYesterday;
    case 4:
      return kGroupDayBeforeYesterday;
    case 5:
      return kGroupEarlierThisWeek;
    case 6:
      return kGroupLastWeek;
    case 7:
      return kGroupEarlierThisMonth;
    default:
      return i >= kLastDateIndex ? kGroupUngrouped : kGroupEarlierMonth;
  }
}

std::unique_ptr<ScrollListGrouper> MakeGrouper(const torvy::ds::ItemQueryRequest& query,
                                               const ItemList& entries, const Clock* clock) {
  if (!query.has_sort_spec()) return std::make_unique<SingleGroupGrouper>();
  const SortSpec* spec = &query.sort_spec();
  switch (spec->sort_order()) {
    case SortSpec::QUOTA_BYTES_USED:
      return std::make_unique<SizeGrouper>(spec, entries);
    case SortSpec::TITLE:
      return std::make_unique<TitleGrouper>(spec, entries);
    default:
      if (DateGrouper::FieldSetter setter = DateFieldSetter(spec->sort_order())) {
        return std::make_unique<DateGrouper>(spec, setter, clock);
      }
      return std::make_unique<SingleGroupGrouper>();
  }
}

std::vector<ScrollListGroupSpan> BuildGroups(const ItemList& entries, const ItemComparator& comparator,
                                         bool lax, ScrollListGrouper* grouper) {
  std::vector<ScrollListGroupSpan> groups;
  if (entries.empty()) return groups;
  const int32_t count = static_cast<int32_t>(entries.size());
  if (lax) {
    groups.push_back(ScrollListGroupSpan{0, count, *entries[0], kGroupUngrouped});
    return groups;
  }
  int32_t position = 0;
  while (position < count) {
    std::unique_ptr<Item> boundary = grouper->NextHeader();
    const int32_t kind = grouper->CurrentKind();
    if (boundary == nullptr) {
      groups.push_back(ScrollListGroupSpan{position, count - position, *entries[position], kind});
      break;
    }
    const auto end = std::lower_bound(
        entries.begin() + position, entries.end(), boundary.get(),
        [&](const Item* entry, const Item* b) { return comparator.cmp(*entry, *b) < 0; });
    const int32_t e = static_cast<int32_t>(end - entries.begin());
    if (e > position) groups.push_back(ScrollListGroupSpan{position, e - position, *entries[position], kind});
    position = e;
  }
  return groups;
}

void UpdateGroupsAfterInsert(const Item& new_item, const ItemComparator& comparator,
                             ScrollListGrouper* grouper, std::vector<ScrollListGroupSpan>* groups) {
  if (groups->empty()) return;
  auto sorts_before = [&](const Item& a, const Item& b) { return comparator.cmp(a, b) < 0; };
  size_t matched_group = groups->size();  // none yet
  bool matched = false;
  int32_t kind = kGroupUngrouped;
  for (;;) {
    std::unique_ptr<Item> boundary = grouper->NextHeader();
    kind = grouper->CurrentKind();
    const bool before = boundary == nullptr || sorts_before(new_item, *boundary);
    const size_t next = matched_group == groups->size() ? 0 : matched_group + 1;
    if (next < groups->size() &&
        (boundary == nullptr || sorts_before((*groups)[next].item, *boundary))) {
      matched_group = next;
      matched = true;
    } else {
      matched = false;
    }
    if (before) break;
  }
  size_t later;
  if (matched) {
    ScrollListGroupSpan& group = (*groups)[matched_group];
    ++group.count;
    if (sorts_before(new_item, group.item)) group.item = new_item;
    later = matched_group + 1;
  } else {
    const bool none = matched_group == groups->size();
    const int32_t start =
        none ? 0 : (*groups)[matched_group].start + (*groups)[matched_group].count;
    const size_t at = none ? 0 : matched_group + 1;
    groups->insert(groups->begin() + static_cast<std::ptrdiff_t>(at),
                   ScrollListGroupSpan{start, 1, new_item, kind});
    later = at + 1;
  }
  for (size_t g = later; g < groups->size(); ++g) ++(*groups)[g].start;
}

void UpdateGroupsAfterRemove(int32_t index, std::vector<ScrollListGroupSpan>* groups) {
  if (groups->empty()) return;
  size_t containing = 0;
  while (containing < groups->size() &&
         (*groups)[containing].start + (*groups)[containing].count <= index) {
    ++containing;
  }
  if (containing == groups->size()) containing = 0;
  for (size_t g = containing + 1; g < groups->size(); ++g) --(*groups)[g].start;
  if (--(*groups)[containing].count == 0) {
    groups->erase(groups->begin() + static_cast<std::ptrdiff_t>(containing));
  }
}

}  // namespace vasko
