// Test stand-in for the inference object of the engine's other share, defining
// qel::NeuralNetworkInference::Create. Its network computes main output i as
// (i + 1) x the sum of the inputs and, when the configuration has a layer named
// "aux_output_layer", two auxiliary outputs, aux j = -(j + 1) x input 0. Create fails for a
// configuration without layers and throws std::bad_alloc for one of 65535 outputs. Counts the objects alive and their calls.
#ifndef SPEECH_TESTING_FAKE_INFERENCE_H_
#define SPEECH_TESTING_FAKE_INFERENCE_H_

namespace voxlet_testing {

struct FakeInferenceCounts {
  int alive = 0;
  int created = 0;
  int computes = 0;
  int resets = 0;
  int last_max_batch_size = 0;
  int last_num_threads = 0;
  int last_num_frames = 0;
};

FakeInferenceCounts& FakeInference();

}  // namespace voxlet_testing

#endif  // SPEECH_TESTING_FAKE_INFERENCE_H_
