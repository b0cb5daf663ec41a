#include "fingerprint/ta/fp_db.h"

#include <cstdlib>
#include <cstring>

#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fp_platform_crypto.h"
#include "fingerprint/ta/libfpalgorithm.h"

namespace {

constexpr int kErrArgument = -501;
constexpr int kErrNoMemory = -504;
constexpr int kErrFull = -506;
constexpr int kErrFormat = -507;
constexpr int kErrNotFound = -509;
constexpr int kErrAlgoVersion = -513;

constexpr uint32_t kStartMarker = 0xABAD1DEA;
constexpr uint32_t kUserMarker = 0xBEEFF00D;
constexpr uint32_t kRecordMarker = 0xBADC0FFE;
constexpr uint32_t kEndMarker = 0xB105F00D;
constexpr uint8_t kWrittenVersion = 16;
constexpr uint32_t kSizeLimit = 0x40000000;
constexpr uint8_t kWipe = 0xCC;

const char kPrefix[] = "[fpKelnTA][ERR]fp_db ";

// The algorithm version the templates are written under: the adapter's, which the
// algorithm module takes over at initialisation.
uint32_t CurrentAlgoVersion() { return getIalgorithmVersion(); }

// Overwrites released data; the barrier keeps the compiler from dropping the stores.
void Wipe(void* p, size_t n) {
  std::memset(p, kWipe, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

void ReleaseTemplate(fp_db_template* t) {
  if (t->data != nullptr) {
    Wipe(t->data, t->size);
    fp_free(t->data);
  }
  t->data = nullptr;
  t->size = 0;
}

void FreeEntry(fp_db_entry* e) {
  e->state = 0;
  ReleaseTemplate(&e->templ);
  Wipe(e->uuid, sizeof e->uuid);
}

void FreeUser(fp_db_user** user) {
  if (*user == nullptr) return;
  for (auto& e : (*user)->entries) FreeEntry(&e);
  Wipe(*user, sizeof **user);
  fp_free(*user);
  *user = nullptr;
}

int Random(void* p, size_t n) { return fp_secure_random(static_cast<uint8_t*>(p), n) == 0 ? 0 : kErrFormat; }

// Bounded big-endian reader over the buffer.
class Reader {
 public:
  Reader(const uint8_t* data, uint32_t length) : data_(data), length_(length) {}
  uint32_t left() const { return length_ - position_; }
  bool Bytes(void* out, uint32_t n) {
    if (left() < n) return false;
    std::memcpy(out, data_ + position_, n);
    position_ += n;
    return true;
  }
  bool U8(uint8_t* v) { return Bytes(v, 1); }
  bool U32(uint32_t* v) {
    uint8_t b[4];
    if (!Bytes(b, 4)) return false;
    *v = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
    return true;
  }
  bool U64(uint64_t* v) {
    uint32_t high = 0, low = 0;
    if (!U32(&high) || !U32(&low)) return false;
    *v = uint64_t{high} << 32 | low;
    return true;
  }
  bool Marker(uint32_t expected) {
    uint32_t actual = 0;
    if (!U32(&actual)) return false;
    if (actual != expected) {
      fp_err("%sError: when unpacking DB, expected %x actual: %x position: (%x)\n", kPrefix, expected, actual,
             position_);
      return false;
    }
    return true;
  }
  uint32_t position() const { return position_; }

 private:
  const uint8_t* data_;
  uint32_t length_;
  uint32_t position_ = 0;
};

// Big-endian writer; without a buffer it only counts. Fails once past its limit.
class Writer {
 public:
  Writer(uint8_t* data, uint32_t limit) : data_(data), limit_(limit) {}
  bool Bytes(const void* p, uint32_t n) {
    if (limit_ - count_ < n) return false;
    if (data_ != nullptr && n != 0) std::memcpy(data_ + count_, p, n);
    count_ += n;
    return true;
  }
  bool U8(uint8_t v) { return Bytes(&v, 1); }
  bool U32(uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v)};
    return Bytes(b, 4);
  }
  bool U64(uint64_t v) { return U32(static_cast<uint32_t>(v >> 32)) && U32(static_cast<uint32_t>(v)); }
  uint32_t count() const { return count_; }

 private:
  uint8_t* data_;
  uint32_t limit_;
  uint32_t count_ = 0;
};

int Write(const fp_db* db, Writer* w) {
  const uint32_t has_user = db->user != nullptr ? 1 : 0;
  bool ok = w->U32(kStartMarker) && w->U8(kWrittenVersion) && w->U32(CurrentAlgoVersion()) && w->U64(db->id) &&
            w->U32(has_user) && w->U32(kUserMarker);
  if (ok && has_user != 0) {
    const fp_db_user* u = db->user;
    ok = w->U32(u->group_id) && w->U32(kRecordMarker) && w->Bytes(u->salt, sizeof u->salt) &&
         w->Bytes(u->nonce, sizeof u->nonce);
    for (uint32_t i = 0; ok && i < kFpDbEntries; ++i) {
      const fp_db_entry& e = u->entries[i];
      if (e.state > 1) {
        fp_err("%sUnexpected entry value: %x\n", kPrefix, e.state);
        return kErrFormat;
      }
      ok = w->U32(e.state);
      if (ok && e.state == 1) {
        ok = w->Bytes(e.uuid, sizeof e.uuid) && w->U64(e.secure_user_id) && w->U32(e.templ.size) &&
             w->Bytes(e.templ.data, e.templ.size);
      }
    }
  }
  ok = ok && w->U32(kEndMarker);
  return ok ? 0 : kErrFormat;
}

int Parse(const uint8_t* buffer, uint32_t length, fp_db* db) {
  Reader r(buffer, length);
  uint32_t start = 0;
  if (!r.U32(&start) || start != kStartMarker) {
    fp_err("%sInvalid DB start!\n", kPrefix);
    return kErrFormat;
  }
  uint8_t version = 0;
  if (!r.U8(&version)) {
    fp_err("%sError reading database version\n", kPrefix);
    return kErrFormat;
  }
  if (version == 1) {
    fp_err("%sUnsupported old version: %x\n", kPrefix, version);
    return kErrFormat;
  }
  if (version != 2 && version != 3 && version != 4 && version != 16) {
    fp_err("%sUnknown/unsupported version: %x\n", kPrefix, version);
    return kErrFormat;
  }
  bool other_algo = false;
  if (version == 16) {
    uint32_t algo = 0;
    if (!r.U32(&algo)) return kErrFormat;
    if (algo != CurrentAlgoVersion()) {
      other_algo = true;
      fp_err("%sError: when unpacking DB, expected %x actual: %x position: (%x)\n", kPrefix, CurrentAlgoVersion(),
             algo, r.position());
    }
  }
  if (version == 2) {
    if (Random(&db->id, sizeof db->id) != 0) return kErrFormat;
  } else if (!r.U64(&db->id)) {
    return kErrFormat;
  }
  uint32_t has_user = 0;
  if (!r.U32(&has_user) || !r.Marker(kUserMarker) || has_user > 1) return kErrFormat;
  if (has_user == 0) return r.Marker(kEndMarker) ? 0 : kErrFormat;
  db->user = static_cast<fp_db_user*>(fp_malloc(sizeof(fp_db_user)));
  if (db->user == nullptr) return kErrNoMemory;
  std::memset(db->user, 0, sizeof *db->user);
  fp_db_user* u = db->user;
  if (!r.U32(&u->group_id) || !r.Marker(kRecordMarker) || !r.Bytes(u->salt, sizeof u->salt)) return kErrFormat;
  if (version >= 4) {
    if (!r.Bytes(u->nonce, sizeof u->nonce)) return kErrFormat;
  } else if (Random(u->nonce, sizeof u->nonce) != 0) {
    return kErrFormat;
  }
  uint32_t templates = 0;
  for (auto& e : u->entries) {
    uint32_t state = 0;
    if (!r.U32(&state)) return kErrFormat;
    if (state == 0) continue;
    if (state != 1) {
      fp_err("%sUnexpected entry value: %x\n", kPrefix, state);
      return kErrFormat;
    }
    e.state = 1;
    uint32_t size = 0;
    if (!r.Bytes(e.uuid, sizeof e.uuid) || (version >= 3 && !r.U64(&e.secure_user_id)) || !r.U32(&size)) {
      return kErrFormat;
    }
    // The size is compared with what is left before anything is allocated.
    if (size > r.left()) return kErrFormat;
    e.templ.data = static_cast<uint8_t*>(fp_malloc(size != 0 ? size : 1));
    if (e.templ.data == nullptr) return kErrNoMemory;
    e.templ.size = size;
    if (!r.Bytes(e.templ.data, size)) return kErrFormat;
    ++templates;
  }
  if (!r.Marker(kEndMarker)) return kErrFormat;
  if (templates != 0 && other_algo) {
    fp_err("%sCheck template DB ALGO VER failed!!!!! template_cnt:%d\n", kPrefix, templates);
    return kErrAlgoVersion;
  }
  return 0;
}

// The group's record, or null when there is none or it belongs to another group.
const fp_db_user* Record(const fp_db* db, uint32_t group) {
  return db != nullptr && db->user != nullptr && db->user->group_id == group ? db->user : nullptr;
}

}  // namespace

