#include "app_helpers/zorp/service_table.h"

#include <array>

#include "app_helpers/zorp/deployment.h"

namespace zorp {
namespace {

constexpr int kFirstUrlCode = 101;
constexpr int kLastUrlCode = 127;
constexpr int kFirstKeyCode = 200;
constexpr int kLastKeyCode = 204;

// Api paths after the base URL, in code order from 101. Codes 105 and 126 name the same path
// and are kept as two entries.
constexpr const char* kApiPaths[kLastUrlCode - kFirstUrlCode + 1] = {
    "api/apps/version",          "api/register/txq",    "api/register/profile",
    "api/register/full",         "api/register/update", "api/feedbacks/categories",
    "api/feedbacks/lists",       "api/feedbacks/detail", "api/feedbacks/add",
    "api/feedbacks/reply",       "api/apps/lists",      "api/apps/detail",
    "api/timelines/lists",       "api/coupons/lists",   "api/coupons/info",
    "api/coupons/code",          "api/catalogs/lists",  "api/catalogs/detail",
    "api/notifications/received", "api/users/info",     "api/faqs/lists",
    "api/faqs/comments",         "api/faqs/reply",      "api/apps/menus",
    "api/news/api",              "api/register/update", "api/apps/home",
};

struct ServiceTable {
  std::string base_server_url;
  std::array<std::string, kLastUrlCode - kFirstUrlCode + 1> request_url_table;
  std::array<std::string, kLastKeyCode - kFirstKeyCode + 1> key_values;
  std::string placement_a;
  std::string placement_b;
};

ServiceTable libcore_init_strings() {
  ServiceTable table;
  table.base_server_url = std::string("https://") + zorp_deployment::kServiceHost + "/zorp/";
  for (size_t i = 0; i < table.request_url_table.size(); ++i) {
    table.request_url_table[i] = table.base_server_url + kApiPaths[i];
  }
  table.key_values = {"TXQ_DEMO", zorp_deployment::kChannelId, zorp_deployment::kApiKey,
                      zorp_deployment::kContactNumber, zorp_deployment::kRsaPublicKey};
  table.placement_a = zorp_deployment::kPlacementIdA;
  table.placement_b = zorp_deployment::kPlacementIdB;
  return table;
}

// Built before any other static initialiser of the library and destroyed at unload.
__attribute__((init_priority(101))) const ServiceTable kTable = libcore_init_strings();

}  // namespace

const std::string* RequestUrl(int code) {
  if (code < kFirstUrlCode || code > kLastUrlCode) return nullptr;
  return &kTable.request_url_table[code - kFirstUrlCode];
}

const std::string* KeyValue(int code) {
  if (code < kFirstKeyCode || code > kLastKeyCode) return nullptr;
  return &kTable.key_values[code - kFirstKeyCode];
}

const std::string& FacebookPlacement(int flag) {
  return flag != 0 ? kTable.placement_a : kTable.placement_b;
}

const std::string& BaseServerUrl() { return kTable.base_server_url; }

const uint8_t* PayloadKey() { return zorp_deployment::libcore_aes_key; }
const uint8_t* PayloadIv() { return zorp_deployment::libcore_aes_iv; }

}  // namespace zorp
