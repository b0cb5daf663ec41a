// The template database commands under a storage fault at every call they make: each
// storage call of a load, a store, a removal with its store, and the removal of all fingers
// after a failed load fails in turn, and then every call of that kind (through the
// stand-in's fault hook, the host's read of the stored file included). Every failure reaches
// the client as the command's result; a failed load leaves the group unloaded, so nothing
// can be stored over it; and what was stored before is never lost: a later clean load finds
// the previous database, or the new one when the command answered success.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fingerprint/ta/fp_algomodule.h"
#include "fingerprint/ta/fp_db.h"
#include "fingerprint/ta/fp_internal_api.h"
#include "fingerprint/ta/fp_ta.h"
#include "fingerprint/ta/fp_ta_config.h"
#include "fingerprint/ta/fp_ta_entry.h"
#include "fingerprint/ta/fpsensordevice_enhance.h"
#include "fingerprint/ta/mark.h"
#include "fingerprint/ta/testing/scoped_config.h"
#include "fingerprint/ta/testing/standin_root.h"
#include "platform/trusty/include/trusty/ipc.h"
#include "platform/trusty/include/trusty/testing.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Every call of the storage stand-in that can fail.
constexpr const char* kStorageCalls[] = {
    "storage_open_session", "storage_open_file",     "storage_read",
    "storage_write",        "storage_set_file_size", "storage_get_file_size",
    "storage_delete_file",  "storage_end_transaction", "storage_commit",
    "host_read",            "storage_close_file",    "storage_close_session",
    // The host steps of the stand-in's commit.
    "commit_open",          "commit_write",          "commit_fsync",
    "commit_close",         "commit_rename",         "commit_dir_sync",
};

class DbFaultSweepTest : public ::testing::Test {
 public:
  void SetUp() override {
    config_.mark_enable = 0;
    ASSERT_EQ(fp_initAlgAndPPLib(), 0);
    g_fp_session.user_db = nullptr;
    g_fp_session.active_group = 0;
  }
  void TearDown() override {
    if (config_.mark_enable != 0) enhance_context_release();
    fp_release_candidates();
    fp_deinitAlgAndPPLib();
    if (g_fp_session.user_db != nullptr) fp_db_destroy(&g_fp_session.user_db);
  }

  int32_t Run(fp_cmd_handler handler, const std::vector<uint32_t>& words = {}) {
    std::vector<uint32_t> request(766, 0);
    for (size_t i = 0; i < words.size(); ++i) request[1 + i] = words[i];
    std::vector<uint32_t> response(764, 0);
    uint32_t length = 0;
    return handler(request.data(), response.data(), &length);
  }
  int32_t Load() { return Run(process_load_template); }
  int32_t Store() { return Run(process_store_template); }
  int32_t Remove(uint32_t fid) { return Run(process_remove, {0, fid}); }

  // The database in memory, packed; empty when there is none.
  static Bytes Packed() {
    const fp_db* db = g_fp_session.user_db;
    uint32_t n = 0;
    if (db == nullptr || fp_db_get_serialized_size(db, &n) != 0) return {};
    Bytes out(n);
    EXPECT_EQ(fp_db_serialize(db, out.data(), n), 0);
    return out;
  }
  // Adds a finger of 2000 template bytes of `fill` to the loaded group; its fingerprint id.
  static uint32_t AddFinger(uint8_t fill) {
    auto* data = static_cast<uint8_t*>(fp_malloc(2000));
    std::memset(data, fill, 2000);
    const fp_db_template templ{data, 2000};
    uint32_t index = 0;
    EXPECT_EQ(fp_db_add_fingerprint(g_fp_session.user_db, 0, fill, 0, &templ, &index), 0);
    uint8_t uuid[kFpDbUuidBytes];
    uint32_t fid = 0;
    EXPECT_EQ(fp_db_get_fingerprint_uuid(g_fp_session.user_db, 0, index, uuid), 0);
    EXPECT_EQ(fp_db_fid_from_uuid(uuid, &fid), 0);
    return fid;
  }

  // Turns the calibration mark on: the load and store commands then also load and save it.
  void EnableMark() {
    config_.mark_enable = 1;
    ASSERT_EQ(enhance_context_init(), 0);
  }
  // Fills the mark with a pattern of `seed`; the bytes a save of it stores (with checksum).
  static Bytes SetMark(uint8_t seed) {
    enhance_context* c = enhance_context_get();
    for (uint32_t i = 0; i < c->mark_size; ++i) c->mark[i] = static_cast<uint8_t>(seed + i * 7);
    std::memset(c->mark + 4, 0, 4);
    c->mark[4] = fp_mark_checksum(c->mark, c->mark_size);
    return Bytes(c->mark, c->mark + c->mark_size);
  }
  // The mark a clean load finds.
  static Bytes StoredMark() {
    enhance_context* c = enhance_context_get();
    EXPECT_EQ(fp_load_mark_data_from_file(c), 0);
    return Bytes(c->mark, c->mark + c->mark_size);
  }

