// The part of a status value that every deliverable's util::Status shares: the canonical
// code table and its texts, and the tagged machine word that holds a code, an error space
// and a message.
//
// Each deliverable keeps its own thin util::Status face (its own names, its own error
// spaces, its own texts) over TaggedStatusWord; nothing here logs. A word is immutable
// after construction and may be copied and read from any thread: the shared record's
// reference count is the only shared mutable state and changes atomically.
#ifndef BASE_UTIL_STATUS_STATUS_CORE_H_
#define BASE_UTIL_STATUS_STATUS_CORE_H_

#include <atomic>
#include <cstdint>
#include <string>

namespace status_core {
namespace error {

// The canonical codes. 20 is canonical but has no name of its own. Each face makes these
// its own util::error (a namespace alias).
enum Code : int32_t {
  OK = 0,
  CANCELLED = 1,
  UNKNOWN = 2,
  INVALID_ARGUMENT = 3,
  DEADLINE_EXCEEDED = 4,
  NOT_FOUND = 5,
  ALREADY_EXISTS = 6,
  PERMISSION_DENIED = 7,
  RESOURCE_EXHAUSTED = 8,
  FAILED_PRECONDITION = 9,
  ABORTED = 10,
  OUT_OF_RANGE = 11,
  UNIMPLEMENTED = 12,
  INTERNAL = 13,
  UNAVAILABLE = 14,
  DATA_LOSS = 15,
  UNAUTHENTICATED = 16,
  DO_NOT_USE_RESERVED_FOR_FUTURE_EXPANSION = 20,
};

// True for the canonical codes 0 to 16 and 20 (the bits of the mask 0x0011FFFF).
bool IsValidCode(int32_t code);

}  // namespace error

inline bool IsCanonicalCode(int32_t code) { return error::IsValidCode(code); }

// The upper-case name of a code ("OK", "NOT_FOUND"); "UNKNOWN" for 2, for 20 and for
// every other code without a name.
const char* CanonicalCodeName(int32_t code);

// The generic space's text of a code: "OK" for 0, the lower-case name of any other
// canonical code ("not_found", and "unknown" for 20), the decimal text of the rest.
std::string GenericCodeText(int32_t code);

// One empty string for every status without a message, made once and never freed.
const std::string& EmptyMessage();

// One machine word. An even word is an inline status: the code shifted left by one, no
// message, the space that the face takes as its default (OK is the word 0). An odd word
// is the address plus one of a shared, reference-counted record {count, code, space,
// message}. A record is made for a non-zero code with a non-empty message, and for a code
// whose top bits do not fit an inline word (on a 32-bit word).
template <typename Space>
class TaggedStatusWord {
 public:
  TaggedStatusWord() = default;
  TaggedStatusWord(int32_t code, const std::string& message, const Space* space) {
    if (code == 0) return;
    // A 32-bit word has room for 31 bits of code inline: a code that would not read back
    // as given (its top bits lost, possibly to 0, the OK word) takes a record instead.
    const uintptr_t inline_word = static_cast<uintptr_t>(static_cast<intptr_t>(code)) << 1;
    if (message.empty() && InlineCode(inline_word) == code) {
      word_ = inline_word;
      return;
    }
    Rep* rep = new Rep{{1}, code, space, message};
    word_ = reinterpret_cast<uintptr_t>(rep) + 1;
  }

  TaggedStatusWord(const TaggedStatusWord& other) : word_(other.word_) {
    if (word_ & 1) rep()->ref_count.fetch_add(1, std::memory_order_relaxed);
  }
  TaggedStatusWord& operator=(const TaggedStatusWord& other) {
    const uintptr_t word = other.word_;  // read first: `other` may be *this
    if (word & 1) other.rep()->ref_count.fetch_add(1, std::memory_order_relaxed);
    Release();
    word_ = word;
    return *this;
  }
  TaggedStatusWord(TaggedStatusWord&& other) noexcept : word_(other.word_) { other.word_ = 0; }
  TaggedStatusWord& operator=(TaggedStatusWord&& other) noexcept {
    if (this != &other) {
      Release();
      word_ = other.word_;
      other.word_ = 0;
    }
    return *this;
  }
  ~TaggedStatusWord() { Release(); }

  bool ok() const { return word_ == 0; }
  int32_t code() const {
    if (word_ & 1) return rep()->code;
    return InlineCode(word_);
  }
  const std::string& message() const { return (word_ & 1) ? rep()->message : EmptyMessage(); }
  // The record's space, or `inline_space` for an inline word.
  const Space* space(const Space* inline_space) const {
    return (word_ & 1) ? rep()->space : inline_space;
  }
  bool has_shared_record() const { return (word_ & 1) != 0; }

 private:
  struct Rep {
    std::atomic<int32_t> ref_count;
    int32_t code;
    const Space* space;  // not owned: spaces are static objects
    std::string message;
  };

  // The code of an inline word: the shift keeps the sign, so negative codes read back.
  static int32_t InlineCode(uintptr_t word) {
    return static_cast<int32_t>(static_cast<intptr_t>(word) >> 1);
  }
  Rep* rep() const { return reinterpret_cast<Rep*>(word_ - 1); }

  void Release() {
    if ((word_ & 1) == 0) return;
    Rep* record = rep();
    word_ = 0;
    // A count of 1 means this holder is the only one: no other thread can reach the record.
    if (record->ref_count.load(std::memory_order_acquire) == 1 ||
        record->ref_count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete record;
    }
  }

  uintptr_t word_ = 0;
};

}  // namespace status_core

#endif  // BASE_UTIL_STATUS_STATUS_CORE_H_
