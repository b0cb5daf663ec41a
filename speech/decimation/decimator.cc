/*
 * Lowers the sample rate of a stream of 16-bit samples by one of five modes, chosen from the pair
 * of rates. ComputeDecimatorParams turns the rates into a mode, a number of halvings and a
 * fraction; DecimatorDataAlloc makes the read-only data from these, and DecimatorStateAlloc makes
 * the matching state from that data, in this order. DecimatorProcess then does one step with
 * partial progress, and DecimatorRun repeats it until nothing moves. Data and state must belong
 * together, because the code takes the mode from one and the buffers from the other. Modes 1 to 4
 * carry samples between calls in the state; mode 0 leaves its overlap unconsumed in the caller's
 * input.
 */
#include "speech/decimation/decimator.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "speech/runtime/checks.h"
#include "speech/runtime/fixed_point.h"
#include "speech/runtime/voxlet_log.h"

namespace voxlet {
namespace {

constexpr char kStructsAllocSite[] = "decimation/structs_alloc";

// Each row sums to 144. The recursive filter in ProcessRate44100 has a constant-signal gain of 64
// / (9/16) = 1024/9, and 1024/9 * 144 = 16384, which the shift by 14 there takes out again. A
// changed row must keep this sum, or the level would vary with the phase.
constexpr int32_t kInterpolationRows[10][6] = {
    {19, 33, 37, 34, 20, 1},  {17, 32, 36, 34, 22, 3},  {15, 30, 36, 35, 23, 5},
    {13, 29, 36, 35, 24, 7},  {11, 27, 36, 35, 26, 9},  {9, 26, 35, 36, 27, 11},
    {7, 24, 35, 36, 29, 13},  {5, 23, 35, 36, 30, 15},  {3, 22, 34, 37, 31, 17},
    {1, 20, 34, 37, 33, 19}};

// The samples that remain after any output of mode 1: 9 taps less a step of 1, 10 less 2, or 11
// less 3 for a pair.
constexpr size_t kThreeToTwoHistory = 8;
// 17 taps less the step of 3.
constexpr size_t kThreeToOneHistory = 14;
// The capacity of a stage's history, twice the 7 taps of Halfband; the stage's own count says how
// many samples are held.
constexpr uint32_t kStageHistory = 14;
// The fraction of the input step in 160ths: 44100 / 16000 = 2.75625 = 2 + 121/160.
constexpr uint16_t kRate44100Step = 121;

// Every filter is symmetric, most with zero taps: folded, they take half the multiplies or
// fewer, with the same integer sums as their full tap lists.
int16_t TwoToOne(const int16_t* x) {
  // Fifteen taps that sum to 256, so the division restores the level of a constant signal.
  const int32_t sum = -8 * (x[0] + x[14]) + 16 * (x[2] + x[12]) - 25 * (x[4] + x[10]) +
                      81 * (x[6] + x[8]) + 128 * x[7];
  return static_cast<int16_t>(Clamp32(sum / 256, -32767, 32767));
}
int16_t PhaseA(const int16_t* x) {
  // Nine taps that sum to 270, a gain of about 1.05. PhaseB has the same sum; outputs alternate
  // between the two, so unequal sums would put a ripple on a constant signal.
  const int32_t sum = 16 * (x[0] + x[8]) - 4 * (x[1] + x[7]) - 32 * (x[2] + x[6]) +
                      71 * (x[3] + x[5]) + 168 * x[4];
  return static_cast<int16_t>(Clamp32(sum / 256, -32768, 32767));
}
int16_t PhaseB(const int16_t* x) {
  const int32_t sum = 8 * (x[0] + x[9]) + 6 * (x[1] + x[8]) - 18 * (x[2] + x[7]) +
                      20 * (x[3] + x[6]) + 119 * (x[4] + x[5]);
  return static_cast<int16_t>(Clamp32(sum / 256, -32768, 32767));
}
int16_t ThreeToOne(const int16_t* x) {
  // Seventeen taps, with zeros at 2, 5, 11 and 14. The magnitudes sum to 25878, so even full-scale
  // input stays near 848 million, within int32_t.
  const int32_t sum = 512 * (x[0] + x[1] + x[15] + x[16]) - 751 * (x[3] + x[13]) -
                      1088 * (x[4] + x[12]) + 2305 * (x[6] + x[10]) + 4837 * (x[7] + x[9]) +
                      5868 * x[8];
  return static_cast<int16_t>(Clamp32(sum / 16384, -32767, 32767));
}
int16_t Halfband(const int16_t* x) {
  // Seven taps, with zeros at 1 and 5, that sum to 8191 against the divisor 8192.
  const int32_t sum = -258 * (x[0] + x[6]) + 2325 * (x[2] + x[4]) + 4057 * x[3];
  return static_cast<int16_t>(Clamp32(sum / 8192, -32767, 32767));
}

// Room for 3 * room input samples, without overflow on 32-bit hosts.
size_t TimesThree(size_t room) {
  const uint64_t value = uint64_t{room} * 3;
  return value > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(value);
}

// ---- mode 0 ----

void ProcessTwoToOne(const int16_t* input, size_t n, size_t* consumed, int16_t* output,
                     size_t room, size_t* produced) {
  // No state is kept here, so an input shorter than the filter is left whole for the caller to
  // pass again with more samples behind it.
  if (n < 15) return;
  // For n = 17 and enough room this gives 2 outputs, from positions 0 and 2, and consumes 4
  // samples. The other 13 are the start of the next window and must come again at the front of the
  // next input.
  const size_t count = std::min(1 + (n - 15) / 2, room);
  for (size_t j = 0; j < count; ++j) output[j] = TwoToOne(input + 2 * j);
  *consumed = 2 * count;
  *produced = count;
}

// ---- mode 1 ----

// Steps (a) to (c) over `window` (length `length`) from position *w; returns whether step
// (c) produced a lone A output.
bool ThreeToTwoOutputs(const int16_t* window, size_t length, size_t* w, ThreeToTwoState* s,
                       int16_t* output, size_t room, size_t* produced) {
  // Step (a): finishes a pair whose A was produced alone earlier. That A moved the position by 1,
  // so the 2 added here complete the pair's step of 3.
  if (*produced < room && !s->next_is_a && *w + 10 <= length) {
    output[(*produced)++] = PhaseB(window + *w);
    *w += 2;
    s->next_is_a = 1;
  }
  // Step (b): whole pairs. A covers samples 0 to 8 and B covers 1 to 10, hence the 11 samples and
  // the room for two outputs.
  while (*w + 11 <= length && room - *produced >= 2) {
    output[(*produced)++] = PhaseA(window + *w);
    output[(*produced)++] = PhaseB(window + *w + 1);
    *w += 3;
  }
  // Step (c): an A whose B lacks a sample or room. The cleared flag makes the next call begin with
  // step (a).
  if (*produced < room && s->next_is_a && *w + 9 <= length) {
    output[(*produced)++] = PhaseA(window + *w);
    *w += 1;
    s->next_is_a = 0;
    return true;
  }
  return false;
}

void ProcessThreeToTwo(const int16_t* input, size_t n, ThreeToTwoState* s, size_t* consumed,
                       int16_t* output, size_t room, size_t* produced) {
  const size_t c = s->pending;
  // Two outputs use three samples, so input is taken in proportion to the room, plus one. The
  // bound 9 - c keeps the buffer at no more than 8 + 9 = 17 samples.
  const size_t k = std::min({1 + TimesThree(room) / 2, n, size_t{9} - c});
  std::memcpy(s->buffer + kThreeToTwoHistory + c, input, k * sizeof(int16_t));
  const size_t total = kThreeToTwoHistory + c + k;
  size_t w = 0;
  ThreeToTwoOutputs(s->buffer, total, &w, s, output, room, produced);
  // Filtering goes on directly over the input only if nothing was pending, input and room are left
  // and the next window starts inside the input. With c = 0, buffer position 8 is input position
  // 0, so w = 9 continues at q = 1.
  if (c == 0 && k == 9 && k < n && *produced < room && w >= kThreeToTwoHistory) {
    size_t q = w - kThreeToTwoHistory;
    const bool lone = ThreeToTwoOutputs(input, n, &q, s, output, room, produced);
    // The length of the next window: B with 10 samples after a lone A, otherwise A with 9.
    const size_t m = lone ? 10 : 9;
    // A full window is still there, so the output room ended the run. Only the 8 history samples
    // are kept, and the input after them stays with the caller.
    if (q + m <= n) {
      std::memcpy(s->buffer, input + q, kThreeToTwoHistory * sizeof(int16_t));
      s->pending = 0;
      *consumed = q + kThreeToTwoHistory;
    } else {
      // Less than a window is left, so the rest of the input is kept and counted as consumed. At
      // least 8 samples remain after any output, so the subtraction for pending can't wrap.
      std::memcpy(s->buffer, input + q, (n - q) * sizeof(int16_t));
      s->pending = static_cast<uint8_t>(n - q - kThreeToTwoHistory);
      *consumed = n;
    }
    return;
  }
  std::memmove(s->buffer, s->buffer + w, (total - w) * sizeof(int16_t));
  s->pending = static_cast<uint8_t>(total - w - kThreeToTwoHistory);
  *consumed = k;
}

// ---- mode 2 ----

void ProcessRate44100(const int16_t* input, size_t n, Rate44100State* s, size_t* consumed,
                      int16_t* output, size_t room, size_t* produced) {
  // Each round fills the delay line, makes outputs while 6 values and room are there, and moves
  // the rest to the front. The loop ends on a round that made nothing; that round has still taken
  // in what input fitted.
  for (;;) {
    const size_t free_slots = s->capacity > s->fill ? s->capacity - s->fill : 0;
    const size_t take = std::min(free_slots, n - *consumed);
    for (size_t i = 0; i < take; ++i) {
      const int32_t x = input[*consumed + i];
      // The recursive part of the filter. It runs once per input sample, in order, and its results
      // are stored, so outputs can be delayed for lack of room without disturbing y1 and y2.
      const int32_t y = s->y1 + 64 * x - (9 * s->y2) / 16;
      s->buffer[s->fill++] = y;
      s->y2 = s->y1;
      s->y1 = y;
    }
    *consumed += take;
    size_t pos = 0;
    size_t made = 0;
    while (s->fill - pos >= 6 && *produced < room) {
      // The phase stays within 0 to 159, so the index is 0 to 9.
      const int32_t* row = kInterpolationRows[s->phase / 16];
      int64_t sum = 0;
      for (int i = 0; i < 6; ++i) sum += int64_t{row[i]} * s->buffer[pos + i];
      // The shift rounds negative values down, unlike the divisions of the other filters, which
      // round toward zero.
      const int64_t value = sum >> 14;
      output[(*produced)++] =
          static_cast<int16_t>(value > 32766 ? 32767 : (value < -32766 ? -32767 : value));
      ++made;
      // From phase 0 the next is 121 with a step of 2; then 242 wraps to 82 with a step of 3. Over
      // 160 outputs the steps add up to 441 samples.
      s->phase = static_cast<uint16_t>(s->phase + kRate44100Step);
      if (s->phase > 159) {
        s->phase = static_cast<uint16_t>(s->phase - 160);
        pos += 3;
      } else {
        pos += 2;
      }
    }
    std::memmove(s->buffer, s->buffer + pos, (s->fill - pos) * sizeof(int32_t));
    s->fill = static_cast<uint16_t>(s->fill - pos);
    if (made == 0 && pos == 0) return;
  }
}

// ---- mode 3 ----

void ProcessThreeToOne(const int16_t* input, size_t n, ThreeToOneState* s, size_t* consumed,
                       int16_t* output, size_t room, size_t* produced) {
  const size_t h = s->pending;
  // One output uses three samples, so no more is taken than the room can turn into output, and
  // nothing at all when the room is 0. The bound 18 - h limits the buffer to 14 + 18 = 32 samples.
  const size_t k = std::min({TimesThree(room), size_t{18} - h, n});
  std::memcpy(s->buffer + kThreeToOneHistory + h, input, k * sizeof(int16_t));
  const size_t total = kThreeToOneHistory + h + k;
  size_t w = 0;
  while (w + 17 <= total && *produced < room) {
    output[(*produced)++] = ThreeToOne(s->buffer + w);
    w += 3;
  }
  const bool room_used_up = *produced == room;
  // The buffer stays the working place when input or room has run out, or when the next window
  // still starts in samples from earlier calls. Reading on from the input would then skip those
  // samples.
  if (n < 18 || k == n || room_used_up || w < kThreeToOneHistory + h) {
    std::memmove(s->buffer, s->buffer + w, (total - w) * sizeof(int16_t));
    s->pending = static_cast<uint16_t>(h + k - w);
    *consumed = k;
    return;
  }
  // Translates the buffer position to the input. With h = 0 and k = 18, six outputs bring w to 18,
  // so the run goes on at input position 4.
  size_t q = w - kThreeToOneHistory - h;
  while (q + 17 <= n && *produced < room) {
    output[(*produced)++] = ThreeToOne(input + q);
    q += 3;
  }
  // Too few samples for another window: the 14 to 16 left become the history and 0 to 2 pending
  // ones. In the other branch the room ran out, and only the 14 history samples are taken.
  if (q + 17 > n) {
    std::memcpy(s->buffer, input + q, (n - q) * sizeof(int16_t));
    s->pending = static_cast<uint16_t>(n - q - kThreeToOneHistory);
    *consumed = n;
  } else {
    std::memcpy(s->buffer, input + q, kThreeToOneHistory * sizeof(int16_t));
    s->pending = 0;
    *consumed = q + kThreeToOneHistory;
  }
}

// ---- mode 4 ----

struct RunResult {
  // How far the filter position moved, not how many samples were read: the last window reaches
  // beyond it.
  size_t used = 0;
  size_t produced = 0;
};

// One filter run of a 2:1 half-band stage. `output` may lie before `x` in the same buffer:
// every output is written behind the samples still to be read.
RunResult HalfbandRun(const int16_t* x, size_t m, int16_t* output, size_t room) {
  RunResult result;
  if (m < 7) return result;
  // The room caps the count, and used follows from the capped count, so windows that found no room
  // are filtered later.
  result.produced = std::min(1 + (m - 7) / 2, room);
  for (size_t j = 0; j < result.produced; ++j) output[j] = Halfband(x + 2 * j);
  result.used = 2 * result.produced;
  return result;
}

// Steps through the input by numerator / denominator on average, in whole samples without
// interpolation. For 3/2 the excess is 1 and the denominator 2, so from an accumulator of 0 the
// steps are 1, 2, 1, 2. The accumulator belongs to the state, which keeps the pattern going across
// calls.
RunResult FractionalRun(const int16_t* x, size_t m, int16_t* output, size_t room,
                        const FractionalData& data, int32_t* accumulator) {
  RunResult result;
  if (m < 7 || room == 0) return result;
  size_t p = 0;
  do {
    output[result.produced++] = Halfband(x + p);
    *accumulator += data.excess;
    // One subtraction is enough: the excess is at most the denominator, as FractionalDataAlloc
    // checks, so the accumulator ends below the denominator again.
    if (*accumulator >= data.denominator) {
      *accumulator -= data.denominator;
      p += 2;
    } else {
      p += 1;
    }
  } while (result.produced < room && p + 7 <= m);
  result.used = p;
  return result;
}

// One stage step: the history is topped up from the input, the filter runs over it and then
// over the input itself, and the history ends at the next filter position. Returns the input
// samples consumed.
template <typename Run>
size_t StageStep(int16_t* history, uint32_t* count, const int16_t* input, size_t n,
                 int16_t* output, size_t room, size_t* produced, Run run) {
  const size_t h = *count;
  const size_t k = std::min(size_t{kStageHistory} - h, n);
  std::memcpy(history + h, input, k * sizeof(int16_t));
  const RunResult first = run(history, h + k, output, room);
  // The next window starts at or after the first new sample, so it can be read from the input
  // itself. History position h is input position 0, which makes d the place to continue.
  if (first.used >= h) {
    const size_t d = first.used - h;
    const RunResult second = run(input + d, n - d, output + first.produced, room - first.produced);
    if (second.used > 0) {
      const size_t p = d + second.used;
      // The history is filled up to its capacity even if more input follows, and the samples kept
      // count as consumed.
      const size_t kept = std::min(n - p, size_t{kStageHistory});
      std::memmove(history, input + p, kept * sizeof(int16_t));
      *count = static_cast<uint32_t>(kept);
      *produced = first.produced + second.produced;
      return p + kept;
    }
  }
  // Reached when the next window starts in the old history, or when the second run made nothing.
  // The results of the first run stand, and only the k samples copied above count as consumed.
  std::memmove(history, history + first.used, (h + k - first.used) * sizeof(int16_t));
  *count = static_cast<uint32_t>(h + k - first.used);
  *produced = first.produced;
  return k;
}

void ProcessCascade(const int16_t* input, size_t n, const DecimatorData* data, CascadeState* s,
                    size_t* consumed, int16_t* output, size_t room, size_t* produced) {
  // Output left over from an earlier call goes first and takes no new input. Running the stages
  // now would overwrite it in the shared buffer.
  if (s->pending > 0) {
    const size_t count = std::min(size_t{s->pending - s->read_position}, room);
    std::memcpy(output, s->buffer + s->read_position, count * sizeof(int16_t));
    s->read_position += static_cast<uint32_t>(count);
    if (s->read_position == s->pending) {
      s->pending = 0;
      s->read_position = 0;
    }
    *produced = count;
    return;
  }
  // The stage count is derived as in CascadeStages, with the same cast to an unsigned byte.
  // DecimatorStateAlloc sized the buffer and the half-band array by it, so the two must agree.
  const uint32_t halvings = static_cast<uint8_t>(data->num_halvings);
  const uint32_t stages = halvings + (s->fractional != nullptr ? 1 : 0);
  if (stages == 0) return;
  const int16_t* stage_input = input;
  size_t stage_count = n;
  // Stages share one buffer, each writing 8 samples before the place it reads from, so outputs
  // stay behind the unread input. With three stages the write positions are 16, 8 and 0.
  size_t write_position = size_t{8} * (stages - 1);
  bool direct = false;
  for (uint32_t stage = 0; stage < stages; ++stage) {
    const bool last = stage + 1 == stages;
    // The last stage writes straight to the caller when its input count is within the room.
    // Otherwise it writes to the start of the buffer, and what doesn't fit waits there.
    direct = last && stage_count <= room;
    int16_t* destination = direct ? output : s->buffer + write_position;
    const size_t stage_room = direct ? room : s->buffer_size - write_position;
    size_t stage_produced = 0;
    size_t used;
    const bool fractional_stage = s->fractional != nullptr && stage == 0;
    if (fractional_stage) {
      FractionalState* f = s->fractional;
      const FractionalData& fd = *data->fractional;
      used = StageStep(f->history, &f->count, stage_input, stage_count, destination, stage_room,
                       &stage_produced,
                       [&fd, f](const int16_t* x, size_t m, int16_t* out, size_t r) {
                         return FractionalRun(x, m, out, r, fd, &f->accumulator);
                       });
    } else {
      HalfbandState* hb = &s->halfbands[stage - (s->fractional != nullptr ? 1 : 0)];
      used = StageStep(hb->history, &hb->count, stage_input, stage_count, destination,
                       stage_room, &stage_produced, HalfbandRun);
    }
    // The caller's input is read by the first stage alone; the others consume output of the stage
    // before.
    if (stage == 0) *consumed = used;
    s->pending = static_cast<uint32_t>(stage_produced);
    stage_input = destination;
    stage_count = stage_produced;
    if (!last) write_position -= 8;
  }
  if (direct) {
    *produced = s->pending;
    s->pending = 0;
    s->read_position = 0;
    return;
  }
  const size_t count = std::min(size_t{s->pending}, room);
  std::memcpy(output, s->buffer, count * sizeof(int16_t));
  *produced = count;
  if (count == s->pending) {
    s->pending = 0;
    s->read_position = 0;
  } else {
    // The rest stays in the buffer for the branch at the top of this function.
    s->read_position = static_cast<uint32_t>(count);
  }
}

[[noreturn]] void UnknownMode(int32_t mode) {
  VoxletLogError("Unknown decimation mode %d\n", mode);
  std::abort();
}

// Exact pairs only. Any other pair gets the general cascade, even a plain halving such as 48000 to
// 24000.
int32_t ModeForRates(int32_t input_rate, int32_t output_rate) {
  if ((input_rate == 16000 && output_rate == 8000) ||
      (input_rate == 32000 && output_rate == 16000)) {
    return 0;
  }
  if (input_rate == 24000 && output_rate == 16000) return 1;
  if (input_rate == 44100 && output_rate == 16000) return 2;
  if (input_rate == 48000 && output_rate == 16000) return 3;
  return 4;
}

// The integer part of a positive float, saturated, as the ARM conversion gives it.
int64_t IntegerPart(float x) { return FloatToIntArm<int64_t>(x); }

// Finds p/q close to r with q no greater than the limit, by continued fractions. For r = 1.5 and
// limit 10 the integer parts are 1 and 2, giving 1/1, then 3/2, where x equals its integer part
// and the loop ends.
void ChooseFraction(float r, int64_t limit, DecimatorParams* params) {
  int64_t p_prev2 = 0, p_prev = 1, q_prev2 = 1, q_prev = 0;
  int64_t p = 0, q = 0;
  float x = r;
  int64_t a = IntegerPart(x);
  for (;;) {
    p = a * p_prev + p_prev2;
    q = a * q_prev + q_prev2;
    if (x == static_cast<float>(a)) break;
    x = 1.0f / (x - static_cast<float>(a));
    const int64_t a_next = IntegerPart(x);
    // q_(n+1) = a_next * q + q_prev, tested without overflow.
    if (a_next > (limit - q_prev) / q) break;
    if (a_next * q + q_prev > limit) break;
    p_prev2 = p_prev;
    p_prev = p;
    q_prev2 = q_prev;
    q_prev = q;
    a = a_next;
  }
  // The largest multiple that keeps the denominator within the limit gives a fraction between
  // convergents. For 1.5 and limit 10, m = (10 - 1) / 2 = 4 gives 13/9, which is farther from r
  // than 3/2, so 3/2 stays. On a tie the convergent, with the smaller terms, wins.
  const int64_t m = (limit - q_prev) / q;
  const int64_t semi_p = p_prev + m * p;
  const int64_t semi_q = q_prev + m * q;
  const float convergent = static_cast<float>(p) / static_cast<float>(q);
  const float semiconvergent = static_cast<float>(semi_p) / static_cast<float>(semi_q);
  if (std::abs(semiconvergent - r) < std::abs(convergent - r)) {
    p = semi_p;
    q = semi_q;
  }
  params->numerator = static_cast<int32_t>(p);
  params->denominator = static_cast<int32_t>(q);
}

// The checks hold the ratio between 1 and 2, which is what FractionalRun can do with steps of 1 or
// 2 samples. Larger ratios are left to the halvings.
FractionalData* FractionalDataAlloc(const DecimatorParams* params, Arena* arena) {
  VOXLET_CHECK_TRUE(kStructsAllocSite, 35, params->denominator > 0);
  VOXLET_CHECK_TRUE(kStructsAllocSite, 36, params->numerator >= params->denominator);
  VOXLET_CHECK_TRUE(kStructsAllocSite, 37, params->numerator <= 2 * params->denominator);
  FractionalData* fractional = ArenaStruct<FractionalData>(nullptr, arena);
  if (fractional == nullptr) return nullptr;
  fractional->denominator = params->denominator;
  fractional->excess = params->numerator - params->denominator;
  return fractional;
}

uint32_t CascadeStages(const DecimatorData* data) {
  return static_cast<uint32_t>(static_cast<uint8_t>(data->num_halvings)) +
         (data->fractional != nullptr ? 1 : 0);
}

}  // namespace

void ComputeDecimatorParams(int32_t input_sample_rate, int32_t output_sample_rate,
                            int32_t precision, DecimatorParams* params) {
  VOXLET_CHECK_TRUE(kStructsAllocSite, 104, input_sample_rate != 0);
  VOXLET_CHECK_INT_LE(kStructsAllocSite, 105, output_sample_rate, input_sample_rate);
  *params = DecimatorParams{};
  params->mode = ModeForRates(input_sample_rate, output_sample_rate);
  // The mode is already set at this point; the halvings and the fraction keep their defaults.
  if (output_sample_rate <= 0) return;
  const int64_t input = input_sample_rate;
  const int64_t output = output_sample_rate;
  // Counts the doublings of the output rate that still fit the input rate: from 24000 to 8000
  // there is one, as 16000 fits and 32000 doesn't. The ratio that remains is at least 1 and below
  // 2, here 1.5.
  int32_t halvings = 0;
  while ((output << (halvings + 1)) <= input) ++halvings;
  params->num_halvings = halvings;
  const int64_t reduced = output << halvings;
  // The halvings alone reach the rate, so no fraction is set.
  if (reduced == input) return;
  const float r = static_cast<float>(input_sample_rate) / static_cast<float>(reduced);
  // The greatest denominator is 10 to the power of precision. Up to precision 9 both terms fit
  // int32_t, since the numerator is at most about twice the denominator.
  int64_t limit = 1;
  for (int32_t i = 0; i < precision; ++i) limit *= 10;
  ChooseFraction(r, limit, params);
}

DecimatorData* DecimatorDataAlloc(const DecimatorParams* params, DecimatorData* data,
                                  Arena* arena) {
  data = ArenaStruct(data, arena);
  if (data == nullptr) return nullptr;
  data->mode = params->mode;
  data->fractional = nullptr;
  data->num_halvings = 0;
  // Modes 1 to 3 have fixed filters and ignore the fraction and halvings, although the parameters
  // may carry them.
  if (params->mode == 4) {
    if (params->denominator != 0) {
      data->fractional = FractionalDataAlloc(params, arena);
      if (data->fractional == nullptr) return nullptr;
    }
    data->num_halvings = params->num_halvings;
  }
  return data;
}

// Returns null if an allocation fails or the buffer size doesn't suit the mode; arena memory
// already taken is not given back here. The ideal buffer size matters in modes 2 and 4 only.
DecimatorState* DecimatorStateAlloc(const DecimatorData* data, int32_t ideal_buffer_size,
                                    DecimatorState* state, Arena* arena) {
  state = ArenaStruct(state, arena);
  if (state == nullptr) return nullptr;
  *state = DecimatorState{};
  state->mode = data->mode;
  switch (data->mode) {
    case 0:
      return state;
    case 1: {
      state->three_to_two = ArenaStruct<ThreeToTwoState>(nullptr, arena);
      if (state->three_to_two == nullptr) return nullptr;
      // The stream starts with a whole A and B pair.
      state->three_to_two->next_is_a = 1;
      return state;
    }
    case 2: {
      if (ideal_buffer_size < kMinRate44100BufferSize) return nullptr;
      Rate44100State* s = ArenaStruct<Rate44100State>(nullptr, arena);
      if (s == nullptr) return nullptr;
      if (!ArenaAllocArrayOf(0, static_cast<size_t>(ideal_buffer_size), 1, 16, &s->buffer,
                             arena)) {
        return nullptr;
      }
      s->capacity = static_cast<uint32_t>(ideal_buffer_size);
      // Two places of the delay line count as filled from the start, so the first output needs
      // four input samples rather than six.
      s->fill = 2;
      state->rate_44100 = s;
      return state;
    }
    case 3:
      state->three_to_one = ArenaStruct<ThreeToOneState>(nullptr, arena);
      return state->three_to_one != nullptr ? state : nullptr;
    case 4: {
      const uint32_t stages = CascadeStages(data);
      // Without a stage there is nothing to run: equal rates give mode 4 with no halvings and no
      // fraction, and so end here with null.
      if (ideal_buffer_size < 1 || stages == 0) return nullptr;
      CascadeState* s = ArenaStruct<CascadeState>(nullptr, arena);
      if (s == nullptr) return nullptr;
      // The extra 8 samples per further stage are the write offsets of ProcessCascade, so the
      // first stage still has the ideal size to write into. The sum is 64-bit because the size is
      // stored in 32 bits.
      const uint64_t size = uint64_t(ideal_buffer_size) + uint64_t{8} * (stages - 1);
      if (size > UINT32_MAX) return nullptr;
      if (!ArenaAllocArrayOf(0, static_cast<size_t>(size), 1, 16, &s->buffer, arena)) {
        return nullptr;
      }
      s->buffer_size = static_cast<uint32_t>(size);
      s->ideal_buffer_size = static_cast<uint32_t>(ideal_buffer_size);
      const uint32_t halvings = static_cast<uint8_t>(data->num_halvings);
      if (!ArenaAllocArrayOf(0, halvings, 1, 16, &s->halfbands, arena)) return nullptr;
      // The state has a fractional stage exactly when the data has one; ProcessCascade tests the
      // state and then reads the data.
      if (data->fractional != nullptr) {
        s->fractional = ArenaStruct<FractionalState>(nullptr, arena);
        if (s->fractional == nullptr) return nullptr;
      }
      state->cascade = s;
      return state;
    }
    default:
      UnknownMode(data->mode);
  }
}

// Does one step and may stop while input and room are both left, for example after handing out
// pending output. Counts of 0 for both mean that no progress is possible with these buffers.
void DecimatorProcess(const int16_t* input, size_t input_count, const DecimatorData* data,
                      DecimatorState* state, size_t* consumed, int16_t* output,
                      size_t output_room, size_t* produced) {
  *consumed = 0;
  *produced = 0;
  switch (data->mode) {
    case 0:
      ProcessTwoToOne(input, input_count, consumed, output, output_room, produced);
      return;
    case 1:
      ProcessThreeToTwo(input, input_count, state->three_to_two, consumed, output, output_room,
                        produced);
      return;
    case 2:
      ProcessRate44100(input, input_count, state->rate_44100, consumed, output, output_room,
                       produced);
      return;
    case 3:
      ProcessThreeToOne(input, input_count, state->three_to_one, consumed, output, output_room,
                        produced);
      return;
    case 4:
      ProcessCascade(input, input_count, data, state->cascade, consumed, output, output_room,
                     produced);
      return;
    default:
      UnknownMode(data->mode);
  }
}

void DecimatorRun(const int16_t* input, size_t input_count, const DecimatorData* data,
                  DecimatorState* state, size_t* consumed, int16_t* output,
                  size_t output_room, size_t* produced) {
  *consumed = 0;
  *produced = 0;
  for (;;) {
    size_t step_consumed = 0;
    size_t step_produced = 0;
    DecimatorProcess(input + *consumed, input_count - *consumed, data, state, &step_consumed,
                     output + *produced, output_room - *produced, &step_produced);
    // Other steps either consume input or produce output, and both are bounded, so the loop ends.
    // Input that was not consumed must be passed again at the front of the next call.
    if (step_consumed == 0 && step_produced == 0) return;
    *consumed += step_consumed;
    *produced += step_produced;
  }
}

// The values for modes 0, 2 and 4 equal the window lengths of TwoToOne, the interpolation rows and
// Halfband, so they are tied to those filters.
int32_t DecimatorExtraSamplesNeeded(const DecimatorData* data) {
  switch (data->mode) {
    case 0:
      return 15;
    case 1:
      return 0;
    case 2:
      return 6;
    case 3:
      return 0;
    case 4:
      return 7;
    default:
      UnknownMode(data->mode);
  }
}

}  // namespace voxlet
