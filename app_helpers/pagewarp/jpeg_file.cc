#include "app_helpers/pagewarp/jpeg_file.h"

#include <errno.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <string>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <jerror.h>

#include "base/replace_file.h"

namespace pagewarp {
namespace {

// libjpeg's fatal errors end the process by default; this manager jumps back to the caller
// instead, and keeps warnings and messages quiet.
struct ErrorManager {
  jpeg_error_mgr base;
  jmp_buf on_error;
};

void JumpOnError(j_common_ptr info) {
  longjmp(reinterpret_cast<ErrorManager*>(info->err)->on_error, 1);
}

void StayQuiet(j_common_ptr) {}

void InstallErrorManager(ErrorManager* errors) {
  jpeg_std_error(&errors->base);
  errors->base.error_exit = JumpOnError;
  errors->base.output_message = StayQuiet;
}

// Closes the file on every path out of a reader or writer.
class FileCloser {
 public:
  explicit FileCloser(FILE* file) : file_(file) {}
  ~FileCloser() {
    if (file_ != nullptr) fclose(file_);
  }
  // Closes now and reports whether everything reached the file.
  bool Close() {
    FILE* file = file_;
    file_ = nullptr;
    const bool flushed = fflush(file) == 0 && !ferror(file);
    return fclose(file) == 0 && flushed;
  }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  FILE* file_;
};

// Feeds the decoder from a file in large blocks. libjpeg's own stdio source refills 4 KiB at
// a time, and the Huffman decoder takes its fast path only while a few KiB of input are
// buffered, so with it most blocks would be decoded on the slow path. At the end of the
// file it behaves as the library's sources do: an empty file is an error, a truncated one
// ends in an inserted end-of-image marker (with a warning), keeping what was decoded.
class FileSource {
 public:
  static constexpr size_t kBufferBytes = 256 * 1024;

  explicit FileSource(FILE* file) : file_(file), buffer_(new (std::nothrow) JOCTET[kBufferBytes]) {
    base_.init_source = [](j_decompress_ptr) {};
    base_.fill_input_buffer = &FileSource::Fill;
    base_.skip_input_data = &FileSource::Skip;
    base_.resync_to_restart = jpeg_resync_to_restart;
    base_.term_source = [](j_decompress_ptr) {};
    base_.next_input_byte = nullptr;
    base_.bytes_in_buffer = 0;
  }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  bool ok() const { return buffer_ != nullptr; }
  void AttachTo(jpeg_decompress_struct* info) {
    info->src = &base_;
    info->client_data = this;
  }

 private:
  static FileSource* Of(j_decompress_ptr info) { return static_cast<FileSource*>(info->client_data); }

  static boolean Fill(j_decompress_ptr info) {
    FileSource* source = Of(info);
    size_t count = fread(source->buffer_.get(), 1, kBufferBytes, source->file_);
    if (count == 0) {
      if (!source->started_) ERREXIT(info, JERR_INPUT_EMPTY);
      WARNMS(info, JWRN_JPEG_EOF);
      source->buffer_[0] = 0xFF;
      source->buffer_[1] = JPEG_EOI;
      count = 2;
    }
    source->started_ = true;
    source->base_.next_input_byte = source->buffer_.get();
    source->base_.bytes_in_buffer = count;
    return TRUE;
  }

  static void Skip(j_decompress_ptr info, long count) {
    if (count <= 0) return;
    jpeg_source_mgr* base = info->src;
    while (count > static_cast<long>(base->bytes_in_buffer)) {
      count -= static_cast<long>(base->bytes_in_buffer);
      Fill(info);  // never suspends
    }
    base->next_input_byte += count;
    base->bytes_in_buffer -= static_cast<size_t>(count);
  }

