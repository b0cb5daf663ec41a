// `StoreWriteMark`: names what one write transaction of the local store has written so far,
// so that an answer read inside the transaction can be carried to a later step of the same
// transaction instead of being read again. Two marks match only when both were taken in the
// same open transaction of one connection and no row was inserted, updated or deleted through
// that connection between them; while the transaction is open, other connections' commits
// stay out of its view, so the rows it reads are then unchanged too. A mark taken outside such
// a transaction (or after SQLite ended it by itself) is empty and matches no mark.
//
// A plain value: copied freely between threads.
#ifndef FILESYNC_STORE_CLIENT_COMMON_STORE_WRITE_MARK_H_
#define FILESYNC_STORE_CLIENT_COMMON_STORE_WRITE_MARK_H_

#include <cstdint>

namespace vasko {

struct StoreWriteMark {
  // The transaction, numbered per connection from a random start; 0 for the empty mark.
  uint64_t transaction = 0;
  // The rows the connection had changed when the mark was taken.
  int64_t changes = 0;

  bool empty() const { return transaction == 0; }
  bool Matches(const StoreWriteMark& other) const {
    return !empty() && transaction == other.transaction && changes == other.changes;
  }
};

}  // namespace vasko

#endif  // FILESYNC_STORE_CLIENT_COMMON_STORE_WRITE_MARK_H_