  void Sweep();
  using Road = std::function<int32_t(DbFaultSweepTest*, const std::function<void()>& arm, Bytes* written)>;
  void SweepCommitKnobs(const char* name, const Road& road, bool writes, bool wipes, const Bytes& stored,
                        const std::map<std::string, std::string>& snapshot);

  std::string StorageDir() const { return root_.path() + "/storage/" + kFpTaManifest.uuid; }
  std::map<std::string, std::string> SnapshotStorage() const {
    std::map<std::string, std::string> files;
    DIR* dir = ::opendir(StorageDir().c_str());
    if (dir == nullptr) return files;
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::ifstream in(StorageDir() + "/" + name, std::ios::binary);
      files[name] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ::closedir(dir);
    return files;
  }
  void RestoreStorage(const std::map<std::string, std::string>& files) const {
    for (const auto& [name, content] : SnapshotStorage()) {
      if (files.count(name) == 0) std::remove((StorageDir() + "/" + name).c_str());
    }
    for (const auto& [name, content] : files) {
      std::ofstream(StorageDir() + "/" + name, std::ios::binary | std::ios::trunc) << content;
    }
  }

  fpta::StandinRoot root_;
  fpta::ScopedConfig3420 scoped_config_;
  struct fp_config& config_ = scoped_config_.config();
};

// A command under test: it may load cleanly first (no fault is set yet), then arms the
// fault with `arm` and runs what the fault is swept over. `written` receives the database
// that a successful run stores.
using Road = DbFaultSweepTest::Road;

