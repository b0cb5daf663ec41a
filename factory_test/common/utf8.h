// The UTF-8 decoding of the factory test programs' text: one sequence at a time, as the
// drawing layer and the font renderer walk a string. Stateless; any thread.
#ifndef FACTORY_TEST_COMMON_UTF8_H_
#define FACTORY_TEST_COMMON_UTF8_H_

#include <cstdint>

// Decodes one UTF-8 sequence of 1 to 6 bytes from `text` (at most `length` bytes): its
// length; 0 when the text ends inside it; a negative value for a bad or over-long sequence.
inline int utf8towc(uint32_t* code_point, const unsigned char* text, int length) {
  if (length <= 0) return 0;
  unsigned char lead = text[0];
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  }
  int count;
  uint32_t value;
  uint32_t minimum;
  if ((lead & 0xe0) == 0xc0) {
    count = 2, value = lead & 0x1f, minimum = 0x80;
  } else if ((lead & 0xf0) == 0xe0) {
    count = 3, value = lead & 0x0f, minimum = 0x800;
  } else if ((lead & 0xf8) == 0xf0) {
    count = 4, value = lead & 0x07, minimum = 0x10000;
  } else if ((lead & 0xfc) == 0xf8) {
    count = 5, value = lead & 0x03, minimum = 0x200000;
  } else if ((lead & 0xfe) == 0xfc) {
    count = 6, value = lead & 0x01, minimum = 0x4000000;
  } else {
    return -1;  // a continuation byte or 0xfe/0xff cannot start a sequence
  }
  for (int i = 1; i < count; ++i) {
    if (i >= length || text[i] == '\0') return 0;
    if ((text[i] & 0xc0) != 0x80) return -1;
    value = (value << 6) | (text[i] & 0x3f);
  }
  if (value < minimum) return -2;  // over-long form
  *code_point = value;
  return count;
}

#endif  // FACTORY_TEST_COMMON_UTF8_H_
