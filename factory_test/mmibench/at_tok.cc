/*
 * Cuts fields out of AT response text through a cursor that the caller keeps: the start and
 * next-line calls place it, and the token calls read one field and move it on. Commas and closing
 * quotes are overwritten with terminators, so tokens point into the caller's buffer, which must be
 * writable and outlive them. At the end of the text the cursor rests on the terminator, and a
 * further nextTok gives an empty token, not null.
 */
#include "factory_test/mmibench/at_tok.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

int eng_tok_start(char** cursor) {
  if (cursor == nullptr || *cursor == nullptr) return -1;
  char* colon = strchr(*cursor, ':');
  if (colon == nullptr) return -1;
  *cursor = colon + 1;
  return 0;
}

int eng_tok_nextline(char** cursor) {
  if (cursor == nullptr || *cursor == nullptr) return -1;
  char* newline = strchr(*cursor, '\n');
  if (newline == nullptr) return -1;
  *cursor = newline + 1;
  return 0;
}

char* nextTok(char** cursor) {
  if (cursor == nullptr || *cursor == nullptr) return nullptr;
  char* p = *cursor;
  while (*p != '\0' && isspace(static_cast<unsigned char>(*p))) ++p;
  char* token;
  if (*p == '"') {
    token = ++p;
    char* quote = strchr(p, '"');
    if (quote == nullptr) {
      *cursor = p + strlen(p);
      return token;
    }
    *quote = '\0';
    // Text between the closing quote and the comma is skipped, so from "ab"x,7 the token is ab and
    // the cursor lands on 7.
    char* comma = strchr(quote + 1, ',');
    *cursor = comma != nullptr ? comma + 1 : quote + 1 + strlen(quote + 1);
    return token;
  }
  token = p;
  char* comma = strchr(p, ',');
  if (comma != nullptr) {
    *comma = '\0';
    *cursor = comma + 1;
  } else {
    *cursor = p + strlen(p);
  }
  return token;
}

int eng_tok_nextint_base(char** cursor, int* value, int base, int is_unsigned) {
  char* token = nextTok(cursor);
  if (token == nullptr) return -1;
  char* end = nullptr;
  if (is_unsigned) {
    *value = static_cast<int>(strtoul(token, &end, base));
  } else {
    *value = static_cast<int>(strtol(token, &end, base));
  }
  // The parser leaves end at the token when it finds no digit; trailing text is accepted, so 12x
  // gives 12.
  return end == token ? -1 : 0;
}

int eng_tok_nextint(char** cursor, int* value) { return eng_tok_nextint_base(cursor, value, 10, 0); }
