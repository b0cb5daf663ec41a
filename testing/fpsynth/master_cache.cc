#include "testing/fpsynth/master_cache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

namespace fpsynth {
namespace {

// Bump whenever the layout below changes; it is in the file names as well as the files.
constexpr uint32_t kVersion = 1;
constexpr char kMagic[8] = {'F', 'P', 'M', 'A', 'S', 'T', 'E', 'R'};
// Magic, version, payload size, payload checksum.
constexpr size_t kHeaderSize = sizeof(kMagic) + 4 + 8 + 8;

uint64_t Bits(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// FNV-1a over 64-bit words (the tail bytewise): fast enough under the emulator for the half
// megabyte of a grown print, and any flipped bit changes it.
uint64_t Checksum(const char* data, size_t size) {
  uint64_t hash = 0xcbf29ce484222325ull;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, data + i, sizeof word);
    hash = (hash ^ word) * 0x100000001b3ull;
  }
  for (; i < size; ++i) hash = (hash ^ static_cast<unsigned char>(data[i])) * 0x100000001b3ull;
  return hash;
}

class Writer {
 public:
  template <typename T>
  void Put(T value) {
    static_assert(std::is_trivially_copyable<T>::value, "plain values only");
    const size_t at = bytes_.size();
    bytes_.resize(at + sizeof value);
    std::memcpy(&bytes_[at], &value, sizeof value);
  }
  void PutBytes(const void* data, size_t size) {
    if (size > 0) bytes_.append(static_cast<const char*>(data), size);
  }
  std::string* bytes() { return &bytes_; }

 private:
  std::string bytes_;
};

// Reads plain values off a buffer; every read past its end fails, and so do the later ones.
class Reader {
 public:
  Reader(const char* data, size_t size) : data_(data), left_(size) {}
  template <typename T>
  bool Get(T* value) {
    return GetBytes(value, sizeof *value);
  }
  bool GetBytes(void* out, size_t size) {
    if (size > left_) {
      left_ = 0;
      ok_ = false;
    }
    if (!ok_) return false;
    if (size == 0) return true;  // `out` may be an empty vector's null data()
    std::memcpy(out, data_, size);
    data_ += size;
    left_ -= size;
    return true;
  }
  size_t left() const { return left_; }
  bool ok() const { return ok_; }

