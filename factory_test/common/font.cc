/*
 * Renders single characters into packed grey coverage bitmaps by calling FreeType through
 * looked-up function pointers. One process-wide state holds the library handle, those pointers,
 * the face, the size and the bold flag, all under one mutex. Loading must succeed before a glyph
 * can be rendered, while size and bold may be set at any time and survive a release and reload.
 * Measuring a text walks its UTF-8 bytes and renders each visible character just to learn its
 * width.
 */
#include "factory_test/common/font.h"

#include <dlfcn.h>
#include <errno.h>
#include <string.h>

#include <mutex>
#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_OUTLINE_H

#include "android_platform/paths.h"
#include "factory_test/common/factory_log.h"
#include "factory_test/common/utf8.h"

namespace {

constexpr const char* kLibraryPath = "/system/lib/libft2.so";
constexpr const char* kFacePath = "/system/fonts/NotoSansCJK-Regular.ttc";
constexpr int kFaceIndex = 2;
constexpr int kMaxBitmapSide = 1000;

// The FreeType entry points the screen uses, looked up by name in the loaded library.
struct FreeTypeApi {
  FT_Error (*Init_FreeType)(FT_Library*);
  FT_Error (*New_Face)(FT_Library, const char*, FT_Long, FT_Face*);
  FT_Error (*Set_Char_Size)(FT_Face, FT_F26Dot6, FT_F26Dot6, FT_UInt, FT_UInt);
  FT_Error (*Set_Pixel_Sizes)(FT_Face, FT_UInt, FT_UInt);
  FT_Error (*Load_Glyph)(FT_Face, FT_UInt, FT_Int32);
  FT_Error (*Outline_Embolden)(FT_Outline*, FT_Pos);  // optional
  FT_UInt (*Get_Char_Index)(FT_Face, FT_ULong);
  FT_Error (*Get_Glyph)(FT_GlyphSlot, FT_Glyph*);
  void (*Done_Glyph)(FT_Glyph);
  FT_Error (*Done_Face)(FT_Face);
  FT_Error (*Glyph_To_Bitmap)(FT_Glyph*, FT_Render_Mode, FT_Vector*, FT_Bool);
  FT_Error (*Done_FreeType)(FT_Library);  // optional, for an orderly exit
};

// A null `face` means "not loaded": freetype_init returns early when it is set, and freetype
// refuses to render without it.
struct FontState {
  std::mutex mu;
  void* handle = nullptr;
  FreeTypeApi api{};
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  int size = 0;
  int bold = 0;
};

// Allocated once and never destroyed, so a thread still drawing while the process runs its exit
// destructors finds a live mutex.
FontState& Font() {
  static FontState* state = new FontState;
  return *state;
}

// F is deduced from the field passed in, so the untyped dlsym address takes exactly the signature
// declared in FreeTypeApi.
template <typename F>
bool Lookup(void* handle, const char* name, F* entry) {
  *entry = reinterpret_cast<F>(dlsym(handle, name));
  return *entry != nullptr;
}

// `&=` does not stop at the first miss, so every name is tried. The result leaves out the last two
// entries: their pointers may stay null and must be tested before use.
bool LookupAll(void* handle, FreeTypeApi* api) {
  bool ok = Lookup(handle, "FT_Init_FreeType", &api->Init_FreeType);
  ok &= Lookup(handle, "FT_New_Face", &api->New_Face);
  ok &= Lookup(handle, "FT_Set_Char_Size", &api->Set_Char_Size);
  ok &= Lookup(handle, "FT_Set_Pixel_Sizes", &api->Set_Pixel_Sizes);
  ok &= Lookup(handle, "FT_Load_Glyph", &api->Load_Glyph);
  ok &= Lookup(handle, "FT_Get_Char_Index", &api->Get_Char_Index);
  ok &= Lookup(handle, "FT_Get_Glyph", &api->Get_Glyph);
  ok &= Lookup(handle, "FT_Done_Glyph", &api->Done_Glyph);
  ok &= Lookup(handle, "FT_Done_Face", &api->Done_Face);
  ok &= Lookup(handle, "FT_Glyph_To_Bitmap", &api->Glyph_To_Bitmap);
  Lookup(handle, "FT_Outline_Embolden", &api->Outline_Embolden);
  Lookup(handle, "FT_Done_FreeType", &api->Done_FreeType);
  return ok;
}

// Releases in reverse order of creation; dlclose comes last because the Done_ functions live in
// the library it unloads. Each step tests its own pointer, so a half-finished load can be undone,
// and the clearing makes a second call do nothing. The caller holds `mu`.
void CloseLocked(FontState& font) {
  if (font.face != nullptr) font.api.Done_Face(font.face);
  if (font.library != nullptr && font.api.Done_FreeType != nullptr) {
    font.api.Done_FreeType(font.library);
  }
  if (font.handle != nullptr) dlclose(font.handle);
  font.face = nullptr;
  font.library = nullptr;
  font.handle = nullptr;
  font.api = FreeTypeApi{};
}

}  // namespace

