/*
 * Normalises text through an ICU normaliser opened from embedded data, and edits text by walking
 * it in alternating spans of members and non-members of a UnicodeProperty. The whitespace
 * operations first replace invalid bytes, then compact the buffer in place with a read and a write
 * index, where write does not pass read. The property-run functions leave their input untouched
 * and return a view into it or a new string. Lengths and positions are in bytes, and the one
 * shared state is the normaliser, which is set once.
 */
#include "actions/builder/i18n/utf8/strutil.h"

#include <string.h>

#include <string>

#include "actions/builder/util/utf8/internal/unilib.h"
#include "base/logging.h"
#include "unicode/bytestream.h"
#include "unicode/normalizer2.h"
#include "unicode/stringpiece.h"
#include "unicode/udata.h"

namespace i18n {
namespace utf8 {
namespace {

#include "actions/builder/i18n/utf8/n4m_data.inc"

// The ICU package name under which the embedded data is registered; it is the name
// the data was packaged under.
constexpr char kPackage[] = "offact_n4m";

// The "n4m" normaliser in compose mode, registered and opened once.
const icu::Normalizer2* MatchingNormalizer() {
  // Initialisation of a function-local static is thread-safe, so concurrent first calls register
  // the data once. The outcome is kept either way: after a failure each later call returns null
  // without another attempt.
  static const icu::Normalizer2* const normalizer = [] {
    UErrorCode status = U_ZERO_ERROR;
    // The data must be registered before getInstance looks the package up by name. ICU keeps the
    // pointer rather than a copy, so the array has to outlive the normaliser.
    udata_setAppData(kPackage, kN4mData, &status);
    const icu::Normalizer2* instance =
        icu::Normalizer2::getInstance(kPackage, "n4m", UNORM2_COMPOSE, status);
    // One check covers both calls, because getInstance does nothing when it is handed a failed
    // status.
    if (U_FAILURE(status)) {
      LOG(ERROR) << "Matching normaliser unavailable: " << u_errorName(status);
      return static_cast<const icu::Normalizer2*>(nullptr);
    }
    return instance;
  }();
  return normalizer;
}

}  // namespace

std::string NormalizeForMatching(const char* text, int length) {
  std::string result;
  if (length <= 0) return result;
  // The input length is only a first guess, as the result can be longer: the four bytes of U+1F19C
  // become the seven of "2nd scr".
  result.reserve(static_cast<size_t>(length));
  const icu::Normalizer2* normalizer = MatchingNormalizer();
  // Without a normaliser the result is empty, the same as for empty input.
  if (normalizer == nullptr) return result;
  icu::StringByteSink<std::string> sink(&result);
  UErrorCode status = U_ZERO_ERROR;
  normalizer->normalizeUTF8(0, icu::StringPiece(text, length), sink, nullptr, status);
  return result;
}

void RemoveAllWhitespace(const char* source, int length, char* destination) {
  const char* src = source;
  char* dest = destination;
  // The message of a failed check quotes this expression, and the death test matches it, so
  // renaming these locals changes the fatal text.
  CHECK(src != dest);
  if (length < 0) length = 0;
  if (!::utf8::IsStructurallyValidUtf8(source, length)) {
    LOG(ERROR) << " Not Structurally Valid: " << std::string(source, static_cast<size_t>(length));
  }
  ::utf8::ReplaceInvalidUtf8(source, length, ' ', destination, length);
  const ::utf8::UnicodeProperty& whitespace = ::utf8::GetWhitespaceProperty();
  int read = 0;
  int write = 0;
  // For "x y z", x stays at 0, y moves from 2 to 1 and z from 4 to 2; write ends at 3, where the
  // NUL goes.
  while (read < length) {
    int word = whitespace.NonMemberPrefixLength(destination + read, length - read);
    // Source and target lie in the same buffer and can overlap, which memmove allows and memcpy
    // does not.
    memmove(destination + write, destination + read, static_cast<size_t>(word));
    write += word;
    read += word;
    int space = whitespace.MemberPrefixLength(destination + read, length - read);
    read += space;
    if (word == 0 && space == 0) destination[write++] = destination[read++];  // always advance
  }
  // With no whitespace to drop, write equals length here, which is why the destination needs
  // length + 1 bytes.
  destination[write] = '\0';
}

std::string RemoveAllWhitespaceCopy(const char* text, int length) {
  if (length < 0) length = 0;
  std::string out(static_cast<size_t>(length) + 1, '\0');
  RemoveAllWhitespace(text, length, &out[0]);
  // Cutting at the first NUL removes the unused tail, and also what follows a NUL within the text:
  // "a b\0c" gives "ab".
  out.resize(strlen(out.c_str()));
  return out;
}

void CollapseWhitespace(std::string* s) {
  CHECK(s);
  if (s->empty()) return;
  if (!::utf8::IsStructurallyValidUtf8(*s)) {
    LOG(ERROR) << " Not Structurally Valid: " << *s;
    ::utf8::ReplaceInvalidUtf8InPlace(s, ' ');
  }
  const ::utf8::UnicodeProperty& whitespace = ::utf8::GetWhitespaceProperty();
  char* data = &(*s)[0];
  int length = static_cast<int>(s->size());
  // Leading whitespace is skipped before the loop. If the text is nothing else, read equals
  // length, the loop does not run and the string is resized to 0.
  int read = whitespace.MemberPrefixLength(data, length);
  int write = 0;
  bool skipped = false;
  while (read < length) {
    int word = whitespace.NonMemberPrefixLength(data + read, length - read);
    if (word == 0) word = 1;  // always advance
    // The space is written when the next word is reached and not when the run is seen, so a
    // trailing run leaves nothing. At least one byte was skipped for it, so write still does not
    // pass read.
    if (skipped) data[write++] = ' ';
    memmove(data + write, data + read, static_cast<size_t>(word));
    write += word;
    read += word;
    int space = whitespace.MemberPrefixLength(data + read, length - read);
    read += space;
    skipped = space > 0;
  }
  s->resize(static_cast<size_t>(write));
}

absl::string_view FindNextPropertyRun(const ::utf8::UnicodeProperty& property,
                                      absl::string_view text, size_t start) {
  // Clamping is needed because substr throws or aborts for a position past the end.
  if (start > text.size()) start = text.size();
  absl::string_view rest = text.substr(start);
  int length = static_cast<int>(rest.size());
  int skip = property.NonMemberPrefixLength(rest.data(), length);
  // This empty view still points into the text, at its end, so callers can compute an offset from
  // it. A start inside a run gives the rest of that run: in "a  b", start 2 gives one space.
  if (skip >= length) return text.substr(text.size());
  int run = property.MemberPrefixLength(rest.data() + skip, length - skip);
  return rest.substr(static_cast<size_t>(skip), static_cast<size_t>(run));
}

std::string ReplacePropertyRuns(absl::string_view text, const ::utf8::UnicodeProperty& property,
                                absl::string_view replacement) {
  std::string result;
  const char* data = text.data();
  int length = static_cast<int>(text.size());
  int pos = 0;
  // Members are taken first in each round, so a run at the very start is replaced too. With
  // whitespace and "-", "a  b" first copies "a", then appends "-" and "b".
  while (pos < length) {
    int members = property.MemberPrefixLength(data + pos, length - pos);
    if (members > 0) result.append(replacement.data(), replacement.size());
    pos += members;
    int others = property.NonMemberPrefixLength(data + pos, length - pos);
    // A byte that neither span takes (an invalid one) is copied, so the walk advances.
    if (members == 0 && others == 0) others = 1;
    result.append(data + pos, static_cast<size_t>(others));
    pos += others;
  }
  return result;
}

}  // namespace utf8
}  // namespace i18n
