/*
 * Converts text between UTF-8 and UTF-16 in both directions, and between those forms and Java
 * strings. Going to Java, Utf8ToUtf16 decodes with the help of SequenceLength and
 * NewJavaStringFromUtf8 hands the units to the VM. Coming back, JavaStringToUtf8 copies the units
 * out and Utf16ToUtf8 encodes them. Malformed input never stops a conversion; it is replaced and
 * decoding goes on.
 */
#include "filesync/jni/client/jni/java_string.h"

#include <cstdint>
#include <limits>

namespace vasko {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// The length of the sequence a lead byte starts (0: not a lead byte) and its payload bits.
int SequenceLength(uint8_t lead, uint32_t* bits) {
  if (lead < 0x80) {
    *bits = lead;
    return 1;
  }
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of code points below
  // 0x80.
  if (lead >= 0xC2 && lead <= 0xDF) {
    *bits = lead & 0x1F;
    return 2;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    *bits = lead & 0x0F;
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    *bits = lead & 0x07;
    return 4;
  }
  // Continuation bytes (0x80 to 0xBF) end here, as do leads from 0xF5 up, which would encode
  // values past U+10FFFF.
  return 0;
}

}  // namespace

std::u16string Utf8ToUtf16(const char* data, size_t length) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  std::u16string out;
  // One unit per byte is an upper bound: a 4-byte sequence gives two units, and every other step
  // gives one unit for at least one byte.
  out.reserve(length);
  size_t i = 0;
  while (i < length) {
    uint32_t code_point = 0;
    const int sequence = SequenceLength(bytes[i], &code_point);
    if (sequence == 0) {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    // Continuation bytes, each checked; the second byte's range also excludes overlong
    // forms, surrogates and values past U+10FFFF.
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (bytes[i] == 0xE0) low = 0xA0;
    if (bytes[i] == 0xED) high = 0x9F;
    if (bytes[i] == 0xF0) low = 0x90;
    if (bytes[i] == 0xF4) high = 0x8F;
    int taken = 1;
    bool valid = true;
    for (; taken < sequence; ++taken) {
      if (i + taken >= length) {
        valid = false;
        break;
      }
      const uint8_t next = bytes[i + taken];
      const uint8_t lo = taken == 1 ? low : 0x80;
      const uint8_t hi = taken == 1 ? high : 0xBF;
      if (next < lo || next > hi) {
        valid = false;
        break;
      }
      code_point = (code_point << 6) | (next & 0x3F);
    }
    if (!valid) {
      out.push_back(kReplacement);
      // For E2 82 41, taken is 2 when 0x41 fails, so E2 82 gives one U+FFFD and 0x41 is then
      // decoded as "A". Since taken is at least 1, the loop always advances.
      i += taken;  // the bytes read so far form one malformed sequence
      continue;
    }
    if (code_point >= 0x10000) {
      // U+1F600 leaves 0xF600 here; its top ten bits give 0xD83D and its low ten give 0xDE00.
      code_point -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code_point >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code_point & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code_point));
    }
    i += sequence;
  }
  return out;
}

jstring NewJavaStringFromUtf8(JNIEnv* env, const char* data, size_t length) {
  const std::u16string utf16 = Utf8ToUtf16(data, length);
  if (utf16.size() > static_cast<size_t>(std::numeric_limits<jsize>::max())) {
    env->ThrowNew(env->FindClass("java/lang/OutOfMemoryError"), "string too long");
    return nullptr;
  }
  return env->NewString(reinterpret_cast<const jchar*>(utf16.data()),
                        static_cast<jsize>(utf16.size()));
}

std::string Utf16ToUtf8(const char16_t* data, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    uint32_t code_point = data[i];
    if (code_point >= 0xD800 && code_point <= 0xDBFF && i + 1 < length &&
        data[i + 1] >= 0xDC00 && data[i + 1] <= 0xDFFF) {
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (data[i + 1] - 0xDC00);
      // The low surrogate is already used; without this step it would be read again as an unpaired
      // one.
      ++i;
    } else if (code_point >= 0xD800 && code_point <= 0xDFFF) {
      code_point = kReplacement;
    }
    if (code_point < 0x80) {
      out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
      out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
      // U+20AC becomes E2 82 AC, and the replacement U+FFFD becomes EF BF BD.
      out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
  }
  return out;
}

std::string JavaStringToUtf8(JNIEnv* env, jstring text) {
  if (text == nullptr) return std::string();
  const jsize length = env->GetStringLength(text);
  std::u16string units(static_cast<size_t>(length), u'\0');
  if (length > 0) {
    // GetStringRegion copies into our own buffer, so there is nothing to release afterwards.
    env->GetStringRegion(text, 0, length, reinterpret_cast<jchar*>(&units[0]));
  }
  return Utf16ToUtf8(units.data(), units.size());
}

}  // namespace vasko
