// AES as FIPS-197 describes it, byte-oriented on a 4x4 state, with the modes built on top.

#include "app_helpers/zorp/aes.h"

#include <string.h>

#include <array>
#include <new>
#include <vector>

namespace {

// Multiplies by x in GF(2^8): a bit shifted out of the top is folded back by XOR with 0x1b. 0x57
// gives 0xae, and 0xae gives 0x5c ^ 0x1b = 0x47.
constexpr uint8_t Xtime(uint8_t b) {
  return static_cast<uint8_t>((b << 1) ^ ((b & 0x80) ? 0x1b : 0x00));
}

// Shift-and-add multiplication: `a` doubles through Xtime each turn and is added (XOR) for each
// set bit of `b`. For 0x57 times 0x13, bits 0, 1 and 4 contribute 0x57 ^ 0xae ^ 0x07 = 0xfe.
constexpr uint8_t GfMultiply(uint8_t a, uint8_t b) {
  uint8_t product = 0;
  for (int bit = 0; bit < 8; ++bit) {
    if (b & 1) product ^= a;
    a = Xtime(a);
    b >>= 1;
  }
  return product;
}

// The S-box of FIPS-197 section 5.1.1: multiplicative inverse in GF(2^8), then the affine map.
// The inverses come from the powers of the generator 3: the inverse of 3^i is 3^(255-i), which
// keeps the table's compile-time evaluation to a few thousand steps.
constexpr std::array<uint8_t, 256> MakeSbox() {
  std::array<uint8_t, 256> power{};
  std::array<uint8_t, 256> log{};
  uint8_t value = 1;
  // 3 generates all 255 non-zero field elements, so this loop fills `log` for every non-zero byte.
  // log[0] keeps its initial 0 and has no meaning, which is why zero is handled apart below.
  for (int i = 0; i < 255; ++i) {
    power[i] = value;
    log[value] = static_cast<uint8_t>(i);
    value = GfMultiply(value, 3);
  }
  std::array<uint8_t, 256> box{};
  for (int x = 0; x < 256; ++x) {
    // The remainder matters for x = 1: log is 0, and 255 % 255 leads back to power[0] = 1, whereas
    // power[255] is never filled. Zero has no inverse and maps to 0.
    const uint8_t inverse = x == 0 ? 0 : power[(255 - log[x]) % 255];
    uint8_t s = inverse;
    uint8_t result = 0x63;
    // The affine map is the XOR of the inverse, its left rotations by 1 to 4 bits and 0x63. For x
    // = 0x53 the inverse is 0xca, and 0xca ^ 0x95 ^ 0x2b ^ 0x56 ^ 0xac ^ 0x63 = 0xed.
    for (int i = 0; i < 5; ++i) {
      result ^= s;
      s = static_cast<uint8_t>((s << 1) | (s >> 7));
    }
    box[x] = result;
  }
  return box;
}

// Works because the S-box is a permutation: each index of `inverse` is written exactly once. A
// repeated value in `box` would overwrite one entry and leave another at zero.
constexpr std::array<uint8_t, 256> MakeInverse(const std::array<uint8_t, 256>& box) {
  std::array<uint8_t, 256> inverse{};
  for (int x = 0; x < 256; ++x) inverse[box[x]] = static_cast<uint8_t>(x);
  return inverse;
}

// Products by a fixed constant, the column-mixing multipliers of FIPS-197 sections 5.1.3 and
// 5.3.3.
constexpr std::array<uint8_t, 256> MakeProducts(uint8_t factor) {
  std::array<uint8_t, 256> table{};
  for (int x = 0; x < 256; ++x) table[x] = GfMultiply(static_cast<uint8_t>(x), factor);
  return table;
}

constexpr std::array<uint8_t, 256> kSbox = MakeSbox();
constexpr std::array<uint8_t, 256> kInvSbox = MakeInverse(kSbox);
// Encryption's MixColumns uses the factors 2 and 3, InvMixColumns uses 9, 11, 13 and 14. As
// constexpr tables they cost nothing at start-up and need no initialisation order.
constexpr std::array<uint8_t, 256> kMul2 = MakeProducts(2);
constexpr std::array<uint8_t, 256> kMul3 = MakeProducts(3);
constexpr std::array<uint8_t, 256> kMul9 = MakeProducts(9);
constexpr std::array<uint8_t, 256> kMul11 = MakeProducts(11);
constexpr std::array<uint8_t, 256> kMul13 = MakeProducts(13);
constexpr std::array<uint8_t, 256> kMul14 = MakeProducts(14);

// Stops the build if the generated table is off at these three entries; 0x00 covers the special
// case for zero.
static_assert(kSbox[0x00] == 0x63 && kSbox[0x53] == 0xed && kSbox[0xff] == 0x16,
              "S-box differs from FIPS-197");

// Successive doublings in GF(2^8), held in the top byte because that is the first byte of a key
// word. After 0x80 the doubling wraps to 0x1b, then 0x36. A 128-bit key uses all ten entries,
// longer keys fewer.
constexpr uint32_t kRcon[10] = {0x01000000, 0x02000000, 0x04000000, 0x08000000, 0x10000000,
                                0x20000000, 0x40000000, 0x80000000, 0x1b000000, 0x36000000};

// Rounds for a key size in bits, 0 for a size the cipher does not have.
int RoundsFor(int key_size) {
  switch (key_size) {
    case 128: return 10;
    case 192: return 12;
    case 256: return 14;
    default: return 0;
  }
}

// Moves the first byte of a word to its end: 0x01020304 becomes 0x02030401.
uint32_t RotWord(uint32_t word) { return (word << 8) | (word >> 24); }

// The state is filled column by column, so in[5] lands in state[1][1]. StoreState must use the
// same order, and AddRoundKey relies on it to match a key word with a column.
void LoadState(const uint8_t in[], uint8_t state[][4]) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) state[r][c] = in[4 * c + r];
}