void DbFaultSweepTest::Sweep() {
  const bool mark = config_.mark_enable != 0;
  const Bytes stored_mark = mark ? SetMark(0x21) : Bytes();
  const Bytes new_mark = mark ? SetMark(0x43) : Bytes();
  // Two stored versions, so both copies hold a database: three fingers, then the current one
  // with two, the smaller one. A load that took the larger copy would bring a removed finger
  // back.
  ASSERT_EQ(Load(), 0);
  if (mark) SetMark(0x21);  // the load of nothing stored left it zero
  const uint32_t a = AddFinger(0xA1);
  const uint32_t b = AddFinger(0xB2);
  const uint32_t c = AddFinger(0xC3);
  ASSERT_EQ(Store(), 0);
  ASSERT_EQ(Remove(c), 0);
  ASSERT_EQ(Store(), 0);
  const Bytes stored = Packed();
  const auto snapshot = SnapshotStorage();

  struct Case {
    const char* name;
    bool writes;
    Road road;
    // What a successful run stores is an empty database (its id is drawn anew on a load).
    bool wipes = false;
  } roads[] = {
      {"load", false,
       [](DbFaultSweepTest* t, const std::function<void()>& arm, Bytes*) {
         arm();
         return t->Load();
       }},
      {"store a new finger", true,
       [](DbFaultSweepTest* t, const std::function<void()>& arm, Bytes* written) {
         if (int32_t rc = t->Load()) return rc;
         AddFinger(0xD4);
         if (t->config_.mark_enable != 0) SetMark(0x43);
         *written = Packed();
         arm();
         return t->Store();
       }},
      {"remove one and store", true,
       [b](DbFaultSweepTest* t, const std::function<void()>& arm, Bytes* written) {
         if (int32_t rc = t->Load()) return rc;
         arm();
         if (int32_t rc = t->Remove(b)) return rc;
         if (t->config_.mark_enable != 0) SetMark(0x43);
         *written = Packed();
         return t->Store();
       }},
      {"remove all and store", true,
       [](DbFaultSweepTest* t, const std::function<void()>& arm, Bytes* written) {
         if (int32_t rc = t->Load()) return rc;
         arm();
         if (int32_t rc = t->Remove(0)) return rc;
         if (t->config_.mark_enable != 0) SetMark(0x43);
         *written = Packed();
         return t->Store();
       }},
      {"remove all after a failed load", true,
       [](DbFaultSweepTest* t, const std::function<void()>& arm, Bytes* written) {
         trusty_testing::Reset();
         trusty_testing::SetFault("storage_open_session", 1, trusty::ERR_IO);
         if (t->Load() == 0) return -1;
         arm();
         *written = {0};
         return t->Remove(0);
       },
       true},
  };

  for (const Case& road : roads) SweepCommitKnobs(road.name, road.road, road.writes, road.wipes, stored, snapshot);
  for (const Case& road : roads) {
    // A clean run counts the calls the fault is swept over.
    RestoreStorage(snapshot);
    std::map<std::string, int> calls;
    Bytes written;
    ASSERT_EQ(road.road(this, [] { trusty_testing::Reset(); }, &written), 0) << road.name;
    for (const char* call : kStorageCalls) calls[call] = trusty_testing::CallCount(call);
    ASSERT_GT(calls["storage_open_session"], 0) << road.name;

    for (const auto& [call, count] : calls) {
      // nth 0 is a lasting fault: every call of that kind fails.
      for (int nth = count > 0 ? 0 : 1; nth <= count; ++nth) {
        const std::string where =
            std::string(road.name) + ", " + call + (nth == 0 ? std::string(" every call") : " #" + std::to_string(nth));
        RestoreStorage(snapshot);
        trusty_testing::Reset();
        written.clear();
        testing::internal::CaptureStderr();
        const int32_t rc = road.road(
            this,
            [&call = call, nth] {
              trusty_testing::Reset();
              trusty_testing::SetFault(call, nth, trusty::ERR_IO);
            },
            &written);
        const bool reached = trusty_testing::CallCount(call) >= std::max(nth, 1);
        if (!road.writes) {
          if (rc == 0) {
            EXPECT_TRUE(Packed() == stored) << where << ": the load answered success with other data";
            // A store after the load must not put a mark it could not read over the stored one.
            if (mark) {
              EXPECT_EQ(Store(), 0) << where;
            }
          } else {
            // Not loaded: nothing can be stored over the group.
            EXPECT_EQ(g_fp_session.user_db, nullptr) << where;
            EXPECT_NE(Store(), 0) << where;
            EXPECT_NE(Remove(a), 0) << where;
          }
        }
        trusty_testing::Reset();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(reached) << where;
        // A clean load finds the previous database, or the new one after a success.
        ASSERT_EQ(Load(), 0) << where << "\n" << log;
        const Bytes after = Packed();
        const bool emptied = g_fp_session.user_db != nullptr && g_fp_session.user_db->user == nullptr;
        if (road.wipes) {
          if (rc == 0) {
            EXPECT_TRUE(emptied) << where << ": answered success, the fingers are still stored";
          } else {
            EXPECT_TRUE(after == stored || emptied) << where << ": rc " << rc << ", stored data lost\n" << log;
          }
        } else if (!road.writes || (rc != 0 && written.empty())) {
          EXPECT_TRUE(after == stored) << where << ": rc " << rc << "\n" << log;
        } else if (rc == 0) {
          EXPECT_TRUE(after == written) << where << ": answered success, the new database is not stored";
        } else {
          EXPECT_TRUE(after == stored || after == written) << where << ": rc " << rc << ", stored data lost\n"
                                                           << log;
        }
        if (mark) {
          // The mark is never lost either. The store answers the database's result (the mark
          // is only calibration), so a mark it could not save is at least logged.
          const Bytes mark_after = StoredMark();
          EXPECT_TRUE(mark_after == stored_mark || mark_after == new_mark) << where << ": mark lost\n" << log;
          if (road.writes && !road.wipes && rc == 0 && mark_after != new_mark) {
            EXPECT_NE(log.find("[fpKelnTA][ERR]fp_ta process_store_template save mark data failed"), std::string::npos)
                << where << ": the mark was not saved and nothing says so\n" << log;
          }
          SetMark(0x21);
        }
      }
    }
  }
}