  jpeg_source_mgr base_;
  FILE* const file_;
  const std::unique_ptr<JOCTET[]> buffer_;
  bool started_ = false;
};

// Decodes into whichever image type the target is. Everything that must survive a longjmp
// lives in the caller's frame or in the decompression object.
template <typename Target>
int DecodeInto(FileSource* source, int16_t denominator, J_COLOR_SPACE space, Target* target) {
  jpeg_decompress_struct info;
  ErrorManager errors;
  info.err = &errors.base;
  InstallErrorManager(&errors);
  if (setjmp(errors.on_error)) {
    jpeg_destroy_decompress(&info);
    target->resize(0, 0);
    return 0;
  }
  jpeg_create_decompress(&info);
  source->AttachTo(&info);
  jpeg_read_header(&info, TRUE);
  info.scale_num = 1;
  info.scale_denom = static_cast<unsigned>(denominator);
  info.out_color_space = space;
  jpeg_calc_output_dimensions(&info);
  const int64_t pixels = static_cast<int64_t>(info.output_width) * info.output_height;
  if (pixels <= 0 || pixels > kMaxDecodedPixels ||
      !target->resize(static_cast<int>(info.output_width), static_cast<int>(info.output_height))) {
    jpeg_destroy_decompress(&info);
    target->resize(0, 0);
    return 0;
  }
  jpeg_start_decompress(&info);
  // The decoder writes straight into the target's rows (exactly output_width x
  // output_components bytes each), as many as it has ready per call. The row table lives in
  // the decoder's own pool, so a longjmp out of it leaks nothing.
  JSAMPARRAY rows = static_cast<JSAMPARRAY>((*info.mem->alloc_small)(
      reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, sizeof(JSAMPROW) * info.output_height));
  for (JDIMENSION r = 0; r < info.output_height; ++r) {
    rows[r] = reinterpret_cast<JSAMPROW>(target->row(static_cast<int>(r)));
  }
  while (info.output_scanline < info.output_height) {
    jpeg_read_scanlines(&info, rows + info.output_scanline,
                        info.output_height - info.output_scanline);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return 1;
}

// Compresses into `file`; 1 when all rows were written.
int EncodeTo(FILE* file, const uint8_t* pixels, int width, int height, int row_stride, bool gray,
             int quality) {
  jpeg_compress_struct info;
  ErrorManager errors;
  info.err = &errors.base;
  InstallErrorManager(&errors);
  if (setjmp(errors.on_error)) {
    jpeg_destroy_compress(&info);
    return 0;
  }
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = gray ? 1 : 3;
  info.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels + static_cast<size_t>(info.next_scanline) * row_stride);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return 1;
}

// The stdio stream the encoder writes: a stream over the replacement's temporary whose
// every write is checked (a short write is continued, a failed one fails the stream).
ssize_t WriteToReplacement(void* cookie, const char* data, size_t size) {
  if (replace_file_write(static_cast<ReplaceFile*>(cookie), data, size) != 0) return 0;
  return static_cast<ssize_t>(size);
}

FILE* OpenReplacementStream(ReplaceFile* file) {
  cookie_io_functions_t functions = {};
  functions.write = WriteToReplacement;
  return fopencookie(file, "wb", functions);
}

}  // namespace

int readJpeg(const char* path, int16_t denominator, RgbImage* rgb_out, GrayImage* gray_out) {
  if (rgb_out == nullptr && gray_out == nullptr) return 0;
  if (path == nullptr || denominator < 1) return 0;
  FILE* file = fopen(path, "rb");
  if (file == nullptr) return 0;
  FileCloser closer(file);
  FileSource source(file);
  if (!source.ok()) {
    if (rgb_out != nullptr) rgb_out->resize(0, 0);
    if (gray_out != nullptr) gray_out->resize(0, 0);
    return 0;
  }
  return rgb_out != nullptr ? DecodeInto(&source, denominator, JCS_RGB, rgb_out)
                            : DecodeInto(&source, denominator, JCS_GRAYSCALE, gray_out);
}

int writeJpeg(const uint8_t* pixels, int width, int height, int row_stride, bool gray,
              const char* path, int quality) {
  if (path == nullptr || pixels == nullptr || width <= 0 || height <= 0) return 0;
  // The page goes to a temporary beside the target, which replaces the target only once it
  // is whole on storage: a failure or a power cut leaves the user's earlier page as it was.
  ReplaceFile replacement;
  if (replace_file_begin(&replacement, path, 0666) != 0) return 0;
  FILE* file = OpenReplacementStream(&replacement);
  if (file == nullptr) {
    replace_file_abort(&replacement);
    return 0;
  }
  FileCloser closer(file);
  const bool written = EncodeTo(file, pixels, width, height, row_stride, gray, quality) == 1;
  const bool closed = closer.Close();
  return replace_file_finish(&replacement, written && closed ? 0 : -EIO) == 0 ? 1 : 0;
}

int writeRgbJpeg(const RgbImage& image, const char* path, int quality) {
  return writeJpeg(reinterpret_cast<const uint8_t*>(image.data()), image.width(), image.height(),
                   3 * image.width(), false, path, quality);
}

int writeGrayJpeg(const GrayImage& image, const char* path, int quality) {
  return writeJpeg(image.data(), image.width(), image.height(), image.width(), true, path,
                   quality);
}

}  // namespace pagewarp