int fp_db_create(fp_db** out, const uint8_t* buffer, uint32_t length) {
  if (out == nullptr || (buffer == nullptr && length != 0)) return kErrArgument;
  *out = nullptr;
  auto* db = static_cast<fp_db*>(fp_malloc(sizeof(fp_db)));
  if (db == nullptr) return kErrNoMemory;
  db->id = 0;
  db->user = nullptr;
  int rc = buffer == nullptr ? fp_db_new_db_id(db) : Parse(buffer, length, db);
  if (rc != 0) {
    fp_db_destroy(&db);
    return rc;
  }
  *out = db;
  return 0;
}

int fp_db_destroy(fp_db** db) {
  if (db == nullptr || *db == nullptr) return kErrArgument;
  FreeUser(&(*db)->user);
  fp_free(*db);
  *db = nullptr;
  return 0;
}

int fp_db_get_serialized_size(const fp_db* db, uint32_t* size) {
  if (db == nullptr || size == nullptr) return kErrArgument;
  Writer w(nullptr, kSizeLimit);
  const int rc = Write(db, &w);
  if (rc != 0) return rc;
  *size = w.count();
  return 0;
}

int fp_db_serialize(const fp_db* db, uint8_t* buffer, uint32_t length) {
  if (db == nullptr || buffer == nullptr) return kErrFormat;
  // Bytes the writer does not reach read 0x01, as if the buffer had been filled first.
  Writer w(buffer, length);
  const int rc = Write(db, &w);
  std::memset(buffer + w.count(), 0x01, length - w.count());
  if (rc != 0 || w.count() != length) return kErrFormat;
  return 0;
}

