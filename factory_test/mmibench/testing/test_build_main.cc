// mmibench as the process tests run it: the real start-up and root menu, beside fakes of the
// services that the phone's own processes would provide, each set up from the environment:
//
//   FT_FAKE_INIT     "<service>=<delay ms>[,...]": a fake init in this process; each service
//                    becomes "running" that long after its ctl.start (on the scaled time).
//   FT_FAKE_SENSORS  a file of lines "sensor <handle> <type> <name>",
//                    "queue <handle> <type> <x> [<y> <z>]" and "steady <handle> <type> <x>
//                    [<y> <z>]" (types by their number): a sensors service with those
//                    sensors, their queued readings and the reading each keeps reporting.
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "android_platform/fake_init.h"
#include "android_platform/sensors_testing.h"
#include "factory_test/mmibench/main_loop.h"

namespace {

std::unique_ptr<android_platform_testing::FakeInit> StartFakeInit(const char* services) {
  auto init = std::make_unique<android_platform_testing::FakeInit>();
  std::istringstream list(services);
  for (std::string entry; std::getline(list, entry, ',');) {
    const size_t equals = entry.find('=');
    if (equals == std::string::npos) continue;
    init->SetDelay(entry.substr(0, equals),
                   std::chrono::milliseconds(std::atoi(entry.c_str() + equals + 1)));
  }
  return init;
}

void InstallFakeSensors(const char* file) {
  namespace ap = android_platform;
  std::vector<ap::SensorInfo> sensors;
  std::vector<ap::Event> queued;
  std::vector<ap::Event> steady;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string kind;
    int32_t handle = 0;
    int type = 0;
    if (!(words >> kind >> handle >> type)) continue;
    if (kind == "sensor") {
      ap::SensorInfo info;
      info.sensorHandle = handle;
      info.type = static_cast<ap::SensorType>(type);
      info.power = 1;
      std::getline(words >> std::ws, info.name);
      sensors.push_back(info);
      continue;
    }
    float v[3] = {0, 0, 0};
    words >> v[0] >> v[1] >> v[2];
    ap::Event event = ap::SensorReading(handle, static_cast<ap::SensorType>(type), v[0], v[1], v[2]);
    if (kind == "queue") queued.push_back(event);
    if (kind == "steady") steady.push_back(event);
  }
  ap::InstallSensorService(sensors);
  ap::QueueSensorEvents(queued);
  for (const ap::Event& event : steady) ap::SetSteadySensorEvent(event);
}

}  // namespace

int main() {
  std::unique_ptr<android_platform_testing::FakeInit> init;
  if (const char* services = std::getenv("FT_FAKE_INIT")) init = StartFakeInit(services);
  if (const char* sensors = std::getenv("FT_FAKE_SENSORS")) InstallFakeSensors(sensors);
  return mmibench_main();
}
