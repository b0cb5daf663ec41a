// BatchMutate of 64 updates through the REST store up to the finished multipart body
// (a transport that reads the body and answers nothing; the time is taken from the call
// to the body's last byte, so the failed answers' handling afterwards is not counted),
// against JsonCpp writing the same 64 bodies plus plain assembly of the same multipart
// text.
// Goal: within 1.5x of the baseline.
#include <json/value.h>
#include <json/writer.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "filesync/base/client/base/logger.h"
#include "filesync/base/client/base/testing/manual_executor.h"
#include "filesync/cloud/torvy_api/torvy_v2_cloud_store.h"

namespace vasko {
namespace cloud {
namespace {

// Both benchmarks get their updates from Updates(), so this count changes them together.
constexpr int kMutations = 64;
using SteadyClock = std::chrono::steady_clock;

// The store logs every part's answer; the lines are formatted and then dropped here.
class DiscardingSink : public LogSink {
 public:
  void Write(int32_t, std::unique_ptr<char[]>) override {}
};

// Reads the whole request body, then ends the exchange without an answer.
class DrainingRequest : public HttpRequest {
 public:
  // The two pointers lead to the benchmark's own variables and are not owned; they must stay valid
  // for as long as requests run.
  DrainingRequest(const std::string& method, HttpTransport* transport, int64_t* body_bytes,
                  SteadyClock::time_point* finished)
      : HttpRequest(method, transport), body_bytes_(body_bytes), finished_(finished) {}
  void DoExecute(HttpResponse* response) override {
    std::string body;
    // A request without content has no reader and is recorded as 0 bytes. The clock is read right
    // after the last byte, before the failure below sets off any handling of answers.
    if (DataReader* reader = content_reader()) reader->ReadRestToString(&body);
    *finished_ = SteadyClock::now();
    *body_bytes_ = static_cast<int64_t>(body.size());
    response->state()->set_transport_status(util::UnavailableError("not sent"));
  }

 private:
  int64_t* const body_bytes_;
  SteadyClock::time_point* const finished_;
};

class DrainingTransport : public HttpTransport {
 public:
  DrainingTransport(const HttpTransportOptions& options, int64_t* body_bytes,
                    SteadyClock::time_point* finished)
      : HttpTransport(options), body_bytes_(body_bytes), finished_(finished) {}
  // Every request writes to the same two variables, so if one batch went out as several requests,
  // the last one's time and size would remain.
  std::unique_ptr<HttpRequest> NewHttpRequest(const std::string& method) override {
    return std::make_unique<DrainingRequest>(method, this, body_bytes_, finished_);
  }

