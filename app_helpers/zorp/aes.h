// AES block cipher (FIPS-197, 128/192/256-bit keys) with the CBC and CTR modes of
// SP 800-38A, a CBC-MAC, and CCM (SP 800-38C with this library's own formatting of the
// associated data, see aes_encrypt_ccm). Exported from libzorp with plain C names for the
// app's native code; the library's own caller is the payload cipher of libcore_jni.cc.
//
// Every function works on caller memory and keeps no state besides constant tables, so any
// of them may run on several threads at once on different buffers. Results are 1 (done) or
// 0 (refused); a refusal writes no output.
#ifndef APP_HELPERS_ZORP_AES_H_
#define APP_HELPERS_ZORP_AES_H_

#include <stddef.h>
#include <stdint.h>

#define AES_BLOCK_SIZE 16
// A key schedule of this many words serves every key size (4 x (14 + 1) for AES-256).
#define AES_KEY_SCHEDULE_WORDS 60

#ifdef __cplusplus
extern "C" {
#endif

// Expands `key` (key_size bits: 128, 192 or 256) into 4 x (rounds + 1) words of `w`, the
// first key byte most significant in each word. Any other size writes nothing.
void aes_key_setup(const uint8_t key[], uint32_t w[], int key_size);

// One 16-byte block through the cipher or the inverse cipher. A key size other than 128, 192
// or 256 copies nothing and leaves `out` untouched.
void aes_encrypt(const uint8_t in[], uint8_t out[], const uint32_t key[], int key_size);
void aes_decrypt(const uint8_t in[], uint8_t out[], const uint32_t key[], int key_size);

// CBC over `in_len` bytes, a multiple of 16 (else 0 and no output). The IV is only read.
int aes_encrypt_cbc(const uint8_t in[], size_t in_len, uint8_t out[], const uint32_t key[],
                    int key_size, const uint8_t iv[]);
int aes_decrypt_cbc(const uint8_t in[], size_t in_len, uint8_t out[], const uint32_t key[],
                    int key_size, const uint8_t iv[]);

// The last block of the CBC encryption of `in` (a multiple of 16 bytes). A length of 0 has no
// last block: the MAC is then the IV itself.
int aes_encrypt_cbc_mac(const uint8_t in[], size_t in_len, uint8_t out[], const uint32_t key[],
                        int key_size, const uint8_t iv[]);

// CTR of any length with the whole 16-byte block as a big-endian counter (wrapping to 0).
// `in` and `out` may be the same buffer; the initial counter `iv` is only read.
void aes_encrypt_ctr(const uint8_t in[], size_t in_len, uint8_t out[], const uint32_t key[],
                     int key_size, const uint8_t iv[]);
void aes_decrypt_ctr(const uint8_t in[], size_t in_len, uint8_t out[], const uint32_t key[],
                     int key_size, const uint8_t iv[]);

// CCM encryption: `out` receives payload_len bytes of ciphertext followed by mac_len bytes of
// encrypted MAC, and *out_len their sum. Refused (0): a MAC length other than 4, 6, ..., 16,
// a nonce outside 7..13 bytes, more than 32768 bytes of associated data, a payload longer than
// the 65535 bytes its two-byte length field can state, or no scratch memory.
// Formatting: the associated-data blocks are present also when assoc_len is 0, and their
// padding always adds 1..16 zero bytes after the two-byte length and the data.
int aes_encrypt_ccm(const uint8_t payload[], uint32_t payload_len, const uint8_t assoc[],
                    unsigned short assoc_len, const uint8_t nonce[], unsigned short nonce_len,
                    uint8_t out[], uint32_t* out_len, uint32_t mac_len, const uint8_t key[],
                    int key_size);

// CCM decryption of `ciphertext` (MAC at its end) into plaintext_len = ciphertext_len -
// mac_len bytes. When `mac_auth` is given the MAC is checked in constant time: *mac_auth is 1
// on a match, else 0 and the plaintext is zeroed. Refused under the same limits as encryption,
// when the MAC length is not below the ciphertext length, or without scratch memory.
int aes_decrypt_ccm(const uint8_t ciphertext[], uint32_t ciphertext_len, const uint8_t assoc[],
                    unsigned short assoc_len, const uint8_t nonce[], unsigned short nonce_len,
                    uint8_t plaintext[], uint32_t* plaintext_len, uint32_t mac_len,
                    int* mac_auth, const uint8_t key[], int key_size);

// CCM formatting steps. The buffer positions are byte offsets of the end of the data.
void ccm_prepare_first_format_blk(uint8_t buf[], uint32_t assoc_len, uint32_t payload_len,
                                  uint32_t payload_len_store_size, uint32_t mac_len,
                                  const uint8_t nonce[], uint32_t nonce_len);
void ccm_format_assoc_data(uint8_t buf[], uint32_t* end_of_buf, const uint8_t assoc[],
                           uint32_t assoc_len);
void ccm_format_payload_data(uint8_t buf[], uint32_t* end_of_buf, const uint8_t payload[],
                             uint32_t payload_len);
void ccm_prepare_first_ctr_blk(uint8_t counter[], const uint8_t nonce[], uint32_t nonce_len,
                               uint32_t payload_len_store_size);

// buf[i] ^= in[i] for i < len.
void xor_buf(const uint8_t in[], uint8_t buf[], size_t len);
// Adds 1 to the last `counter_size` bytes of the 16-byte block as a big-endian number.
void increment_iv(uint8_t iv[], int counter_size);

// FIPS-197 transformations on the 4x4 state, row r and column c at state[r][c].
uint32_t SubWord(uint32_t word);
void AddRoundKey(uint8_t state[][4], const uint32_t w[]);
void SubBytes(uint8_t state[][4]);
void InvSubBytes(uint8_t state[][4]);
void ShiftRows(uint8_t state[][4]);
void InvShiftRows(uint8_t state[][4]);
void MixColumns(uint8_t state[][4]);
void InvMixColumns(uint8_t state[][4]);

#ifdef __cplusplus
}
#endif

#endif  // APP_HELPERS_ZORP_AES_H_