void StoreState(uint8_t state[][4], uint8_t out[]) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) out[4 * c + r] = state[r][c];
}

// Returns 1 when `len` is a whole number of blocks.
bool WholeBlocks(size_t len) { return len % AES_BLOCK_SIZE == 0; }

// CBC encryption of whole blocks: each ciphertext block goes to `out` when it is given, and
// the last one (the IV for no blocks) to `last`.
void CbcEncryptChain(const uint8_t in[], size_t in_len, uint8_t out[], const uint32_t key[],
                     int key_size, const uint8_t iv[], uint8_t last[AES_BLOCK_SIZE]) {
  uint8_t chain[AES_BLOCK_SIZE];
  memcpy(chain, iv, AES_BLOCK_SIZE);
  for (size_t offset = 0; offset < in_len; offset += AES_BLOCK_SIZE) {
    // xor_buf changes its second argument, so `chain` becomes plaintext XOR previous ciphertext
    // while `in` stays untouched. The input block is consumed before `out` is written, which lets
    // both be the same buffer.
    xor_buf(in + offset, chain, AES_BLOCK_SIZE);
    aes_encrypt(chain, chain, key, key_size);
    if (out != nullptr) memcpy(out + offset, chain, AES_BLOCK_SIZE);
  }
  memcpy(last, chain, AES_BLOCK_SIZE);
}

// Smallest multiple of 16 at or above n.
uint32_t RoundUpToBlock(uint32_t n) { return (n + 15u) & ~15u; }

// Also refuses payloads beyond 65535 bytes: B0 holds only two length bytes, and a misstated
// length would give a MAC no other CCM implementation accepts. Decryption checks the same
// limits, since a nonce beyond 13 bytes or a MAC beyond 16 would overrun the 16-byte blocks.
bool CcmLimitsHold(uint32_t payload_len, unsigned short assoc_len, unsigned short nonce_len,
                   uint32_t mac_len) {
  // The MAC length must be even because B0 stores it as (mac_len - 2) / 2 in three bits: 4 gives 1
  // and 16 gives 7.
  const bool mac_ok = mac_len >= 4 && mac_len <= 16 && mac_len % 2 == 0;
  // With 7 to 13 nonce bytes, the length field of 15 - nonce_len bytes is 8 to 2 bytes wide, so
  // the subtraction made by the callers cannot wrap. The associated-data limit keeps its length
  // within the two bytes that ccm_format_assoc_data writes.
  return mac_ok && nonce_len >= 7 && nonce_len <= 13 && assoc_len <= 32768 &&
         payload_len <= 0xFFFF;
}

