// The model reader: reads one NeuralNetworkConfig from a stream or a file and, with its
// update option on (the default), brings an older configuration up to the current version.
// Results: 2 the configuration is ready, 1 it could not be read, 0 it was read but could not
// be brought up to date. The reader never owns or deletes the configuration. One thread.
#ifndef SPEECH_ENGINES_NET_NETWORK_CONFIG_LOADER_H_
#define SPEECH_ENGINES_NET_NETWORK_CONFIG_LOADER_H_

#include <string>

#include "speech/data/input_stream.h"
#include "speech/engines/net/network_config.h"

namespace qel {

class NetworkConfigLoader {
 public:
  explicit NetworkConfigLoader(NeuralNetworkConfig* model) : model_(model) {}
  NetworkConfigLoader(const NetworkConfigLoader&) = delete;
  NetworkConfigLoader& operator=(const NetworkConfigLoader&) = delete;
  virtual ~NetworkConfigLoader() = default;

  virtual void SetUpdateToLatest(bool update) { update_to_latest_ = update; }
  // Reads the model from the file at `path` through a 1024-byte read buffer; a file that
  // cannot be opened reads as a failed stream (1).
  virtual int ReadFromFile(const std::string& path);
  // `model_stream` must not be null (fatal).
  virtual int Load(speech_data::InputStream* model_stream);

 private:
  bool update_to_latest_ = true;
  NeuralNetworkConfig* model_;
};

// Brings a configuration that was read up to NeuralNetworkConfig::kCurrentVersion in place;
// false when it cannot (a version above the current one, for example).
bool UpdateNetworkConfig(NeuralNetworkConfig* config);

}  // namespace qel

namespace speech_data {

// A new reader over `model` (must not be null: fatal) with its update option on. The caller
// owns the reader.
qel::NetworkConfigLoader* NewModelReader(qel::NeuralNetworkConfig* model);

}  // namespace speech_data

#endif  // SPEECH_ENGINES_NET_NETWORK_CONFIG_LOADER_H_
