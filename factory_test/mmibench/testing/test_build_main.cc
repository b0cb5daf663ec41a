// mmibench as the process tests run it: the real start-up and root menu, beside fakes of the
// services that the phone's own processes would provide, each set up from the environment:
//
//   FT_FAKE_INIT     "<service>=<delay ms>[,...]": a fake init in this process; each service
//                    becomes "running" that long after its ctl.start (on the scaled time).
//   FT_FAKE_SENSORS  a file of lines "sensor <handle> <type> <name>",
//                    "queue <handle> <type> <x> [<y> <z>]" and "steady <handle> <type> <x>
//                    [<y> <z>]" (types by their number): a sensors service with those
//                    sensors, their queued readings and the reading each keeps reporting.
//   FT_FAKE_SENSORS_QUEUE  a FIFO from which "queue ..." lines, written while the program
//                    runs, queue further readings (a test writes them when an item waits).
//   FT_FAKE_ATTRIBUTES  a file of lines "<phone path> <value> ...": each attribute serves
//                    its values in turn (each read as "<value>\n"), as a sensor hub answers.
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "android_platform/fake_init.h"
#include "android_platform/sensors_testing.h"
#include "android_platform/sysfs.h"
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

namespace ap = android_platform;

// The lines of a sensors file, by kind.
struct SensorLines {
  std::vector<ap::SensorInfo> sensors;
  std::vector<ap::Event> queued;
  std::vector<ap::Event> steady;
};

void ReadSensorLine(const std::string& line, SensorLines* lines) {
  std::istringstream words(line);
  std::string kind;
  int32_t handle = 0;
  int type = 0;
  if (!(words >> kind >> handle >> type)) return;
  if (kind == "sensor") {
    ap::SensorInfo info;
    info.sensorHandle = handle;
    info.type = static_cast<ap::SensorType>(type);
    info.power = 1;
    std::getline(words >> std::ws, info.name);
    lines->sensors.push_back(info);
    return;
  }
  float v[3] = {0, 0, 0};
  words >> v[0] >> v[1] >> v[2];
  ap::Event event = ap::SensorReading(handle, static_cast<ap::SensorType>(type), v[0], v[1], v[2]);
  if (kind == "queue") lines->queued.push_back(event);
  if (kind == "steady") lines->steady.push_back(event);
}

void InstallFakeSensors(const char* file) {
  SensorLines lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) ReadSensorLine(line, &lines);
  ap::InstallSensorService(lines.sensors);
  ap::QueueSensorEvents(lines.queued);
  for (const ap::Event& event : lines.steady) ap::SetSteadySensorEvent(event);
}

// Queues the readings of every line written to the FIFO `fifo`, for the program's lifetime.
// Opened read-write, so a writer that closes never ends the reading.
void QueueReadingsFrom(const char* fifo) {
  std::thread([path = std::string(fifo)] {
    std::ifstream in(path, std::ios::in | std::ios::out);
    for (std::string line; std::getline(in, line);) {
      SensorLines lines;
      ReadSensorLine(line, &lines);
      ap::QueueSensorEvents(lines.queued);
    }
  }).detach();
}

void ScriptAttributes(const char* file) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string path;
    if (!(words >> path)) continue;
    std::vector<std::string> values;
    for (std::string value; words >> value;) values.push_back(value + "\n");
    android_platform_testing::ScriptAttribute(path, values);
  }
}

}  // namespace

int main() {
  std::unique_ptr<android_platform_testing::FakeInit> init;
  if (const char* services = std::getenv("FT_FAKE_INIT")) init = StartFakeInit(services);
  if (const char* sensors = std::getenv("FT_FAKE_SENSORS")) InstallFakeSensors(sensors);
  if (const char* queue = std::getenv("FT_FAKE_SENSORS_QUEUE")) QueueReadingsFrom(queue);
  if (const char* attributes = std::getenv("FT_FAKE_ATTRIBUTES")) ScriptAttributes(attributes);
  return mmibench_main();
}