 private:
  int64_t* const body_bytes_;
  SteadyClock::time_point* const finished_;
};

// Builds the updates for both benchmarks: ids file-0 to file-63, starred on even numbers, each
// adding the parent folder-a.
std::vector<BatchContext> Updates() {
  std::vector<BatchContext> contexts;
  for (int i = 0; i < kMutations; ++i) {
    BatchContext context;
    context.metadata_request = std::make_unique<MutateItemRequest>();
    context.metadata_request->set_type(MutateItemRequest::UPDATE);
    context.metadata_request->set_id("file-" + std::to_string(i));
    context.metadata_request->set_title("Renamed file number " + std::to_string(i));
    context.metadata_request->set_starred(i % 2 == 0);
    context.metadata_request->add_add_parents("folder-a");
    // The context owns its request through a unique_ptr, so it has to be moved in.
    contexts.push_back(std::move(context));
  }
  return contexts;
}

void BM_BatchMutate_ToFinishedBody(benchmark::State& state) {
  Logger::SetSink(std::make_shared<DiscardingSink>());
  // Declared before the store, which ends up owning the transport that points here, so both
  // variables outlive it.
  int64_t body_bytes = 0;
  SteadyClock::time_point finished;
  auto executor = std::make_shared<ManualExecutor>();
  auto config = std::make_unique<TransportLayerConfig>();
  // Has to come before Create, which takes `config` away.
  auto transport = std::make_unique<DrainingTransport>(config->default_transport_options(),
                                                       &body_bytes, &finished);
  auto credential = std::make_unique<OAuth2Credential>();
  credential->set_access_token("tok");
  torvy_api::TorvyOptions options;
  options.set_backend_instance(torvy_api::TorvyOptions::STAGING);
  ServiceEndpoints endpoints = ServiceEndpoints::Placeholders();
  // Goes with the STAGING choice above: the two have to name the same backend.
  endpoints.staging_api_host = "https://api.example";
  auto store = TorvyV2CloudStore::Create(options, std::move(config), std::move(transport),
                                         std::move(credential), nullptr, nullptr, endpoints);
  // The store reads time from the executor's clock, so the AdvanceMillis call in the loop moves
  // both together.
  store->SetClock(executor->clock());
  options::InitializeOptions init;
  // Equal lower and upper limits pin the rate, set high enough that waiting for write tokens
  // should not shape the result.
  init.mutable_write_token_bucket()->set_min_qps(1000000);
  init.mutable_write_token_bucket()->set_max_qps(1000000);
  store->Initialize(init, {}, false, nullptr, executor, nullptr, [](Status) {});
  const std::vector<BatchContext> contexts = Updates();
  // These point into `contexts`, which must not grow or go away while they are in use.
  std::vector<const BatchContext*> pointers;
  for (const BatchContext& context : contexts) pointers.push_back(&context);
  for (auto _ : state) {
    bool done = false;
    const SteadyClock::time_point start = SteadyClock::now();
    store->BatchMutate(pointers, nullptr,
                       [&done](const std::vector<torvy::ds::MutateItemResponse>&) { done = true; });
    // Moves the manual clock on by a second without really waiting, so that the store's queued
    // work can run. The callback holds `done` by reference, so the batch has to finish within this
    // pass.
    executor->AdvanceMillis(1000);
    if (!done) state.SkipWithError("the batch did not finish");
    // Manual time is given in seconds: a body finished 200 us after the call is reported as
    // 0.0002. Work done after `finished` is left out.
    state.SetIterationTime(std::chrono::duration<double>(finished - start).count());
  }
  state.counters["body_bytes"] = static_cast<double>(body_bytes);
  store->Shutdown();
}
BENCHMARK(BM_BatchMutate_ToFinishedBody)->Unit(benchmark::kMicrosecond)->UseManualTime();

// Writes the same updates by hand as one multipart text. Building the updates stays outside the
// loop, so only the JSON and the string assembly are timed.
void BM_JsonAndMultipart_Baseline(benchmark::State& state) {
  const std::vector<BatchContext> contexts = Updates();
  Json::StreamWriterBuilder builder;
  // An empty indentation makes the writer put each object on one line.
  builder["indentation"] = "";
  const std::string boundary = "batch_boundary_0123456789abcdef0123456789abcdef";
  for (auto _ : state) {
    std::string body;
    for (const BatchContext& context : contexts) {
      const MutateItemRequest& request = *context.metadata_request;
      Json::Value file(Json::objectValue);
      file["title"] = request.title();
      Json::Value labels(Json::objectValue);
      labels["starred"] = request.starred();
      file["labels"] = labels;
      // The newline belongs to the part's body and is counted in its Content-Length: the first
      // update's JSON has 59 characters, so its header says 60.
      const std::string json = Json::writeString(builder, file) + "\n";
      body += "--" + boundary +
              "\r\nContent-Type: application/http\r\nContent-Transfer-Encoding: binary\r\n\r\n";
      // The parent is spelled out here, so it has to change along with the one in Updates().
      body += "PUT https://api.example/torvy/v2internal/files/" + request.id() +
              "?addParents=folder-a&modifiedDateBehavior=TORVY_UI_OFFLINE&supportsTeamTorvys="
              "true&updateViewedDate=false HTTP/1.1\r\n";
      body += "Authorization: Bearer tok\r\nContent-Type: application/json\r\nContent-Length: " +
              std::to_string(json.size()) + "\r\n\r\n" + json + "\r\n";
    }
    // The trailing dashes after the boundary mark the end of the multipart body.
    body += "--" + boundary + "--\r\n";
    benchmark::DoNotOptimize(body.data());
  }
}
BENCHMARK(BM_JsonAndMultipart_Baseline)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace cloud
}  // namespace vasko

BENCHMARK_MAIN();
