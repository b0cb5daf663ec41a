/*
 * Runs a Python server as a child process and drives it over two pipes, one JSON line out and one
 * line back for each command. Start writes the certificate files, spawns the child and reads its
 * ports from the first line it prints; the destructor sends "quit" and reaps it. In between, calls
 * build a JSON object and pass it to Command, directly or through Control when the answer is not
 * needed. Command matches an answer to its command by order alone, so the pipes stay in step only
 * while one call at a time writes a line and reads its answer.
 */
#include "filesync/cloud/testing/storage_stand_in.h"

#include <fcntl.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include <json/reader.h>
#include <json/writer.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "filesync/base/util/url_escape.h"

// Handed to posix_spawn so that the child inherits this process's environment; POSIX leaves the
// declaration to the program.
extern char** environ;

namespace vasko {
namespace cloud {
namespace testing {
namespace {

// Copies the text out, because BIO_get_mem_data only points into the BIO's own buffer, which goes
// with BIO_free.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(length));
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

// Takes three bytes as one 24-bit number and writes it as four 6-bit digits: "Man" is 0x4D616E,
// digits 19, 22, 5 and 46, so "TWFu".
std::string Base64Encode(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as `i + 2 < size` because `size - 2` would wrap round for inputs shorter than two
  // bytes. The loop leaves zero, one or two bytes for the branches below.
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t n = (static_cast<uint8_t>(bytes[i]) << 16) |
                       (static_cast<uint8_t>(bytes[i + 1]) << 8) | static_cast<uint8_t>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(n >> shift) & 63]);
  }
  // A short tail is padded with zero bits, and "=" fills the group to four characters: "M" gives
  // "TQ==", "Ma" gives "TWE=". Input whose length is a multiple of three, the empty string
  // included, takes neither branch.
  if (i + 1 == bytes.size()) {
    const uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    out += std::string{kAlphabet[(n >> 18) & 63], kAlphabet[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const uint32_t n = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
    out += std::string{kAlphabet[(n >> 18) & 63], kAlphabet[(n >> 12) & 63],
                       kAlphabet[(n >> 6) & 63], '='};
  }
  return out;
}

std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : digest) {
    // High half first, so 0xAF becomes "af" and each byte gives exactly two digits.
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 15]);
  }
  return hex;
}

