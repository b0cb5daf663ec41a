// filesync_cloud_stand_in_launcher: starts the storage stand-in for tests written outside
// C++ (the Java tests of the JNI binding) with the same code as the C++ fixture
// (StorageStandIn): ephemeral 127.0.0.1 ports and a certificate made for this run, in a
// temporary directory of its own.
//
// Protocol, one JSON text a line:
//   - first, on standard output:
//       {"tls_port": 40123, "plain_port": 40124, "certificate": "/tmp/stand_in_launcher.X/stand_in_cert.pem"}
//     (the certificate is PEM, for 127.0.0.1; trust only it for the TLS port);
//   - then each line read from standard input is one stand-in command (see
//     storage_stand_in.py: "script", "serve_files", "edit_file", "files", "offline",
//     "hold", "release", ...) and gets exactly one answer line on standard output, in
//     order; a line that is not a JSON object with a "cmd" gets {"error": "..."};
//   - when standard input closes (or after {"cmd": "quit"}, answered first) the stand-in
//     stops, the temporary directory is removed and the launcher exits 0.
// Exit status 1, with the reason on standard error, when the stand-in cannot start.
//
// From Java: start it with ProcessBuilder (its path from the test's environment), read
// the first line, build the HttpClient's SSLContext from the certificate file, write
// commands to its output stream and read one line back for each; closing the stream (or
// the test's end) stops it.
#include <stdlib.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include "filesync/cloud/testing/storage_stand_in.h"

namespace {

std::string MakeTemporaryDirectory() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                        "/stand_in_launcher.XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) return std::string();
  return pattern;
}

int Run() {
  const std::string directory = MakeTemporaryDirectory();
  if (directory.empty()) {
    std::cerr << "cannot make a temporary directory\n";
    return 1;
  }
  int status = 0;
  {
    std::string error;
    std::unique_ptr<vasko::cloud::testing::StorageStandIn> stand_in =
        vasko::cloud::testing::StorageStandIn::Start(directory, &error);
    if (stand_in == nullptr) {
      std::cerr << error << "\n";
      status = 1;
    } else {
      Json::Value ready;
      ready["tls_port"] = stand_in->tls_port();
      ready["plain_port"] = stand_in->plain_port();
      ready["certificate"] = stand_in->certificate_path();
      std::cout << Json::FastWriter().write(ready) << std::flush;
      std::string line;
      while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        Json::Value command;
        if (Json::Reader().parse(line, command) && command.isObject() &&
            command["cmd"] == "quit") {
          // The stand-in is stopped below, once, as at the end of the input.
          std::cout << "{\"ok\":true}\n" << std::flush;
          break;
        }
        std::cout << stand_in->CommandLine(line) << std::flush;
      }
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
  return status;
}

}  // namespace

int main() { return Run(); }
