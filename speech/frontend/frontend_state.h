// The running side of the audio front end: it buffers 16-bit PCM (through the time-domain
// gain control), cuts overlapping frames, windows them, takes the int16 real FFT, applies
// the mel filterbank, noise subtraction, PCAN and the log (or linear) output step, keeps the
// int16 feature frames in a ring and stacks context frames into network inputs. It also
// keeps a ring of per-hop energies for power figures.
//
// Built by FrontendStateAlloc in the owner's arena over a FrontendData; processing never
// allocates. One thread at a time per state.
#ifndef SPEECH_FRONTEND_FRONTEND_STATE_H_
#define SPEECH_FRONTEND_FRONTEND_STATE_H_

#include <cstddef>
#include <cstdint>

#include "speech/frontend/fft_int16.h"
#include "speech/frontend/frontend_data.h"
#include "speech/frontend/ring_buffer.h"
#include "speech/runtime/arena.h"

namespace voxlet {

struct AutoGainControlState {
  uint32_t signal_level;
  uint32_t signal_variance;
  uint32_t noise_level;
  uint32_t noise_variance;
  uint32_t target_gain;  // Q9
  uint32_t gain;         // Q9
  int32_t fast_ramp;
  uint16_t block_peak;
  int32_t initialized;
  uint32_t block_count;
  Int16RingBuffer delay;  // buffer_samples slots
  uint32_t work_size;
  int16_t* work;
  uint32_t ramp_count;
};

struct FrontendState {
  Int16RingBuffer samples;  // mirrored
  FftState fft;
  uint32_t* power_override;  // always null here
  int32_t accumulator_count;
  uint64_t* accumulators;  // [channels], one prepad element for the discarded half band
  uint8_t accumulator_prepad;
  uint32_t* signal;  // [channels]: one frame's channel values between the steps
  Int16RingBuffer features;
  int32_t started;
  int64_t frames;
  uint16_t noise_channels;
  uint32_t* noise_estimate;  // [noise_channels]
  AutoGainControlState gain_control;
  Int32RingBuffer energies;
};

FrontendState* FrontendStateAlloc(int32_t extra_frames, const FrontendData* data,
                                  FrontendState* state, Arena* arena);
void FrontendStateReset(FrontendState* state);

// Takes at most the free space of the sample ring; returns the samples taken.
size_t FrontendPushSamples(const int16_t* samples, size_t count, const FrontendData* data,
                           FrontendState* state);

// One analysis frame when frame_size samples are buffered: 1 and the auto-scale shift, else 0.
int FrontendComputeFrame(const FrontendData* data, FrontendState* state, int* shift);
// Filterbank to feature frame; whether the feature ring holds a full window.
int FrontendFinishFrame(int shift, const FrontendData* data, FrontendState* state);
// Frames until a full window is ready (1) or the samples run out (0).
int FrontendFillFeatures(const FrontendData* data, FrontendState* state);

// Stacking of feature frames into network inputs.
struct StackingRequest {
  int32_t left_context;
  int32_t right_context;
  int32_t stride;  // frames between successive windows
  int32_t rewind;  // windows back from the current one
  int32_t count;   // windows
};

struct PreparedStack {
  int32_t count;
  int32_t left_context;
  int32_t right_context;
  int32_t stride;
  int64_t offset;  // values from the snapshot's read index to window 0
  int32_t channels;
  const StackingRequest* request;
  uint32_t capacity;
  uint32_t read;
  uint32_t write;
  uint32_t available;
  const int16_t* data;
};

// The endpointer's request: the data's contexts, stride 1, no rewind, one window.
StackingRequest DefaultStackingRequest(const FrontendData* data);
void StackerPrepare(const StackingRequest* request, const FrontendData* data,
                    const FrontendState* state, int32_t back_frames, PreparedStack* prepared);
// Copies window `index` ((left + right + 1) x channels values) into `destination`.
void StackerCopy(const PreparedStack* prepared, int32_t index, int16_t* destination);
void StackerAdvance(const FrontendData* data, FrontendState* state);
void FrontendRewindFeatures(const FrontendData* data, FrontendState* state);

// Energy figures.
int32_t MeanSquare(const int16_t* samples, size_t count);
int64_t RingMean(const Int32RingBuffer* ring, uint32_t from, uint32_t to);
void FrontendPower(int32_t recent_frames, const FrontendData* data, const FrontendState* state,
                   float* power, float* background);

// ---- level handling (noise subtraction, gain control, PCAN, output) ----

void AutoGainControlReset(AutoGainControlState* state);
// Writes `count` samples into the sample ring: delayed and amplified when gain control is on.
void AutoGainControlProcess(const int16_t* samples, size_t count, const AutoGainControlData* data,
                            AutoGainControlState* state, Int16RingBuffer* ring);
void NoiseReductionApply(const SpectralSubtractionData* data, uint16_t channels,
                         uint32_t* estimate, uint32_t* signal);
void PcanApply(const FrontendData* data, FrontendState* state);
void LogOutput(const FrontendData* data, const uint32_t* signal, int16_t* out);
void LinearOutput(const FrontendData* data, const uint32_t* signal, int16_t* out);

}  // namespace voxlet

#endif  // SPEECH_FRONTEND_FRONTEND_STATE_H_