 private:
  const char* data_;
  size_t left_;
  bool ok_ = true;
};

void PutPoints(const std::vector<SingularPoint>& points, Writer* w) {
  w->Put<uint32_t>(static_cast<uint32_t>(points.size()));
  for (const SingularPoint& p : points) {
    w->Put(p.x);
    w->Put(p.y);
  }
}

bool GetPoints(Reader* r, std::vector<SingularPoint>* points) {
  uint32_t count = 0;
  if (!r->Get(&count) || count > OrientationModel::kMaxSingularPoints) return false;
  points->resize(count);
  for (SingularPoint& p : *points) {
    if (!r->Get(&p.x) || !r->Get(&p.y)) return false;
  }
  return true;
}

// The directory, made when only it is missing.
bool MakeDirectory(const std::string& directory) {
  return ::mkdir(directory.c_str(), 0777) == 0 || errno == EEXIST;
}

bool ReadFile(const std::string& path, std::string* out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out->append(buffer, n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

}  // namespace

// The print's fields, in the order they are declared, as the machine holds them: the files
// stay in the build tree that wrote them.
class MasterCodec {
 public:
  static void Encode(const MasterPrint& p, Writer* w) {
    w->Put<int32_t>(p.width_);
    w->Put<int32_t>(p.height_);
    w->Put<int32_t>(p.dpi_);
    w->Put<uint8_t>(p.has_core_);
    for (double v : {p.amplitude_, p.core_x_, p.core_y_, p.core_aspect_, p.arch_bend_,
                     p.period_mid_, p.period_swing_, p.period_kx_, p.period_ky_, p.period_phase_,
                     p.mask_cx_, p.mask_cy_, p.mask_rx_, p.mask_ry_}) {
      w->Put(v);
    }
    w->Put<uint32_t>(static_cast<uint32_t>(p.minutiae_.size()));
    for (const Minutia& m : p.minutiae_) {
      w->Put(m.x);
      w->Put(m.y);
      w->Put(m.angle);
      w->Put<int32_t>(m.polarity);
      w->Put<int32_t>(static_cast<int32_t>(m.type));
    }
    w->Put<int32_t>(static_cast<int32_t>(p.style_));
    PutPoints(p.orientation_.cores(), w);
    PutPoints(p.orientation_.deltas(), w);
    w->Put(p.orientation_.base_angle());
    w->Put<uint64_t>(p.grown_.size());
    w->PutBytes(p.grown_.data(), p.grown_.size() * sizeof(float));
  }

  // False on a payload that does not hold a print of `options`.
  static bool Decode(Reader* r, const MasterOptions& options, MasterPrint* out) {
    MasterPrint p;
    int32_t width = 0, height = 0, dpi = 0;
    uint8_t has_core = 0;
    if (!r->Get(&width) || !r->Get(&height) || !r->Get(&dpi) || !r->Get(&has_core)) return false;
    if (width != options.width || height != options.height || dpi != options.dpi ||
        has_core != (options.has_core ? 1 : 0)) {
      return false;
    }
    p.width_ = width;
    p.height_ = height;
    p.dpi_ = dpi;
    p.has_core_ = has_core != 0;
    for (double* v : {&p.amplitude_, &p.core_x_, &p.core_y_, &p.core_aspect_, &p.arch_bend_,
                      &p.period_mid_, &p.period_swing_, &p.period_kx_, &p.period_ky_,
                      &p.period_phase_, &p.mask_cx_, &p.mask_cy_, &p.mask_rx_, &p.mask_ry_}) {
      if (!r->Get(v)) return false;
    }
    uint32_t minutiae = 0;
    // Each minutia takes 32 bytes: a count beyond what is left is damage, not a reason to
    // reserve gigabytes.
    if (!r->Get(&minutiae) || minutiae > r->left() / 32) return false;
    p.minutiae_.resize(minutiae);
    for (Minutia& m : p.minutiae_) {
      int32_t polarity = 0, type = 0;
      if (!r->Get(&m.x) || !r->Get(&m.y) || !r->Get(&m.angle) || !r->Get(&polarity) ||
          !r->Get(&type)) {
        return false;
      }
      if (type < static_cast<int32_t>(MinutiaType::kUnknown) ||
          type > static_cast<int32_t>(MinutiaType::kBifurcation)) {
        return false;
      }
      m.polarity = polarity;
      m.type = static_cast<MinutiaType>(type);
    }
    int32_t style = 0;
    if (!r->Get(&style) || style != static_cast<int32_t>(options.style)) return false;
    p.style_ = options.style;
    std::vector<SingularPoint> cores, deltas;
    double base_angle = 0;
    if (!GetPoints(r, &cores) || !GetPoints(r, &deltas) || !r->Get(&base_angle)) return false;
    std::string error;
    if (!OrientationModel::Make(cores, deltas, base_angle, &p.orientation_, &error)) return false;
    uint64_t grown = 0;
    const uint64_t wanted =
        p.style_ == RidgeStyle::kGrown ? static_cast<uint64_t>(width) * height : 0;
    if (!r->Get(&grown) || grown != wanted || r->left() != grown * sizeof(float)) return false;
    p.grown_.resize(grown);
    if (!r->GetBytes(p.grown_.data(), grown * sizeof(float))) return false;
    *out = std::move(p);
    return true;
  }
};

std::string CachedMasterName(const MasterOptions& options, uint64_t seed) {
  char name[256];
  std::snprintf(name, sizeof name,
                "master-v%" PRIu32 "-w%d-h%d-dpi%d-core%d-min%d-max%d-amp%016" PRIx64
                "-style%d-class%d-seed%016" PRIx64 ".bin",
                kVersion, options.width, options.height, options.dpi, options.has_core ? 1 : 0,
                options.min_minutiae, options.max_minutiae, Bits(options.amplitude),
                static_cast<int>(options.style), static_cast<int>(options.print_class), seed);
  return name;
}

bool ReadCachedMaster(const std::string& directory, const MasterOptions& options, uint64_t seed,
                      MasterPrint* out) {
  std::string file;
  if (!ReadFile(directory + "/" + CachedMasterName(options, seed), &file)) return false;
  Reader header(file.data(), file.size());
  char magic[sizeof kMagic];
  uint32_t version = 0;
  uint64_t size = 0, checksum = 0;
  if (!header.GetBytes(magic, sizeof magic) || !header.Get(&version) || !header.Get(&size) ||
      !header.Get(&checksum)) {
    return false;
  }
  if (std::memcmp(magic, kMagic, sizeof magic) != 0 || version != kVersion ||
      size != file.size() - kHeaderSize) {
    return false;
  }
  const char* payload = file.data() + kHeaderSize;
  if (Checksum(payload, size) != checksum) return false;
  Reader reader(payload, size);
  return MasterCodec::Decode(&reader, options, out);
}

bool WriteCachedMaster(const std::string& directory, const MasterOptions& options,
                       uint64_t seed, const MasterPrint& print) {
  Writer payload;
  MasterCodec::Encode(print, &payload);
  Writer file;
  file.PutBytes(kMagic, sizeof kMagic);
  file.Put(kVersion);
  file.Put<uint64_t>(payload.bytes()->size());
  file.Put(Checksum(payload.bytes()->data(), payload.bytes()->size()));
  file.bytes()->append(*payload.bytes());

  if (!MakeDirectory(directory)) return false;
  // Unique to the process and the call: processes and threads that grew the same print write
  // files of their own, and the last rename wins with bytes equal to the others'.
  static std::atomic<uint64_t> calls{0};
  const std::string name = CachedMasterName(options, seed);
  const std::string temporary = directory + "/." + name + "." + std::to_string(::getpid()) +
                                "." + std::to_string(calls.fetch_add(1)) + ".tmp";
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (f == nullptr) return false;
  const std::string& bytes = *file.bytes();
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = std::fclose(f) == 0 && ok;
  ok = ok && std::rename(temporary.c_str(), (directory + "/" + name).c_str()) == 0;
  if (!ok) std::remove(temporary.c_str());
  return ok;
}

CachedMasterLock::CachedMasterLock(const std::string& directory, const MasterOptions& options,
                                   uint64_t seed) {
  if (!MakeDirectory(directory)) return;
  const std::string path = directory + "/." + CachedMasterName(options, seed) + ".lock";
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) return;
  // Each holder opens the file itself, so the lock also keeps the threads of one process
  // apart; the holder's exit releases it.
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    ::close(fd_);
    fd_ = -1;
    return;
  }
}

CachedMasterLock::~CachedMasterLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace fpsynth