// Bytes of the formatted buffer: B0, the associated-data blocks (length field, data and 1..16
// zero bytes) and the zero-padded payload. Sized exactly: payload + associated data + 48 is one
// byte short when both paddings are at their largest.
uint32_t CcmFormattedSize(uint32_t payload_len, uint32_t assoc_len) {
  // Must agree with what the ccm_format functions write, since they do no bounds checks. For 14
  // associated and 17 payload bytes: 16 for B0, 16 + 16 for the associated part and 32 for the
  // payload, 80 in all.
  const uint32_t assoc_part = assoc_len + 2;
  return AES_BLOCK_SIZE + assoc_part + (AES_BLOCK_SIZE - assoc_part % AES_BLOCK_SIZE) +
         RoundUpToBlock(payload_len);
}

// Builds the formatted buffer over `payload` and returns its CBC-MAC in `mac`.
void CcmComputeMac(const uint8_t payload[], uint32_t payload_len, const uint8_t assoc[],
                   unsigned short assoc_len, const uint8_t nonce[], unsigned short nonce_len,
                   uint32_t mac_len, const uint32_t schedule[], int key_size, uint8_t* scratch,
                   uint8_t mac[AES_BLOCK_SIZE]) {
  const uint32_t q = 15u - nonce_len;
  ccm_prepare_first_format_blk(scratch, assoc_len, payload_len, q, mac_len, nonce, nonce_len);
  // B0 fills the first block; from here each formatting call appends at `end` and moves it on.
  // Both stop at a block boundary, so the total is whole blocks and the length check in
  // aes_encrypt_cbc_mac passes.
  uint32_t end = AES_BLOCK_SIZE;
  ccm_format_assoc_data(scratch, &end, assoc, assoc_len);
  ccm_format_payload_data(scratch, &end, payload, payload_len);
  const uint8_t zero_iv[AES_BLOCK_SIZE] = {};
  // Writes a full 16-byte block to `mac`, whatever mac_len is; the callers use its first mac_len
  // bytes.
  aes_encrypt_cbc_mac(scratch, end, mac, schedule, key_size, zero_iv);
}

// What encryption and decryption share: the expanded key, the formatting scratch buffer and
// the counter blocks A0 (for the MAC) and A0 + 1 (first payload block).
struct CcmSetup {
  std::vector<uint8_t> scratch;
  uint32_t schedule[AES_KEY_SCHEDULE_WORDS] = {};
  uint8_t mac_counter[AES_BLOCK_SIZE];
  uint8_t payload_counter[AES_BLOCK_SIZE];
};

// False when an argument is outside the limits or the scratch buffer cannot be allocated.
bool PrepareCcm(uint32_t payload_len, unsigned short assoc_len, const uint8_t nonce[],
                unsigned short nonce_len, uint32_t mac_len, const uint8_t key[], int key_size,
                CcmSetup* setup) {
  // This check has to come first: the buffer size, the width q and the nonce copies below all
  // depend on lengths within the limits.
  if (!CcmLimitsHold(payload_len, assoc_len, nonce_len, mac_len) || RoundsFor(key_size) == 0)
    return false;
  // The callers are extern "C" functions that report failure by returning 0, so an allocation
  // failure is turned into false here instead of travelling on as an exception.
  try {
    setup->scratch.resize(CcmFormattedSize(payload_len, assoc_len));
  } catch (const std::bad_alloc&) {
    return false;
  }
  aes_key_setup(key, setup->schedule, key_size);
  const uint32_t q = 15u - nonce_len;
  ccm_prepare_first_ctr_blk(setup->mac_counter, nonce, nonce_len, q);
  memcpy(setup->payload_counter, setup->mac_counter, AES_BLOCK_SIZE);
  // A0 is kept for the MAC alone, so payload blocks start at A0 + 1 and never share its keystream.
  // Even the narrowest counter, 2 bytes, is wide enough: 65535 payload bytes take 4096 blocks,
  // counters 1 to 4096.
  increment_iv(setup->payload_counter, static_cast<int>(q));
  return true;
}