int fp_db_add_fingerprint(fp_db* db, uint32_t group, uint32_t secure_user_id_low, uint32_t secure_user_id_high,
                          const fp_db_template* templ, uint32_t* index) {
  if (db == nullptr || templ == nullptr) return kErrArgument;
  bool created = false;
  if (db->user == nullptr) {
    auto* u = static_cast<fp_db_user*>(fp_malloc(sizeof(fp_db_user)));
    if (u == nullptr) return kErrNoMemory;
    std::memset(u, 0, sizeof *u);
    u->group_id = group;
    if (Random(u->salt, sizeof u->salt) != 0) {
      fp_free(u);
      return kErrFormat;
    }
    db->user = u;
    created = true;
  } else if (db->user->group_id != group) {
    return kErrArgument;
  }
  fp_db_user* u = db->user;
  uint32_t slot = 0;
  while (slot < kFpDbEntries && u->entries[slot].state != 0) ++slot;
  if (slot == kFpDbEntries) return kErrFull;
  // Draw everything first, so that a failed draw changes nothing.
  uint8_t uuid[kFpDbUuidBytes];
  uint64_t new_id = 0;
  uint8_t nonce[32];
  if (Random(uuid, sizeof uuid) != 0 || Random(&new_id, sizeof new_id) != 0 || Random(nonce, sizeof nonce) != 0) {
    if (created) FreeUser(&db->user);
    return kErrFormat;
  }
  fp_db_entry& e = u->entries[slot];
  e.state = 1;
  e.secure_user_id = uint64_t{secure_user_id_high} << 32 | secure_user_id_low;
  e.templ = *templ;
  std::memcpy(e.uuid, uuid, sizeof uuid);
  if (index != nullptr) *index = slot;
  db->id = new_id;
  std::memcpy(u->nonce, nonce, sizeof nonce);
  return 0;
}

int fp_db_remove_fingerprint(fp_db* db, uint32_t group, uint32_t index) {
  if (index >= kFpDbEntries) return kErrArgument;
  if (Record(db, group) == nullptr) return kErrNotFound;
  FreeEntry(&db->user->entries[index]);
  for (const auto& e : db->user->entries) {
    if (e.state != 0) return 0;
  }
  const int rc = fp_db_new_db_id(db);
  FreeUser(&db->user);
  return rc;
}

