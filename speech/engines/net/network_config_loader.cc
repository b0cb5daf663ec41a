/*
 * Reads a network configuration from a stream or file and, when asked, upgrades it in place before
 * reporting a result code. ReadFromFile wraps the path in a stream and hands it to Load, which
 * reads first and upgrades second, both on the same model object.
 */
#include "speech/engines/net/network_config_loader.h"

#include "base/logging.h"
#include "speech/data/local_input_stream.h"

namespace qel {
namespace {

constexpr char kSite[] = "engines/net/network_config_loader";
constexpr size_t kFileBufferBytes = 1024;

}  // namespace

int NetworkConfigLoader::ReadFromFile(const std::string& path) {
  speech_data::LocalInputStream stream(path.c_str(), kFileBufferBytes);
  return Load(&stream);
}

int NetworkConfigLoader::Load(speech_data::InputStream* model_stream) {
  if (model_stream == nullptr) {
    base_logging::LogMessageFatal(kSite, __LINE__).stream()
        << "Check failed: model_stream != nullptr ";
  }
  if (!model_->Read(model_stream)) {
    base_logging::LogMessage(kSite, __LINE__, base_logging::ERROR).stream()
        << "Unable to read model from stream.";
    return 1;
  }
  // With updating off, an older version is still reported as ready; NeuralNetworkData::Initialize
  // then refuses it unless it is current.
  if (!update_to_latest_) return 2;
  return UpdateNetworkConfig(model_) ? 2 : 0;
}

}  // namespace qel

namespace speech_data {

qel::NetworkConfigLoader* NewModelReader(qel::NeuralNetworkConfig* model) {
  if (model == nullptr) {
    base_logging::LogMessageFatal("engines/net/network_config_loader", __LINE__).stream()
        << "Check failed: model != nullptr ";
  }
  return new qel::NetworkConfigLoader(model);
}

}  // namespace speech_data