// Compares n bytes in time that depends only on n.
bool EqualInConstantTime(const uint8_t* a, const uint8_t* b, size_t n) {
  uint8_t difference = 0;
  // Differences are collected over the whole length instead of leaving at the first one, which
  // would let the running time show how many leading bytes matched.
  for (size_t i = 0; i < n; ++i) difference |= static_cast<uint8_t>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace

extern "C" {

uint32_t SubWord(uint32_t word) {
  return (static_cast<uint32_t>(kSbox[(word >> 24) & 0xff]) << 24) |
         (static_cast<uint32_t>(kSbox[(word >> 16) & 0xff]) << 16) |
         (static_cast<uint32_t>(kSbox[(word >> 8) & 0xff]) << 8) |
         static_cast<uint32_t>(kSbox[word & 0xff]);
}

// Takes four schedule words, one per column, with the top byte going to row 0. XOR undoes itself,
// so encryption and decryption share this step.
void AddRoundKey(uint8_t state[][4], const uint32_t w[]) {
  for (int c = 0; c < 4; ++c) {
    state[0][c] ^= static_cast<uint8_t>(w[c] >> 24);
    state[1][c] ^= static_cast<uint8_t>(w[c] >> 16);
    state[2][c] ^= static_cast<uint8_t>(w[c] >> 8);
    state[3][c] ^= static_cast<uint8_t>(w[c]);
  }
}

void SubBytes(uint8_t state[][4]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) state[r][c] = kSbox[state[r][c]];
}

void InvSubBytes(uint8_t state[][4]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) state[r][c] = kInvSbox[state[r][c]];
}

// Rotates row r left by r places, row 0 staying put: row 1 turns from 0 1 2 3 into 1 2 3 0. The
// copy in `row` is needed because source and target are the same cells.
void ShiftRows(uint8_t state[][4]) {
  for (int r = 1; r < 4; ++r) {
    uint8_t row[4];
    for (int c = 0; c < 4; ++c) row[c] = state[r][(c + r) % 4];
    memcpy(state[r], row, 4);
  }
}

void InvShiftRows(uint8_t state[][4]) {
  for (int r = 1; r < 4; ++r) {
    uint8_t row[4];
    for (int c = 0; c < 4; ++c) row[(c + r) % 4] = state[r][c];
    memcpy(state[r], row, 4);
  }
}

void MixColumns(uint8_t state[][4]) {
  for (int c = 0; c < 4; ++c) {
    // The four old values are saved first, since each output byte depends on all of them. The
    // column db 13 53 45 gives 0xad ^ 0x35 ^ 0x53 ^ 0x45 = 0x8e for its first byte.
    const uint8_t a0 = state[0][c], a1 = state[1][c], a2 = state[2][c], a3 = state[3][c];
    state[0][c] = kMul2[a0] ^ kMul3[a1] ^ a2 ^ a3;
    state[1][c] = a0 ^ kMul2[a1] ^ kMul3[a2] ^ a3;
    state[2][c] = a0 ^ a1 ^ kMul2[a2] ^ kMul3[a3];
    state[3][c] = kMul3[a0] ^ a1 ^ a2 ^ kMul2[a3];
  }
}

// Multiplies by the inverse of the MixColumns matrix, so the column 8e 4d a1 bc turns back into db
// 13 53 45.
void InvMixColumns(uint8_t state[][4]) {
  for (int c = 0; c < 4; ++c) {
    const uint8_t a0 = state[0][c], a1 = state[1][c], a2 = state[2][c], a3 = state[3][c];
    state[0][c] = kMul14[a0] ^ kMul11[a1] ^ kMul13[a2] ^ kMul9[a3];
    state[1][c] = kMul9[a0] ^ kMul14[a1] ^ kMul11[a2] ^ kMul13[a3];
    state[2][c] = kMul13[a0] ^ kMul9[a1] ^ kMul14[a2] ^ kMul11[a3];
    state[3][c] = kMul11[a0] ^ kMul13[a1] ^ kMul9[a2] ^ kMul14[a3];
  }
}

// Expands the key into four words per round plus four for the initial whitening: 44, 52 or 60
// words for 128, 192 or 256 bits, for which `w` must have room. Any other key size leaves `w`
// untouched.
void aes_key_setup(const uint8_t key[], uint32_t w[], int key_size) {
  const int rounds = RoundsFor(key_size);
  if (rounds == 0) return;
  const int nk = key_size / 32;
  const int words = 4 * (rounds + 1);
  for (int i = 0; i < nk; ++i) {
    // Key bytes are packed with the first one on top, the order in which AddRoundKey unpacks them,
    // so the result does not depend on the machine's endianness.
    w[i] = (static_cast<uint32_t>(key[4 * i]) << 24) |
           (static_cast<uint32_t>(key[4 * i + 1]) << 16) |
           (static_cast<uint32_t>(key[4 * i + 2]) << 8) | static_cast<uint32_t>(key[4 * i + 3]);
  }
  for (int i = nk; i < words; ++i) {
    uint32_t temp = w[i - 1];
    if (i % nk == 0) {
      // i / nk starts at 1, hence the - 1. The last use for a 128-bit key is i = 40, which reads
      // kRcon[9], the final entry.
      temp = SubWord(RotWord(temp)) ^ kRcon[i / nk - 1];
    } else if (nk > 6 && i % nk == 4) {
      temp = SubWord(temp);
    }
    w[i] = w[i - nk] ^ temp;
  }
}