int fp_db_delete_user(fp_db* db, uint32_t group) {
  if (db == nullptr) return kErrArgument;
  if (Record(db, group) == nullptr) return kErrNotFound;
  FreeUser(&db->user);
  return 0;
}

int fp_db_get_fingerprint_count(const fp_db* db, uint32_t group, uint32_t* count) {
  if (count == nullptr) return kErrArgument;
  *count = 0;
  const fp_db_user* u = Record(db, group);
  if (u == nullptr) return 0;
  for (const auto& e : u->entries) *count += e.state == 1 ? 1 : 0;
  return 0;
}

int fp_db_get_indices(const fp_db* db, uint32_t group, uint32_t* indices, uint32_t capacity, uint32_t* count) {
  if (db == nullptr || indices == nullptr || count == nullptr || capacity < 1 || capacity > kFpDbEntries) {
    return kErrArgument;
  }
  const fp_db_user* u = Record(db, group);
  if (u == nullptr) return kErrNotFound;
  uint32_t n = 0;
  for (uint32_t i = 0; i < kFpDbEntries && n < capacity; ++i) {
    if (u->entries[i].state == 1) indices[n++] = i;
  }
  *count = n;
  return 0;
}

int fp_db_get_templates(const fp_db* db, uint32_t group, const uint32_t* indices, uint32_t count,
                        fp_db_template* out) {
  if (db == nullptr || indices == nullptr || out == nullptr || count < 1 || count > kFpDbEntries) {
    return kErrArgument;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (indices[i] >= kFpDbEntries) return kErrArgument;
  }
  const fp_db_user* u = Record(db, group);
  if (u == nullptr) return kErrNotFound;
  for (uint32_t i = 0; i < count; ++i) {
    if (u->entries[indices[i]].state != 1) return kErrNotFound;
  }
  for (uint32_t i = 0; i < count; ++i) out[i] = u->entries[indices[i]].templ;
  return 0;
}

int fp_db_get_template_ref(fp_db* db, uint32_t group, uint32_t index, fp_db_template** out) {
  if (out == nullptr || index >= kFpDbEntries) return kErrArgument;
  if (Record(db, group) == nullptr || db->user->entries[index].state != 1) return kErrNotFound;
  *out = &db->user->entries[index].templ;
  return 0;
}

int fp_db_get_fingerprint_uuid(const fp_db* db, uint32_t group, uint32_t index, uint8_t* uuid) {
  if (uuid == nullptr || index >= kFpDbEntries) return kErrArgument;
  const fp_db_user* u = Record(db, group);
  if (u == nullptr || u->entries[index].state != 1) return kErrNotFound;
  std::memcpy(uuid, u->entries[index].uuid, kFpDbUuidBytes);
  return 0;
}

int fp_db_get_secure_user_id(const fp_db* db, uint32_t group, uint32_t slot, uint64_t* out) {
  if (out == nullptr || slot >= kFpDbEntries) return kErrNotFound;
  const fp_db_user* u = Record(db, group);
  if (u == nullptr || u->entries[slot].state != 1) return kErrNotFound;
  *out = u->entries[slot].secure_user_id;
  return 0;
}

int fp_db_fid_from_uuid(const uint8_t* uuid, uint32_t* fid) {
  if (uuid == nullptr || fid == nullptr) return kErrArgument;
  *fid = uint32_t{uuid[0]} << 24 | uint32_t{uuid[1]} << 16 | uint32_t{uuid[2]} << 8 | uuid[3];
  return 0;
}

int fp_db_find_index(const fp_db* db, uint32_t fid, uint32_t* index) {
  if (db == nullptr || db->user == nullptr || index == nullptr) return kErrNotFound;
  for (uint32_t i = 0; i < kFpDbEntries; ++i) {
    const fp_db_entry& e = db->user->entries[i];
    uint32_t f = 0;
    fp_db_fid_from_uuid(e.uuid, &f);
    if (e.state == 1 && f == fid) {
      *index = i;
      return 0;
    }
  }
  return kErrNotFound;
}

int fp_db_get_db_id(const fp_db* db, uint64_t* out) {
  if (db == nullptr || out == nullptr) return kErrArgument;
  *out = db->id;
  return 0;
}

int fp_db_new_db_id(fp_db* db) {
  if (db == nullptr) return kErrArgument;
  uint64_t id = 0;
  if (Random(&id, sizeof id) != 0) return kErrFormat;
  db->id = id;
  return 0;
}