// Builds the certificate in memory and returns it with its key as PEM text. The signature covers
// the other fields, so each of them must be set before X509_sign.
TestCertificate MakeSelfSignedCertificate() {
  TestCertificate result;
  EVP_PKEY* key = EVP_EC_gen("prime256v1");
  X509* cert = X509_new();
  // The field counts from zero: 2 means X.509 version 3, the one that allows extensions such as
  // the subject alternative name below.
  X509_set_version(cert, 2);
  // Process id and time are mixed so that certificates of different runs, which all share one
  // issuer name, tend to get different serial numbers.
  ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(getpid()) ^ time(nullptr));
  // Valid from an hour ago, which leaves room for a clock that runs slightly behind, until 86400
  // seconds (one day) from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer equal to subject, together with signing by the certificate's own key, is what makes it
  // self-signed.
  X509_set_issuer_name(cert, name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  // Clients that connect to an IP address look for it in an IP entry of this extension; the common
  // name alone would not do for many of them.
  X509_EXTENSION* san =
      X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1");
  // X509_add_ext adds a copy, so the extension made here is still ours to free.
  X509_add_ext(cert, san, -1);
  X509_EXTENSION_free(san);
  X509_sign(cert, key, EVP_sha256());
  BIO* cert_bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(cert_bio, cert);
  result.certificate_pem = BioText(cert_bio);
  BIO* key_bio = BIO_new(BIO_s_mem());
  // No cipher and no passphrase callback: the key is written unencrypted, so it can be loaded
  // without a prompt.
  PEM_write_bio_PrivateKey(key_bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  result.key_pem = BioText(key_bio);
  BIO_free(cert_bio);
  BIO_free(key_bio);
  // The certificate holds its own reference to the key, so both are released here.
  X509_free(cert);
  EVP_PKEY_free(key);
  return result;
}

namespace {

// Header names compare without regard to case, and the first match wins when a name repeats. The
// pointer leads into `headers` and lasts only as long as that list stays unchanged.
const std::string* FindHeader(const HeaderList& headers, const std::string& name) {
  for (const auto& header : headers) {
    if (strcasecmp(header.first.c_str(), name.c_str()) == 0) return &header.second;
  }
  return nullptr;
}

}  // namespace

const std::string* ReceivedRequest::Header(const std::string& name) const {
  return FindHeader(headers, name);
}

const std::string* ReceivedPart::RequestHeader(const std::string& name) const {
  return FindHeader(request_headers, name);
}

// "GET /x HTTP/1.1" gives "GET"; a line without a space comes back whole, since find then returns
// npos.
std::string ReceivedRequest::method() const {
  return request_line.substr(0, request_line.find(' '));
}

// Returns only after the child has reported its ports, so the URLs can be built at once. Until
// pid_ and the streams are set, they keep their defaults and the destructor of an abandoned object
// has nothing to stop.
std::unique_ptr<StorageStandIn> StorageStandIn::Start(const std::string& directory,
                                                      std::string* error) {
  std::unique_ptr<StorageStandIn> stand_in(new StorageStandIn());
  stand_in->certificate_ = MakeSelfSignedCertificate();
  const std::string cert_path = directory + "/stand_in_cert.pem";
  const std::string key_path = directory + "/stand_in_key.pem";
  const std::string log_path = directory + "/stand_in.log";
  if (!WriteFile(cert_path, stand_in->certificate_.certificate_pem) ||
      !WriteFile(key_path, stand_in->certificate_.key_pem)) {
    *error = "cannot write the certificate files";
    return nullptr;
  }
  int to_child[2];
  int from_child[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies dup2 makes at 0 and 1
  // lose the flag and survive. Otherwise the child would hold a write end of its own input and
  // never see that input end.
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) {
    *error = "pipe failed";
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  // Standard error goes to the log file, apart from the answers on standard output; a stray line
  // there would be taken for an answer.
  posix_spawn_file_actions_addopen(&actions, 2, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::string python = FILESYNC_CLOUD_STAND_IN_PYTHON;
  std::string script = FILESYNC_CLOUD_STAND_IN_SCRIPT;
  std::string cert_flag = "--cert=" + cert_path;
  std::string key_flag = "--key=" + key_path;
  // argv wants writable char pointers, hence the named strings above, which must outlive the
  // posix_spawn call.
  char* argv[] = {&python[0], &script[0], &cert_flag[0], &key_flag[0], nullptr};
  pid_t pid;
  const int spawned = posix_spawn(&pid, python.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends. If it kept from_child[1] open, the read below would wait
  // for ever on a child that exited without printing.
  close(to_child[0]);
  close(from_child[1]);
  if (spawned != 0) {
    close(to_child[1]);
    close(from_child[0]);
    *error = "cannot start " + python;
    return nullptr;
  }
  // Stored before the first read, so that when a later step fails, destroying `stand_in` still
  // closes the streams and waits for the child.
  stand_in->pid_ = pid;
  stand_in->certificate_path_ = cert_path;
  stand_in->to_server_ = fdopen(to_child[1], "w");
  stand_in->from_server_ = fdopen(from_child[0], "r");
  char line[4096];
  // Blocks until the child prints its ports; null means that its output ended first.
  if (fgets(line, sizeof(line), stand_in->from_server_) == nullptr) {
    *error = "the stand-in did not start; see " + log_path;
    return nullptr;
  }
  Json::Value ports;
  Json::Reader reader;
  if (!reader.parse(line, ports) || !ports.isObject()) {
    *error = std::string("unexpected first line: ") + line;
    return nullptr;
  }
  stand_in->tls_port_ = ports.get("tls_port", 0).asInt();
  stand_in->plain_port_ = ports.get("plain_port", 0).asInt();
  return stand_in;
}

// The child's input is closed before waitpid, which then blocks until the process has exited and
// leaves no zombie behind.
StorageStandIn::~StorageStandIn() {
  if (to_server_ != nullptr) {
    Json::Value quit;
    quit["cmd"] = "quit";
    Command(quit);
    fclose(to_server_);
  }
  if (from_server_ != nullptr) fclose(from_server_);
  if (pid_ > 0) {
    int status;
    waitpid(pid_, &status, 0);
  }
}

std::string StorageStandIn::HttpsUrl(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(tls_port_) + path;
}

std::string StorageStandIn::HttpUrl(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(plain_port_) + path;
}

// One round trip: it returns only when the answer line has been read, so a command the server
// answers late blocks the caller for that long.
Json::Value StorageStandIn::Command(const Json::Value& command) {
  Json::FastWriter writer;
  // FastWriter puts the whole value on one line and ends it with a newline, which marks the end of
  // the command.
  const std::string text = writer.write(command);
  fputs(text.c_str(), to_server_);
  // A stream on a pipe is fully buffered. Without the flush the command could stay in this process
  // while the loop below waits for its answer.
  fflush(to_server_);
  std::string line;
  char buffer[65536];
  // One fgets takes at most 65535 characters, so a longer answer, such as one with large bodies,
  // is joined from several reads until the newline.
  while (fgets(buffer, sizeof(buffer), from_server_) != nullptr) {
    line += buffer;
    if (!line.empty() && line.back() == '\n') break;
  }
  Json::Value answer;
  Json::Reader reader;
  reader.parse(line, answer);
  return answer;
}

namespace {

// Calls itself for the entries of a batch, so an inner answer has the same form as an outer one.
Json::Value AnswerToJson(const ScriptedAnswer& answer) {
  Json::Value entry;
  entry["status"] = answer.status;
  entry["reason"] = answer.reason;
  // Set to an array explicitly, so that an answer without headers sends [] and not null.
  entry["headers"] = Json::Value(Json::arrayValue);
  for (const auto& header : answer.headers) {
    Json::Value pair(Json::arrayValue);
    pair.append(header.first);
    pair.append(header.second);
    entry["headers"].append(pair);
  }
  // Bodies may hold arbitrary bytes, which a JSON string cannot carry, so they travel as base64.
  entry["body_b64"] = Base64Encode(answer.body);
  entry["close_mid_body"] = answer.close_mid_body;
  entry["cut_own_answer"] = answer.cut_own_answer;
  entry["hold"] = answer.hold;
  entry["echo"] = answer.echo;
  // The "batch" member is present only for a batch answer; a batch without entries is still sent,
  // as [].
  if (answer.as_batch) {
    Json::Value& batch = entry["batch"];
    batch = Json::Value(Json::arrayValue);
    for (const ScriptedAnswer& inner : answer.batch) batch.append(AnswerToJson(inner));
  }
  return entry;
}

}  // namespace

void StorageStandIn::Script(const std::vector<ScriptedAnswer>& answers) {
  Json::Value command;
  command["cmd"] = "script";
  Json::Value& list = command["answers"];
  list = Json::Value(Json::arrayValue);
  for (const ScriptedAnswer& answer : answers) list.append(AnswerToJson(answer));
  Command(command);
}

namespace {

// Headers travel as [name, value] pairs and not as a JSON object, which keeps their order and
// repeated names.
HeaderList HeaderListFrom(const Json::Value& pairs) {
  HeaderList headers;
  for (const Json::Value& pair : pairs) headers.emplace_back(pair[0].asString(), pair[1].asString());
  return headers;
}

// Recurses into the parts of a request held in a part; it ends where "request_parts" is missing or
// empty, as the loop then has nothing to visit.
std::vector<ReceivedPart> PartsFrom(const Json::Value& entries) {
  std::vector<ReceivedPart> parts;
  for (const Json::Value& entry : entries) {
    ReceivedPart part;
    part.headers = HeaderListFrom(entry["headers"]);
    util::Base64Unescape(entry["body_b64"].asString(), &part.body);
    part.sha256 = entry["sha256"].asString();
    part.request_line = entry["request_line"].asString();
    part.request_headers = HeaderListFrom(entry["request_headers"]);
    util::Base64Unescape(entry["request_body_b64"].asString(), &part.request_body);
    part.request_parts = PartsFrom(entry["request_parts"]);
    parts.push_back(std::move(part));
  }
  return parts;
}

}  // namespace

std::vector<ReceivedRequest> StorageStandIn::Requests() {
  Json::Value command;
  command["cmd"] = "requests";
  // Kept in a named value because the loop runs over a reference into it; a temporary would be
  // destroyed before the first entry is read.
  const Json::Value answer = Command(command);
  std::vector<ReceivedRequest> requests;
  for (const Json::Value& entry : answer["requests"]) {
    ReceivedRequest request;
    request.port = entry["port"].asString();
    request.request_line = entry["request_line"].asString();
    request.headers = HeaderListFrom(entry["headers"]);
    util::Base64Unescape(entry["body_b64"].asString(), &request.body);
    request.parts = PartsFrom(entry["parts"]);
    requests.push_back(std::move(request));
  }
  return requests;
}

void StorageStandIn::ServeFiles(int64_t largest_change_id) {
  Json::Value command;
  command["cmd"] = "serve_files";
  // The cast selects one Json::Value constructor even where int64_t and Json::Int64 are different
  // types of the same width.
  command["largest_change_id"] = static_cast<Json::Int64>(largest_change_id);
  Command(command);
}

Json::Value StorageStandIn::TextFileFields(const std::string& title,
                                           const std::string& parent_id) {
  Json::Value fields(Json::objectValue);
  fields["title"] = title;
  fields["mimeType"] = "text/plain";
  Json::Value parent(Json::objectValue);
  parent["id"] = parent_id;
  // append turns the still missing "parents" member into an array with this one entry.
  fields["parents"].append(parent);
  return fields;
}

int64_t StorageStandIn::EditFile(const std::string& id, const Json::Value& fields,
                                 const std::string* content) {
  Json::Value command;
  command["cmd"] = "edit_file";
  command["id"] = id;
  // Anything but an object, such as a default-constructed null value, is sent as {}.
  command["fields"] = fields.isObject() ? fields : Json::Value(Json::objectValue);
  // A null `content` leaves the member out, whereas a pointer to an empty string sends it with
  // empty text, so the two stay distinct.
  if (content != nullptr) command["content_b64"] = Base64Encode(*content);
  return Command(command)["change_id"].asInt64();
}

// Uses the same "edit_file" command as EditFile, told apart by the "delete" member.
int64_t StorageStandIn::DeleteFile(const std::string& id) {
  Json::Value command;
  command["cmd"] = "edit_file";
  command["id"] = id;
  command["delete"] = true;
  return Command(command)["change_id"].asInt64();
}

std::map<std::string, StorageStandIn::StoredFile> StorageStandIn::Files() {
  Json::Value command;
  command["cmd"] = "files";
  const Json::Value answer = Command(command);
  std::map<std::string, StoredFile> files;
  const Json::Value& entries = answer["files"];
  for (const std::string& id : entries.getMemberNames()) {
    StoredFile& file = files[id];
    file.metadata = entries[id]["metadata"];
    file.size = entries[id]["size"].asInt64();
    file.sha256 = entries[id]["sha256"].asString();
  }
  return files;
}

void StorageStandIn::ServeFiles(int64_t largest_change_id, const std::string& root_id) {
  Json::Value fields;
  fields["largest_change_id"] = static_cast<Json::Int64>(largest_change_id);
  fields["root_id"] = root_id;
  Control("serve_files", fields);
}

std::vector<StorageStandIn::Revision> StorageStandIn::Revisions(const std::string& id) {
  Json::Value command;
  command["cmd"] = "revisions";
  command["id"] = id;
  std::vector<Revision> revisions;
  const Json::Value answer = Command(command);
  for (const Json::Value& entry : answer["revisions"]) {
    revisions.push_back({entry["id"].asString(), entry["size"].asInt64(),
                         entry["sha256"].asString()});
  }
  return revisions;
}

// Works on a copy of `fields` and sets "cmd" last, so a member of that name in `fields` cannot
// change which command is sent. The answer is read, which keeps the pipes in step, and then
// dropped.
void StorageStandIn::Control(const std::string& name, const Json::Value& fields) {
  Json::Value command = fields.isObject() ? fields : Json::Value(Json::objectValue);
  command["cmd"] = name;
  Command(command);
}

namespace {

Json::Value Switch(bool on) {
  Json::Value fields;
  fields["on"] = on;
  return fields;
}

// `name` lets commands that call their number something else share this helper: CutNextUpload(100)
// sends {"after": 100} beside its "cmd".
Json::Value Count(int64_t count, const char* name = "count") {
  Json::Value fields;
  fields[name] = static_cast<Json::Int64>(count);
  return fields;
}

}  // namespace

void StorageStandIn::SetOffline(bool offline) { Control("offline", Switch(offline)); }
void StorageStandIn::CheckIfMatch(bool on) { Control("if_match", Switch(on)); }
void StorageStandIn::SetEndlessPages(bool on) { Control("endless_pages", Switch(on)); }
void StorageStandIn::SetAwkwardIds(bool on) { Control("awkward_ids", Switch(on)); }
void StorageStandIn::HoldNext(int count) { Control("hold", Count(count)); }
void StorageStandIn::SlowNext(int count) { Control("slow", Count(count)); }
// The wait happens inside Command, whose answer line comes late. The calling thread cannot send
// Release meanwhile, so the answers must already be on hold or be caused by other threads.
void StorageStandIn::WaitForHeld(int count) { Control("wait_held", Count(count)); }
void StorageStandIn::CutNextUpload(int64_t bytes) {
  Control("cut_next_upload", Count(bytes, "after"));
}

void StorageStandIn::FailBatchPart(int part, int status, const std::string& reason) {
  Json::Value fields;
  fields["part"] = part;
  fields["status"] = status;
  fields["reason"] = reason;
  Control("batch_part_fault", fields);
}

void StorageStandIn::Refuse(const std::string& id, bool upload, int status,
                            const std::string& reason) {
  Json::Value fields;
  fields["id"] = id;
  fields["upload"] = upload;
  fields["status"] = status;
  fields["reason"] = reason;
  Control("refuse", fields);
}

std::vector<std::string> StorageStandIn::PendingRefusals() {
  Json::Value command;
  command["cmd"] = "refusals";
  std::vector<std::string> ids;
  const Json::Value answer = Command(command);
  for (const Json::Value& entry : answer["refusals"]) ids.push_back(entry["id"].asString());
  return ids;
}

void StorageStandIn::FaultNextThumbnail(int status, const std::string& reason, bool cut) {
  Json::Value fields;
  fields["status"] = status;
  fields["reason"] = reason;
  fields["cut"] = cut;
  Control("thumbnail_fault", fields);
}

// The same command as FaultNextThumbnail, with "clear" in place of a fault. It calls Command
// directly because Control would drop the count in the answer.
int StorageStandIn::DropThumbnailFaults() {
  Json::Value command;
  command["cmd"] = "thumbnail_fault";
  command["clear"] = true;
  return Command(command)["dropped"].asInt();
}

// Gives exactly one line back for each call, so a caller that forwards lines can pair them by
// order. A refused text never reaches the server: [1] is answered with the error "not a command:
// [1]".
std::string StorageStandIn::CommandLine(const std::string& line) {
  Json::Value command;
  Json::Reader reader;
  // The order of the tests matters: "cmd" may be looked up only once the value is known to be an
  // object, as an array has no named members.
  if (!reader.parse(line, command) || !command.isObject() || !command["cmd"].isString()) {
    Json::Value refusal;
    refusal["error"] = "not a command: " + line;
    return Json::FastWriter().write(refusal);
  }
  // The parsed value is written out afresh, so what goes down the pipe is a single line however
  // `line` was spaced.
  return Json::FastWriter().write(Command(command));
}

void StorageStandIn::WaitForRequests(size_t count) {
  Json::Value command;
  command["cmd"] = "wait_requests";
  command["count"] = static_cast<Json::UInt64>(count);
  Command(command);
}

void StorageStandIn::Release() {
  Json::Value command;
  command["cmd"] = "release";
  Command(command);
}

void StorageStandIn::CutSessionAfter(const std::string& path, int64_t bytes) {
  Json::Value command;
  command["cmd"] = "session_cut";
  command["path"] = path;
  command["after"] = static_cast<Json::Int64>(bytes);
  Command(command);
}

std::map<std::string, StorageStandIn::Session> StorageStandIn::Sessions() {
  Json::Value command;
  command["cmd"] = "sessions";
  const Json::Value answer = Command(command);
  std::map<std::string, Session> sessions;
  const Json::Value& entries = answer["sessions"];
  // Keyed by the session's path; an answer without sessions gives an empty map.
  for (const std::string& path : entries.getMemberNames()) {
    Session session;
    session.size = entries[path]["size"].asInt64();
    session.sha256 = entries[path]["sha256"].asString();
    session.complete = entries[path]["complete"].asBool();
    sessions[path] = session;
  }
  return sessions;
}

}  // namespace testing
}  // namespace cloud
}  // namespace vasko