// Encrypts one block under a schedule from aes_key_setup, which must have been built for the same
// key_size. The work happens in a local state and `out` is written last, so it may be `in`; an
// unsupported size leaves `out` unwritten.
void aes_encrypt(const uint8_t in[], uint8_t out[], const uint32_t key[], int key_size) {
  const int rounds = RoundsFor(key_size);
  if (rounds == 0) return;
  uint8_t state[4][4];
  LoadState(in, state);
  AddRoundKey(state, key);
  for (int round = 1; round < rounds; ++round) {
    SubBytes(state);
    ShiftRows(state);
    MixColumns(state);
    AddRoundKey(state, key + 4 * round);
  }
  // The final round has no MixColumns; aes_decrypt mirrors this by starting without InvMixColumns.
  SubBytes(state);
  ShiftRows(state);
  AddRoundKey(state, key + 4 * rounds);
  StoreState(state, out);
}

void aes_decrypt(const uint8_t in[], uint8_t out[], const uint32_t key[], int key_size) {
  const int rounds = RoundsFor(key_size);
  if (rounds == 0) return;
  uint8_t state[4][4];
  LoadState(in, state);
  AddRoundKey(state, key + 4 * rounds);
  // Walks the encryption schedule backwards. The round key is added before InvMixColumns because
  // the schedule is used as it stands; swapping the two steps would require round keys transformed
  // by InvMixColumns as well.
  for (int round = rounds - 1; round >= 1; --round) {
    InvShiftRows(state);
    InvSubBytes(state);
    AddRoundKey(state, key + 4 * round);
    InvMixColumns(state);
  }
  InvShiftRows(state);
  InvSubBytes(state);
  AddRoundKey(state, key);
  StoreState(state, out);
}

// Adds no padding: a length that is not a multiple of 16 returns 0 with nothing written, and an
// empty input succeeds.
int aes_encrypt_cbc(const uint8_t in[], size_t in_len, uint8_t out[], const uint32_t key[],
                    int key_size, const uint8_t iv[]) {
  if (!WholeBlocks(in_len)) return 0;
  uint8_t last[AES_BLOCK_SIZE];
  CbcEncryptChain(in, in_len, out, key, key_size, iv, last);
  return 1;
}

int aes_decrypt_cbc(const uint8_t in[], size_t in_len, uint8_t out[], const uint32_t key[],
                    int key_size, const uint8_t iv[]) {
  if (!WholeBlocks(in_len)) return 0;
  uint8_t chain[AES_BLOCK_SIZE];
  memcpy(chain, iv, AES_BLOCK_SIZE);
  for (size_t offset = 0; offset < in_len; offset += AES_BLOCK_SIZE) {
    uint8_t cipher_block[AES_BLOCK_SIZE];
    uint8_t plain_block[AES_BLOCK_SIZE];
    memcpy(cipher_block, in + offset, AES_BLOCK_SIZE);  // `in` may be `out`
    aes_decrypt(cipher_block, plain_block, key, key_size);
    xor_buf(chain, plain_block, AES_BLOCK_SIZE);
    memcpy(out + offset, plain_block, AES_BLOCK_SIZE);
    // The next block is chained with this block's ciphertext, taken from the saved copy because an
    // in-place call has just overwritten it in the buffer.
    memcpy(chain, cipher_block, AES_BLOCK_SIZE);
  }
  return 1;
}

// Runs the same chain as aes_encrypt_cbc but keeps the last block alone, so `out` needs 16 bytes
// for any input length. With no input, `out` receives the IV.
int aes_encrypt_cbc_mac(const uint8_t in[], size_t in_len, uint8_t out[], const uint32_t key[],
                        int key_size, const uint8_t iv[]) {
  if (!WholeBlocks(in_len)) return 0;
  CbcEncryptChain(in, in_len, nullptr, key, key_size, iv, out);
  return 1;
}