int freetype_init() {
  FontState& font = Font();
  std::lock_guard<std::mutex> lock(font.mu);
  if (font.face != nullptr) return 0;
  std::string library_path = android_platform::MapPath(kLibraryPath);
  font.handle = dlopen(library_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (font.handle == nullptr || !LookupAll(font.handle, &font.api)) {
    LOGE("%s: fail dlopen %s[%d][%s][%d]\n", library_path.c_str(), errno, strerror(errno),
         __LINE__);
    CloseLocked(font);
    return -1;
  }
  FT_Error err = font.api.Init_FreeType(&font.library);
  if (err != 0) {
    LOGE("%s: Init Library error[%d][%s][%d]\n", err, strerror(errno), __LINE__);
    // With no library object created, null keeps CloseLocked from handing a leftover value to
    // Done_FreeType.
    font.library = nullptr;
    CloseLocked(font);
    return -1;
  }
  std::string face_path = android_platform::MapPath(kFacePath);
  err = font.api.New_Face(font.library, face_path.c_str(), kFaceIndex, &font.face);
  if (err != 0) {
    if (err == FT_Err_Unknown_File_Format) {
      LOGE("%s: unsupport format[%d][%s][%d]\n", err, strerror(errno), __LINE__);
    } else {
      LOGE("%s: New_Face error[%d][%s][%d]\n", err, strerror(errno), __LINE__);
    }
    font.face = nullptr;
    CloseLocked(font);
    return -1;
  }
  LOGI("%s: total face nums = %d\n", static_cast<int>(font.face->num_faces));
  // Applies a size chosen before the face was loaded; width 0 tells FreeType to use the height for
  // both.
  if (font.size > 0) font.api.Set_Pixel_Sizes(font.face, 0, static_cast<FT_UInt>(font.size));
  return 0;
}

void freetype_exit() {
  FontState& font = Font();
  std::lock_guard<std::mutex> lock(font.mu);
  CloseLocked(font);
}

// The size is remembered even without a face, for freetype_init to apply. Zero or a negative value
// is stored but never passed to FreeType.
void freetype_setsize(int pixel_size) {
  FontState& font = Font();
  std::lock_guard<std::mutex> lock(font.mu);
  font.size = pixel_size;
  if (font.face != nullptr && pixel_size > 0) {
    font.api.Set_Pixel_Sizes(font.face, 0, static_cast<FT_UInt>(pixel_size));
  }
  LOGD("%s: set font size = %d\n", pixel_size);
}

int freetype_size() {
  FontState& font = Font();
  std::lock_guard<std::mutex> lock(font.mu);
  return font.size;
}

void freetype_set_bold(int bold) {
  FontState& font = Font();
  std::lock_guard<std::mutex> lock(font.mu);
  font.bold = bold;
}

// The output is emptied first, so every failure path leaves an empty glyph. A character without
// ink renders to zero rows and also returns -1.
int freetype(uint32_t code_point, FontGlyph* glyph) {
  *glyph = FontGlyph{};
  FontState& font = Font();
  std::lock_guard<std::mutex> lock(font.mu);
  if (font.face == nullptr) return -1;
  FT_UInt index = font.api.Get_Char_Index(font.face, code_point);
  FT_Error err = font.api.Load_Glyph(font.face, index, FT_LOAD_DEFAULT);
  if (err != 0) {
    LOGE("%s: Load_Glyph error, err = %d[%d][%s][%d]\n", err, errno, strerror(errno), __LINE__);
    return -1;
  }
  if (font.bold && font.api.Outline_Embolden != nullptr &&
      font.face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
    // The strength is in 1/64 pixel, so size x 4 is a sixteenth of the size: size 32 gives 128,
    // which is 2 pixels.
    font.api.Outline_Embolden(&font.face->glyph->outline, static_cast<FT_Pos>(font.size) * 4);
  }
  FT_Glyph ft_glyph = nullptr;
  if (font.api.Get_Glyph(font.face->glyph, &ft_glyph) != 0) return -1;
  // The final 1 makes FreeType replace the outline glyph by the bitmap one and free the former. On
  // failure `ft_glyph` is still the old glyph, so it is released here.
  if (font.api.Glyph_To_Bitmap(&ft_glyph, FT_RENDER_MODE_NORMAL, nullptr, 1) != 0) {
    font.api.Done_Glyph(ft_glyph);
    return -1;
  }
  auto* bitmap_glyph = reinterpret_cast<FT_BitmapGlyph>(ft_glyph);
  const FT_Bitmap& bitmap = bitmap_glyph->bitmap;
  int rows = static_cast<int>(bitmap.rows);
  int width = static_cast<int>(bitmap.width);
  // The limits cap the copy at 1000 x 1000 bytes, and the grey mode guarantees one byte per pixel,
  // which the row copy relies on.
  if (rows < 1 || rows > kMaxBitmapSide || width < 1 || width > kMaxBitmapSide ||
      bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) {
    LOGE("%s: charcode=%d,map size=(%d,%d) error[%d][%s][%d]\n", static_cast<int>(code_point),
         rows, width, errno, strerror(errno), __LINE__);
    font.api.Done_Glyph(ft_glyph);
    return -1;
  }
  glyph->top = bitmap_glyph->top;
  glyph->left = bitmap_glyph->left;
  glyph->rows = rows;
  glyph->width = width;
  glyph->buffer.resize(static_cast<size_t>(rows) * width);
  // FreeType may pad rows (pitch > width) or store them bottom-up (negative pitch): copy
  // row by row with its pitch.
  for (int y = 0; y < rows; ++y) {
    // With 3 rows and pitch -8, output row 0 is read from offset (3 - 1 - 0) x 8 = 16, the last
    // stored row.
    const unsigned char* src =
        bitmap.pitch >= 0 ? bitmap.buffer + static_cast<ptrdiff_t>(y) * bitmap.pitch
                          : bitmap.buffer + static_cast<ptrdiff_t>(rows - 1 - y) * -bitmap.pitch;
    memcpy(glyph->buffer.data() + static_cast<size_t>(y) * width, src, static_cast<size_t>(width));
  }
  font.api.Done_Glyph(ft_glyph);
  return 0;
}

// Takes no lock itself, as the calls it makes lock the non-recursive mutex. Each byte below '!'
// counts half the font size, each rendered glyph its bitmap width, a failed one nothing: at size
// 32, glyphs 20 and 18 wide around a space give 20 + 16 + 18 = 54. Malformed UTF-8 ends the count
// with the width so far.
int get_string_room_size(const char* text) {
  if (text == nullptr) return 0;
  int half = freetype_size() / 2;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  int remaining = static_cast<int>(strlen(text));
  int width = 0;
  while (remaining > 0) {
    if (*p < '!') {
      width += half;
      ++p;
      --remaining;
      continue;
    }
    uint32_t code = 0;
    int n = utf8towc(&code, p, remaining);
    if (n <= 0) break;
    FontGlyph glyph;
    if (freetype(code, &glyph) == 0) width += glyph.width;
    p += n;
    remaining -= n;
  }
  return width;
}
