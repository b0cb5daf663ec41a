// The tokenizer of AT-command responses shared by the modem, SIM, telephony and
// phone-information items. Tokens are cut out of the text in place. Thread-compatible.
#ifndef FACTORY_TEST_MMIBENCH_AT_TOK_H_
#define FACTORY_TEST_MMIBENCH_AT_TOK_H_

// Moves the cursor just past the first ':'; 0, or -1 when the cursor is null or has none.
int eng_tok_start(char** cursor);
// Moves the cursor just past the next newline; 0, or -1 likewise.
int eng_tok_nextline(char** cursor);
// The next token: white space skipped; a token opened by '"' runs to the next '"' (cut off)
// and the cursor moves past the next ',' or to the end; any other token runs to the next
// ',' (cut off) or the end. Null when the cursor is null.
char* nextTok(char** cursor);
// The next token as a number in `base`; 0, or -1 when there is no token or no digit.
int eng_tok_nextint_base(char** cursor, int* value, int base, int is_unsigned);
int eng_tok_nextint(char** cursor, int* value);

#endif  // FACTORY_TEST_MMIBENCH_AT_TOK_H_