void aes_encrypt_ctr(const uint8_t in[], size_t in_len, uint8_t out[], const uint32_t key[],
                     int key_size, const uint8_t iv[]) {
  // The data is moved to `out` first and the keystream is then XORed over it there; memmove allows
  // the two buffers to overlap.
  if (in != out) memmove(out, in, in_len);
  uint8_t counter[AES_BLOCK_SIZE];
  memcpy(counter, iv, AES_BLOCK_SIZE);
  uint8_t keystream[AES_BLOCK_SIZE];
  for (size_t offset = 0; offset < in_len; offset += AES_BLOCK_SIZE) {
    aes_encrypt(counter, keystream, key, key_size);
    // The last block may be short: 20 bytes are handled as 16 and then 4, and the rest of that
    // keystream block is dropped. The position is not handed back, and `iv` is left as it was.
    const size_t n = in_len - offset < AES_BLOCK_SIZE ? in_len - offset : AES_BLOCK_SIZE;
    xor_buf(keystream, out + offset, n);
    increment_iv(counter, AES_BLOCK_SIZE);
  }
}

// XOR with the same keystream restores the data, so decryption also runs the block cipher
// forwards.
void aes_decrypt_ctr(const uint8_t in[], size_t in_len, uint8_t out[], const uint32_t key[],
                     int key_size, const uint8_t iv[]) {
  aes_encrypt_ctr(in, in_len, out, key, key_size, iv);
}

void xor_buf(const uint8_t in[], uint8_t buf[], size_t len) {
  for (size_t i = 0; i < len; ++i) buf[i] ^= in[i];
}

void increment_iv(uint8_t iv[], int counter_size) {
  // Without this cap the loop below would run to indexes before the start of `iv`.
  if (counter_size > AES_BLOCK_SIZE) counter_size = AES_BLOCK_SIZE;
  // Counts up a big-endian number in the last counter_size bytes, carrying while a byte wraps to
  // 0: 00 ff becomes 01 00. A carry out of the field is dropped, so the bytes before it never
  // change.
  for (int i = AES_BLOCK_SIZE - 1; i >= AES_BLOCK_SIZE - counter_size; --i) {
    if (++iv[i] != 0) break;
  }
}

void ccm_prepare_first_format_blk(uint8_t buf[], uint32_t assoc_len, uint32_t payload_len,
                                  uint32_t payload_len_store_size, uint32_t mac_len,
                                  const uint8_t nonce[], uint32_t nonce_len) {
  memset(buf, 0, AES_BLOCK_SIZE);
  // Flags byte: bit 6 marks associated data, bits 3 to 5 hold the MAC length code and bits 0 to 2
  // the length field's width minus 1. Associated data, an 8-byte MAC and a 13-byte nonce (width 2)
  // give 0x40 | 0x18 | 0x01 = 0x59.
  buf[0] = static_cast<uint8_t>((assoc_len > 0 ? 0x40 : 0) | (((mac_len - 2) / 2) << 3) |
                                (payload_len_store_size - 1));
  memcpy(buf + 1, nonce, nonce_len);
  // The payload length is big-endian at the block's end: 300 is stored as 0x01, 0x2c. With shorter
  // nonces the field's upper bytes stay zero from the memset.
  buf[14] = static_cast<uint8_t>(payload_len >> 8);
  buf[15] = static_cast<uint8_t>(payload_len);
}

void ccm_format_assoc_data(uint8_t buf[], uint32_t* end_of_buf, const uint8_t assoc[],
                           uint32_t assoc_len) {
  uint32_t end = *end_of_buf;
  buf[end] = static_cast<uint8_t>(assoc_len >> 8);
  buf[end + 1] = static_cast<uint8_t>(assoc_len);
  end += 2;
  // The length test lets `assoc` be null when there is no associated data, as memcpy must not be
  // given a null pointer even for zero bytes.
  if (assoc_len > 0) memcpy(buf + end, assoc, assoc_len);
  end += assoc_len;
  const uint32_t pad = AES_BLOCK_SIZE - (assoc_len + 2) % AES_BLOCK_SIZE;
  memset(buf + end, 0, pad);
  *end_of_buf = end + pad;
}

void ccm_format_payload_data(uint8_t buf[], uint32_t* end_of_buf, const uint8_t payload[],
                             uint32_t payload_len) {
  uint32_t end = *end_of_buf;
  if (payload_len > 0) memcpy(buf + end, payload, payload_len);
  end += payload_len;
  // Zero when the payload already ends on a block boundary, so an empty payload adds nothing; 20
  // bytes get 12 bytes of padding.
  const uint32_t pad = RoundUpToBlock(payload_len) - payload_len;
  memset(buf + end, 0, pad);
  *end_of_buf = end + pad;
}

