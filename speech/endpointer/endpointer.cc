/*
 * This code turns a model blob into a shared data object, creates per-stream states over it, and
 * runs audio through them to a speech label. Allocation parses the blob, builds the front end and
 * the network, and refuses the model if any step fails. Each processing call turns at most one
 * stacked feature window into a 0 or 1 decision and steps the machine with it. The machine sums
 * recent decisions over several window lengths and labels frames in rising order, often some
 * frames late, because a margin can still move a boundary back. A state keeps a pointer into its
 * data object, so the object must outlive it.
 */
#include "speech/endpointer/endpointer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "speech/network/network_descriptor.h"
#include "speech/runtime/model_checksum.h"
#include "speech/runtime/voxlet_log.h"

namespace voxlet {
namespace {

constexpr FieldType kInt = FieldType::kInt;
constexpr FieldType kUint = FieldType::kUint;
constexpr FieldType kFloat = FieldType::kFloat32;

#define VOXLET_MEMBER(type, member) static_cast<uint32_t>(offsetof(type, member))

using Machine = EndpointerMachineConfig;
constexpr StructField kMachineFields[] = {
    ScalarField(1, "endpoint_margin", kInt, 4, 4, VOXLET_MEMBER(Machine, endpoint_margin), false, 20),
    ScalarField(2, "onset_window", kInt, 4, 4, VOXLET_MEMBER(Machine, onset_window), false, 15),
    ScalarField(3, "speech_on_window", kInt, 4, 4, VOXLET_MEMBER(Machine, speech_on_window), false, 40),
    ScalarField(4, "offset_window", kInt, 4, 4, VOXLET_MEMBER(Machine, offset_window), false, 15),
    ScalarField(5, "onset_detect_dur", kInt, 4, 4, VOXLET_MEMBER(Machine, onset_detect_dur), false, 9),
    ScalarField(6, "onset_confirm_dur", kInt, 4, 4, VOXLET_MEMBER(Machine, onset_confirm_dur), false, 8),
    ScalarField(7, "on_maintain_dur", kInt, 4, 4, VOXLET_MEMBER(Machine, on_maintain_dur), false, 10),
    ScalarField(8, "offset_confirm_dur", kInt, 4, 4, VOXLET_MEMBER(Machine, offset_confirm_dur), false,
                12),
};

using Config = EndpointerConfig;
// Entries whose flag is true come first, so the field numbers do not run in order. Match an entry
// by its first argument, not by its position.
constexpr StructField kConfigFields[] = {
    ScalarField(1, "speech_threshold", kFloat, 4, 4, VOXLET_MEMBER(Config, speech_threshold), true),
    NestedField(4, "frontend_config", VOXLET_MEMBER(Config, frontend_config), true,
                &kFrontendConfigSchema),
    NestedField(5, "machine_config", VOXLET_MEMBER(Config, machine_config), true,
                &kEndpointerMachineConfigSchema),
    ScalarField(2, "reserved_2", kInt, 4, 4, VOXLET_MEMBER(Config, reserved_2), false, 2),
    ScalarField(3, "output_index", kInt, 4, 4, VOXLET_MEMBER(Config, output_index), false, 0),
    ScalarField(6, "reserved_6", kInt, 4, 4, VOXLET_MEMBER(Config, reserved_6), false, 0),
};

// The model_id entry names field 254 as its element count, so model_id_size and model_id have to
// be changed together.
constexpr StructField kModelFields[] = {
    NestedField(1, "config", VOXLET_MEMBER(EndpointerModel, config), true, &kEndpointerConfigSchema),
    OptionalStructField(2, "network", VOXLET_MEMBER(EndpointerModel, network),
                        &kNetworkDescriptorConfigSchema),
    ScalarField(254, "model_id_size", kUint, 2, 2, VOXLET_MEMBER(EndpointerModel, model_id_size), false,
                0),
    ArrayField(255, "model_id", 1, VOXLET_MEMBER(EndpointerModel, model_id), false, 254, 16),
};
constexpr uint16_t kModelHeader[] = {kEndpointerModelHash, 0};

#undef VOXLET_MEMBER

// The identifier, when it can hold one, ends with the checksum of the blob before it.
bool ChecksumMatches(const EndpointerModel& model, const uint8_t* blob, size_t size) {
  // A model with no identifier, or one too short to hold a checksum, is accepted without a
  // comparison.
  if (model.model_id == nullptr || model.model_id_size < kModelChecksumSize) return true;
  char checksum[kModelChecksumSize];
  if (ComputeModelChecksum(blob, size, checksum) != 1) return false;
  const uint8_t* tail = model.model_id + model.model_id_size - kModelChecksumSize;
  return std::memcmp(tail, checksum, kModelChecksumSize) == 0;
}

// The newest min(w, n) decisions.
int64_t SumNewest(const EndpointerMachine& m, int64_t w) {
  const Int16RingBuffer& h = m.history;
  const int64_t n = RingCount(h);
  // Windows derived as a config value minus one can be negative, and these count as empty. Early
  // in a stream the sum covers just the decisions present.
  const int64_t count = std::min(std::max<int64_t>(w, 0), n);
  int64_t sum = 0;
  for (int64_t i = 0; i < count; ++i) {
    // Adding twice the capacity keeps the dividend positive when the index steps back past zero:
    // with capacity 39, write 0 and i 0, (0 - 1 - 0 + 78) % 39 = 38. A count of zero never gets to
    // the modulo, which matters for a history without capacity.
    sum += h.data[(int64_t{h.write} - 1 - i + 2 * int64_t{h.capacity}) % h.capacity];
  }
  return sum;
}

void Append(int decision, EndpointerMachine* m) {
  Int16RingBuffer& h = m->history;
  if (h.capacity == 0) return;
  // When the ring is full the oldest decision is given up first, so the write below lands on a
  // free slot.
  if (RingCount(h) == h.capacity) RingAdvanceRead(&h, 1);
  h.data[h.write] = static_cast<int16_t>(decision);
  h.write = (h.write + 1) % h.capacity;
  // In a full ring write equals read, just as in an empty one, and this flag tells the two apart.
  h.empty = 0;
}

// Labels every frame after labelled up to and including y. Labels are final: a y at or before
// labelled changes nothing. A change of label starts a new event at the first newly labelled
// frame, so with labelled 10 and label 0, Mark(14, 1) sets event_start to 11 and labelled to 14.
void Mark(int64_t y, uint8_t value, EndpointerMachine* m) {
  if (m->labelled >= y) return;
  if (m->label != value) {
    m->label = value;
    m->event_start = m->labelled + 1;
  }
  m->labelled = y;
}

void MarkSpeechToEstimate(EndpointerMachine* m) {
  // The estimate may lie in the future, and the cap at the current frame keeps labels from running
  // ahead of the audio.
  Mark(std::min(EndpointerSpeechEndEstimate(*m), m->frame), 1, m);
}

}  // namespace

const StructSchema kEndpointerMachineConfigSchema = {
    "EndpointerMachineConfig", sizeof(EndpointerMachineConfig), false, kMachineFields,
    std::size(kMachineFields)};
const StructSchema kEndpointerConfigSchema = {"EndpointerConfig", sizeof(EndpointerConfig), false,
                                              kConfigFields, std::size(kConfigFields), nullptr, 0,
                                              /*quiet=*/true};
const StructSchema kEndpointerModelSchema = {"EndpointerModel", sizeof(EndpointerModel), false,
                                             kModelFields, std::size(kModelFields), kModelHeader,
                                             std::size(kModelHeader), /*quiet=*/true};

EndpointerDataObject* EndpointerDataAlloc(const uint8_t* blob, size_t length, int32_t sample_rate) {
  if (blob == nullptr && length != 0) return nullptr;
  Arena arena;
  if (!ArenaInitHeap(&arena)) return nullptr;
  auto* object = static_cast<EndpointerDataObject*>(ArenaAlloc(&arena, 16, sizeof(EndpointerDataObject), 1));
  // At least one byte is requested, so an empty blob still gets a non-null copy and null can stand
  // for failure alone.
  uint8_t* copy = object != nullptr ? static_cast<uint8_t*>(ArenaAlloc(&arena, 16, std::max<size_t>(length, 1), 0))
                                    : nullptr;
  if (copy == nullptr) {
    ArenaRelease(&arena);
    return nullptr;
  }
  if (length != 0) std::memcpy(copy, blob, length);
  // The arena record moves into the object it owns. Later allocations must go through a, since the
  // local copy no longer follows them.
  object->arena = arena;
  object->blob = copy;
  object->blob_size = length;
  Arena* a = &object->arena;
  ReadBuffer input{copy, length, 0};
  int ok = 0;
  EndpointerModel* model = ReadStructAs(kEndpointerModelSchema, &input, static_cast<EndpointerModel*>(nullptr),
                                        &ok, a);
  EndpointerData& d = object->data;
  bool built = model != nullptr && model->network != nullptr;
  if (built) {
    d.config = model->config;
    d.machine_config = model->config.machine_config;
    // The front end is given the config copy inside the object, which lives as long as the front
    // end does.
    d.frontend = FrontendDataAlloc(&d.config.frontend_config, sample_rate, -1, -1, nullptr, a);
    built = d.frontend != nullptr;
  }
  if (built) {
    d.network = BuildNetworkDescriptor(0, *model->network, a);
    // The order matters: the output count can be read only once the network exists.
    // EndpointerProcess indexes the outputs with output_index without checking it, so the range is
    // enforced here.
    built = d.network != nullptr && d.config.output_index >= 0 &&
            d.config.output_index < NetworkNumOutputs(*d.network) && ChecksumMatches(*model, copy, length);
  }
  if (!built) {
    // Failure can come before the front end or the network is assigned, so the free function must
    // cope with a partly filled object.
    EndpointerDataFree(object);
    return nullptr;
  }
  object->model_id = model->model_id;
  // The length is forced to 0 when there is no identifier, whatever size the blob states.
  object->model_id_length = model->model_id != nullptr ? model->model_id_size : 0;
  return object;
}

void EndpointerDataFree(EndpointerDataObject* object) {
  if (object == nullptr) return;
  // The network is released first because its pointer lives in the arena. The arena record lives
  // there too, so it is copied to the stack before the release frees the memory around it.
  FreeNetworkDescriptor(object->data.network);
  Arena owner = object->arena;
  ArenaRelease(&owner);
}

bool EndpointerMachineInit(const EndpointerMachineConfig& config, EndpointerMachine* m, Arena* arena) {
  // The history must hold the longest window that is summed. Windows of 40, 15 and 15 with a
  // maintain duration of 10 give max(39, 9, 15, 15, 0) = 39. The 64-bit arithmetic keeps the
  // subtractions from overflowing.
  const int64_t capacity =
      std::max({int64_t{config.speech_on_window} - 1, int64_t{config.on_maintain_dur} - 1,
                int64_t{config.onset_window}, int64_t{config.offset_window}, int64_t{0}});
  if (capacity > INT32_MAX / 2) return false;
  *m = EndpointerMachine{};
  // A capacity of zero is allowed and leaves the history without a buffer. Append and the reset
  // both test for that case.
  if (capacity > 0 && !Int16RingBufferAlloc(static_cast<uint32_t>(capacity), false, &m->history, arena)) {
    return false;
  }
  // This is how many speech decisions the offset window may still hold when speech ends, for
  // example 15 - 12 = 3. It is set here and not in the reset, so the reset must be given the same
  // config as this call.
  m->offset_threshold = std::max<int64_t>(int64_t{config.offset_window} - config.offset_confirm_dur, 0);
  EndpointerMachineReset(config, m);
  return true;
}

void EndpointerMachineReset(const EndpointerMachineConfig& config, EndpointerMachine* m) {
  m->state = 0;
  m->margin = config.endpoint_margin;
  m->onset_window = config.onset_window;
  // The window and the maintain count below are stored one less than configured, so 40 and 10
  // become 39 and 9, and speech is left when the sum is at most 9.
  m->speech_window = config.speech_on_window - 1;
  m->offset_window = config.offset_window;
  m->onset_detect = config.onset_detect_dur;
  m->onset_confirm = config.onset_confirm_dur;
  m->maintain = config.on_maintain_dur - 1;
  m->offset_confirm = config.offset_confirm_dur;
  if (m->history.capacity != 0) Int16RingBufferReset(&m->history);
  m->frame = 0;
  // -1 means that no frame is labelled yet, so the first label can begin at frame 0.
  m->labelled = -1;
  m->onset_start = 0;
  m->pending = 0;
  m->event_start = 0;
  m->label = 0;
}

// Predicts the last frame that would be labelled speech if only non-speech decisions followed. It
// finds how many more frames each window needs to drain, takes the later one as the closing frame,
// and applies the same margin and confirm arithmetic as state 3 of the step.
int64_t EndpointerSpeechEndEstimate(const EndpointerMachine& m) {
  const Int16RingBuffer& h = m.history;
  const int64_t n = RingCount(h);
  const auto newest = [&](int64_t i) {
    return h.data[(int64_t{h.write} - 1 - i + 2 * int64_t{h.capacity}) % h.capacity];
  };
  int64_t k1 = -1;
  int64_t sum = 0;
  for (int64_t i = 0; i < std::min<int64_t>(m.offset_window, n); ++i) {
    sum += newest(i);
    if (sum > m.offset_threshold) {
      // Speech leaves the window once this decision slides out. With window 15, threshold 3 and
      // four speech decisions newest, the sum passes 3 at i = 3, so 15 - 3 = 12 quiet frames bring
      // it back to 3.
      k1 = m.offset_window - i;
      break;
    }
  }
  int64_t k2 = 0;
  sum = 0;
  for (int64_t i = 0; i < std::min<int64_t>(m.speech_window, n); ++i) {
    sum += newest(i);
    if (sum > m.maintain) {
      // The extra frame is there because state 2 moves to state 3 first and can close one step
      // later at the earliest. With window 39, maintain 9 and ten speech decisions newest, this
      // gives 39 - 9 + 1 = 31.
      k2 = m.speech_window - i + 1;
      break;
    }
  }
  const int64_t k = std::max(k1, k2);
  const int64_t b = k > 0 ? m.frame + k : m.frame;
  // For frame 100 and k = 31, b is 131, c is 131 - 12 - 1 = 118, and a margin of 20 makes the
  // estimate 138.
  const int64_t c = b - m.offset_confirm - 1;
  return c > 0 ? m.margin + c : m.margin;
}

void EndpointerMachineStep(int decision, EndpointerMachine* m) {
  // The decision of frame 0 is not stored, so the first step works on an empty history.
  if (m->frame >= 1) Append(decision, m);
  // Pays out the speech margin that reached past the current frame when speech ended. If labelled
  // is 99 and pending 8 at frame 101, frames 100 and 101 become speech and pending falls to 6, so
  // labelled + pending stays at 107.
  if (m->pending >= 1 && m->labelled < m->frame) {
    const int64_t old_labelled = m->labelled;
    const int64_t y = std::min(m->frame, m->labelled + 1 + m->pending);
    Mark(y, 1, m);
    m->pending = old_labelled + m->pending - y;
  }
  switch (m->state) {
    case 0: {
      const int64_t s = SumNewest(*m, m->onset_window);
      int64_t x;
      if (s > m->onset_detect) {
        m->state = 1;
        // The onset is dated back to about where the counted speech began. At frame 100 with a
        // detect count of 9 it is 91, and a margin of 20 puts the boundary at 71, so non-speech is
        // final through frame 70.
        m->onset_start = std::max<int64_t>(m->frame - m->onset_detect, 0);
        x = m->onset_start - m->margin;
      } else {
        // Without an onset, labels stay behind by the margin plus the speech decisions in the
        // window, since a later onset could claim those frames. At frame 100 with s = 4 and margin
        // 20, x is 77.
        x = std::max<int64_t>(m->frame + 1 - s - m->margin, 0);
      }
      Mark(x - 1, 0, m);
      break;
    }
    case 1: {
      const int64_t s = SumNewest(*m, m->onset_window);
      // Confirmation is tested first, so it wins when both conditions hold. With detect 9 and
      // confirm 8, state 1 was entered with a sum of at least 10, and one step can lower it by at
      // most 1, so the next step confirms.
      if (s >= m->onset_confirm) {
        m->state = 2;
        const int64_t x = m->onset_start - m->margin;
        // Non-speech must be closed before speech is marked, because the speech event starts right
        // after labelled. An x of 0 or less passes -1, which marks nothing.
        Mark(x > 0 ? x - 1 : -1, 0, m);
        MarkSpeechToEstimate(m);
      } else if (s <= m->onset_detect) {
        m->state = 0;
      }
      break;
    }
    case 2: {
      const int64_t s = SumNewest(*m, m->speech_window);
      if (s <= m->maintain) m->state = 3;
      // This runs even on the step that leaves for state 3, but waits while a margin from an
      // earlier stretch is still being paid out.
      if (m->pending == 0 && m->labelled <= m->frame) MarkSpeechToEstimate(m);
      break;
    }
    case 3: {
      const int64_t s = SumNewest(*m, m->offset_window);
      // Sums between the two limits keep state 3 and mark nothing, so labels wait until speech
      // either ends or resumes.
      if (s <= m->offset_threshold) {
        m->state = 0;
        // At frame 100 with margin 20 and confirm 12, y is 20 + 88 = 108. That is 8 frames ahead,
        // so 8 goes to pending and speech is marked through frame 99 for now.
        int64_t y = m->margin + std::max<int64_t>(m->frame - m->offset_confirm, 0);
        if (m->frame < y) {
          m->pending = y - m->frame;
          y = m->frame;
        }
        Mark(y - 1, 1, m);
      } else if (s >= m->maintain) {
        m->state = 2;
        MarkSpeechToEstimate(m);
      }
      break;
    }
    default:
      VoxletLogError("Unknown EP state\n");
      std::abort();
  }
  // The counter moves last, so the code above sees the index of the frame being decided.
  m->frame += 1;
}

EndpointerState* EndpointerStateAlloc(const EndpointerDataObject* object) {
  if (object == nullptr) return nullptr;
  const EndpointerData& d = object->data;
  Arena arena;
  if (!ArenaInitHeap(&arena)) return nullptr;
  auto* s = static_cast<EndpointerState*>(ArenaAlloc(&arena, 16, sizeof(EndpointerState), 1));
  if (s == nullptr) {
    ArenaRelease(&arena);
    return nullptr;
  }
  s->arena = arena;
  Arena* a = &s->arena;
  s->data = &d;
  s->network_input_size = NetworkInputScratchSize(*d.network);
  s->network_output_size = NetworkNumOutputs(*d.network);
  const StackingRequest request = DefaultStackingRequest(d.frontend);
  // The stacked window must fit the network input it is copied into.
  const int64_t window = (int64_t{request.left_context} + request.right_context + 1) * d.frontend->filterbank.channels;
  // Each later step runs only if ok still holds, so the first failure skips the rest and one
  // cleanup path serves them all.
  bool ok = window <= s->network_input_size && s->network_input_size > 0;
  ok = ok && (s->frontend_state = FrontendStateAlloc(1, d.frontend, nullptr, a)) != nullptr;
  ok = ok && ArenaAllocArrayOf(0, static_cast<size_t>(s->network_input_size), 4, 16, &s->features, a) == 1;
  ok = ok && (s->network_state = BuildNetworkState(StackingRequest{}, *d.network, a)) != nullptr;
  ok = ok && ArenaAllocArrayOf(0, static_cast<size_t>(s->network_output_size), 1, 16, &s->outputs16, a) == 1 &&
       ArenaAllocArrayOf(0, static_cast<size_t>(s->network_output_size), 1, 16, &s->outputs32, a) == 1;
  ok = ok && EndpointerMachineInit(d.machine_config, &s->machine, a);
  if (!ok) {
    EndpointerStateFree(s);
    return nullptr;
  }
  EndpointerReset(s);
  return s;
}

void EndpointerStateFree(EndpointerState* state) {
  if (state == nullptr) return;
  FreeNetworkState(state->network_state);
  Arena owner = state->arena;
  ArenaRelease(&owner);
}

void EndpointerReset(EndpointerState* s) {
  FrontendStateReset(s->frontend_state);
  // The count is rounded up to a multiple of 4 so that the padding is cleared too: 161 values
  // clear 164.
  std::fill_n(s->features, (static_cast<size_t>(s->network_input_size) + 3) / 4 * 4, 0);
  NetworkStateReset(s->network_state);
  std::fill_n(s->outputs16, s->network_output_size, 0);
  std::fill_n(s->outputs32, s->network_output_size, 0);
  EndpointerMachineReset(s->data->machine_config, &s->machine);
}

int EndpointerProcess(EndpointerState* s, const int16_t* samples, size_t sample_count, size_t* consumed,
                      EndpointerResult* result) {
  const EndpointerData& d = *s->data;
  // The call goes on even when no samples are left, because audio buffered earlier may still yield
  // a frame. After a return of 1 the caller should call again with the same *consumed.
  if (*consumed < sample_count) {
    *consumed += FrontendPushSamples(samples + *consumed, sample_count - *consumed, d.frontend, s->frontend_state);
  }
  if (FrontendFillFeatures(d.frontend, s->frontend_state) == 0) return 0;
  const StackingRequest request = DefaultStackingRequest(d.frontend);
  PreparedStack prepared;
  StackerPrepare(&request, d.frontend, s->frontend_state, 0, &prepared);
  StackerCopy(&prepared, 0, s->features);
  // The state advances only after the window has been copied out of it.
  StackerAdvance(d.frontend, s->frontend_state);
  const int16_t* out = NetworkStep(s->features, *d.network, s->network_state);
  // A step without output keeps the previous scores, or the zeros from the reset, and the machine
  // is still stepped with the decision they give.
  if (out != nullptr) {
    std::copy_n(out, s->network_output_size, s->outputs16);
    std::copy_n(s->network_state->outputs, s->network_output_size, s->outputs32);
  }
  // The comparison is made in float32, as the model's threshold was tuned.
  const float limit = d.config.speech_threshold * 32768.0f;
  // A score equal to the limit counts as speech: a threshold of 0.5 gives 16384, and an output of
  // exactly 16384 yields 1.
  const int decision = limit <= static_cast<float>(s->outputs16[d.config.output_index]) ? 1 : 0;
  EndpointerMachineStep(decision, &s->machine);
  // The label belongs to the last labelled frame, which can lie behind the newest audio. An
  // event_start of 71 at a 10 ms step is reported as 710.
  result->label = s->machine.label;
  result->event_start_ms = s->machine.event_start * d.frontend->frame_step_ms;
  return 1;
}

int32_t EndpointerIdealBufferSamples(const EndpointerDataObject* object) {
  return SaturatedStepSamples(*object->data.frontend);
}

// The bytes belong to the object and are valid until it is freed.
const uint8_t* EndpointerModelId(const EndpointerDataObject* object) { return object->model_id; }

}  // namespace voxlet