// The stand-in's commit knobs for each file the road commits: its commit fails (the faults
// file's "fail-commit"), or the TA is killed right after it ("kill-after-commit", in a child
// process). A fresh load then finds the previous database or the new one whole, and the new
// one when the road answered success.
void DbFaultSweepTest::SweepCommitKnobs(const char* name, const Road& road, bool writes, bool wipes, const Bytes& stored,
                                        const std::map<std::string, std::string>& snapshot) {
  RestoreStorage(snapshot);
  trusty_testing::Reset();
  Bytes written;
  ASSERT_EQ(road(this, [] { trusty_testing::Reset(); }, &written), 0) << name;
  std::vector<std::string> files;
  for (const auto& [file, content] : SnapshotStorage()) files.push_back(file);
  const std::string faults = root_.path() + "/faults";
  for (const std::string& file : files) {
    for (const char* knob : {"fail-commit", "kill-after-commit"}) {
      const std::string where = std::string(name) + ", " + knob + " " + file;
      RestoreStorage(snapshot);
      trusty_testing::Reset();
      const auto arm = [&] {
        trusty_testing::WriteRootFile("faults", std::string(knob) + " " + file + "\n");
        trusty_testing::Reset();
      };
      int32_t rc = 0;
      testing::internal::CaptureStderr();
      if (std::string(knob) == "fail-commit") {
        Bytes ignored;
        rc = road(this, arm, &ignored);
      } else {
        const pid_t child = ::fork();
        if (child == 0) {
          Bytes ignored;
          ::_exit(road(this, arm, &ignored) == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child) << where;
        // A kill answers nothing: either version may be stored.
        rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (WIFSIGNALED(status)) {
          EXPECT_EQ(WTERMSIG(status), SIGKILL) << where;
        }
      }
      const std::string log = testing::internal::GetCapturedStderr();
      ::unlink(faults.c_str());
      trusty_testing::Reset();
      fp_db_destroy(&g_fp_session.user_db);
      ASSERT_EQ(Load(), 0) << where << "\n" << log;
      const Bytes after = Packed();
      const bool is_new = !writes ? after == stored : wipes ? g_fp_session.user_db->user == nullptr : after == written;
      EXPECT_TRUE(after == stored || is_new) << where << ": stored data lost\n" << log;
      if (rc == 0) {
        EXPECT_TRUE(is_new) << where << ": answered success, the new database is not stored";
      }
    }
  }
}

TEST_F(DbFaultSweepTest, EveryStorageFailureReachesTheClientAndLosesNothing) { Sweep(); }

// A stored file that stays unreadable (here a directory where the host keeps the file)
// leaves the group unloaded at every load; removing all fingers is then the way out: it
// writes a new empty database over both copies, answers it, and the group can be enrolled
// and stored again, also after a restart. No removed finger of the older copy comes back.
TEST_F(DbFaultSweepTest, RemoveAllIsTheWayOutOfALastingUnreadableFile) {
  enum Damage { kCurrentCopy, kIndex, kStandbyWithoutIndex };
  const struct {
    const char* what;
    Damage damage;
  } cases[] = {
      {"current copy", kCurrentCopy},
      {"index", kIndex},
      {"a copy, no index", kStandbyWithoutIndex},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RestoreStorage({});
    ASSERT_EQ(Load(), 0);
    AddFinger(0xA1);
    const uint32_t b = AddFinger(0xB2);
    AddFinger(0xC3);
    ASSERT_EQ(Store(), 0);
    ASSERT_EQ(Remove(b), 0);
    ASSERT_EQ(Store(), 0);
    const std::string dir = StorageDir() + "/";
    std::string damaged;
    switch (c.damage) {
      case kCurrentCopy:
        damaged = trusty_testing::ReadRootFile(std::string("storage/") + kFpTaManifest.uuid + "/user_data_index_0");
        break;
      case kIndex:
        damaged = "user_data_index_0";
        break;
      case kStandbyWithoutIndex:
        ASSERT_EQ(::unlink((dir + "user_data_index_0").c_str()), 0);
        damaged = "user_data_0_0";
        break;
    }
    ASSERT_FALSE(damaged.empty());
    ASSERT_EQ(::unlink((dir + damaged).c_str()), 0);
    ASSERT_EQ(::mkdir((dir + damaged).c_str(), 0700), 0);

    testing::internal::CaptureStderr();
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_NE(Load(), 0);
      EXPECT_EQ(g_fp_session.user_db, nullptr);
      EXPECT_NE(Store(), 0);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[fpKelnTA][ERR]fp_ta_db_fs group 0 not loaded"), std::string::npos) << log;

    testing::internal::CaptureStderr();
    EXPECT_EQ(Remove(0), 0);
    testing::internal::GetCapturedStderr();
    ASSERT_NE(g_fp_session.user_db, nullptr);
    EXPECT_EQ(g_fp_session.user_db->user, nullptr);
    EXPECT_EQ(Load(), 0);
    EXPECT_EQ(g_fp_session.user_db->user, nullptr);
    // Enrolled and stored anew; after a restart the new finger is there, alone.
    const uint32_t d = AddFinger(0xD4);
    ASSERT_EQ(Store(), 0);
    const Bytes stored = Packed();
    fp_db_destroy(&g_fp_session.user_db);
    trusty_testing::Reset();
    ASSERT_EQ(Load(), 0);
    EXPECT_TRUE(Packed() == stored);
    uint32_t index = 0;
    EXPECT_EQ(fp_db_find_index(g_fp_session.user_db, d, &index), 0);
    uint32_t count = 0;
    EXPECT_EQ(fp_db_get_fingerprint_count(g_fp_session.user_db, 0, &count), 0);
    EXPECT_EQ(count, 1u);
  }
}

// With the calibration mark on, its file shares the A/B layer with the database: a fault in
// either must not put one over the other.
TEST_F(DbFaultSweepTest, WithTheMarkNeitherFileIsLost) {
  EnableMark();
  Sweep();
}

}  // namespace