void ccm_prepare_first_ctr_blk(uint8_t counter[], const uint8_t nonce[], uint32_t nonce_len,
                               uint32_t payload_len_store_size) {
  // The bytes after the nonce stay zero, which is counter value 0, the block called A0. The first
  // byte holds just the width code, unlike B0's, so the two blocks differ even under the same
  // nonce.
  memset(counter, 0, AES_BLOCK_SIZE);
  counter[0] = static_cast<uint8_t>(payload_len_store_size - 1);
  memcpy(counter + 1, nonce, nonce_len);
}

// Writes the encrypted payload followed by the encrypted MAC, so `out` needs payload_len + mac_len
// bytes. Returns 0, with `out` and `*out_len` untouched, when PrepareCcm refuses. A nonce must not
// be repeated under one key, since the keystream would repeat too.
int aes_encrypt_ccm(const uint8_t payload[], uint32_t payload_len, const uint8_t assoc[],
                    unsigned short assoc_len, const uint8_t nonce[], unsigned short nonce_len,
                    uint8_t out[], uint32_t* out_len, uint32_t mac_len, const uint8_t key[],
                    int key_size) {
  CcmSetup setup;
  if (!PrepareCcm(payload_len, assoc_len, nonce, nonce_len, mac_len, key, key_size, &setup))
    return 0;
  uint8_t mac[AES_BLOCK_SIZE];
  // The MAC covers the plaintext, so it is computed before the payload is encrypted; the other
  // order would break calls where `out` is `payload`.
  CcmComputeMac(payload, payload_len, assoc, assoc_len, nonce, nonce_len, mac_len,
                setup.schedule, key_size, setup.scratch.data(), mac);
  aes_encrypt_ctr(payload, payload_len, out, setup.schedule, key_size, setup.payload_counter);
  aes_encrypt_ctr(mac, mac_len, mac, setup.schedule, key_size, setup.mac_counter);
  memcpy(out + payload_len, mac, mac_len);
  *out_len = payload_len + mac_len;
  return 1;
}

// The return value tells whether the arguments were accepted and memory was available; the verdict
// on the MAC arrives through `mac_auth`, so a caller must look at both.
int aes_decrypt_ccm(const uint8_t ciphertext[], uint32_t ciphertext_len, const uint8_t assoc[],
                    unsigned short assoc_len, const uint8_t nonce[], unsigned short nonce_len,
                    uint8_t plaintext[], uint32_t* plaintext_len, uint32_t mac_len,
                    int* mac_auth, const uint8_t key[], int key_size) {
  // Keeps the subtraction below from wrapping around.
  if (mac_len >= ciphertext_len) return 0;
  const uint32_t payload_len = ciphertext_len - mac_len;
  CcmSetup setup;
  if (!PrepareCcm(payload_len, assoc_len, nonce, nonce_len, mac_len, key, key_size, &setup))
    return 0;
  aes_decrypt_ctr(ciphertext, payload_len, plaintext, setup.schedule, key_size,
                  setup.payload_counter);
  *plaintext_len = payload_len;

  if (mac_auth != nullptr) {
    // PrepareCcm has already limited mac_len to 16, so the received MAC fits. It is decrypted with
    // A0 and compared with one recomputed over the decrypted payload, which is why decryption
    // comes first.
    uint8_t received[AES_BLOCK_SIZE] = {};
    memcpy(received, ciphertext + payload_len, mac_len);
    aes_decrypt_ctr(received, mac_len, received, setup.schedule, key_size, setup.mac_counter);
    uint8_t expected[AES_BLOCK_SIZE];
    CcmComputeMac(plaintext, payload_len, assoc, assoc_len, nonce, nonce_len, mac_len,
                  setup.schedule, key_size, setup.scratch.data(), expected);
    if (EqualInConstantTime(received, expected, mac_len)) {
      *mac_auth = 1;
    } else {
      *mac_auth = 0;
      // The plaintext is already in the caller's buffer at this point, so a mismatch wipes it;
      // `*plaintext_len` still holds payload_len.
      memset(plaintext, 0, payload_len);
    }
  }
  return 1;
}

}  // extern "C"
