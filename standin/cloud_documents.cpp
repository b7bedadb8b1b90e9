// The document store subset the client uses: get, create, patch (with an update mask), put, delete.
// Documents are kept under their path below the documents root, and in the data folder.
#include <httplib.h>

#include <chrono>

#include "cloud_http.hpp"

namespace standin {
namespace {

// Group 1 is the project id and group 2 the path below the documents root; "\(default\)" matches
// the literal "(default)".
constexpr const char* kRoot = R"(/firestore/v1/projects/([^/]+)/databases/\(default\)/documents/(.+))";

// Counts one more segment than there are slashes, so "users" gives 1 and "users/u1" gives 2. Empty
// segments count too: "a//b" gives 3.
std::size_t segment_count(const std::string& path) {
  std::size_t n = 1;
  for (char c : path) n += c == '/';
  return n;
}

// UTC to the second in ISO 8601 form, for example 2000-01-01T00:00:00Z in shape.
std::string timestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  return buf;
}

std::string random_id() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string id;
  // sizeof kChars - 1 drops the terminating NUL, so each of the 20 characters comes uniformly from
  // the 62 letters and digits.
  for (int i = 0; i < 20; ++i) id += kChars[randombytes_uniform(sizeof kChars - 1)];
  return id;
}

// Checks the bearer token and the path; answers and returns false when either is wrong.
bool admit(const httplib::Request& req, httplib::Response& res, bool collection) {
  // The token is checked before the path, so a call with no token and a bad path gets 401. Any
  // valid token passes; its uid is not compared with the path.
  if (!bearer_uid(req)) {
    send_error(res, 401, "Missing or invalid authentication.");
    return false;
  }
  const std::string path = req.matches[2];
  // An odd segment count is a collection path. POST asks for a collection (collection true); the
  // others ask for a document, so GET on "users" or POST to "users/u1" gives 400.
  if ((segment_count(path) % 2 == 1) != collection) {
    send_error(res, 400, "Invalid document path: " + path);
    return false;
  }
  return true;
}

Json make_document(const httplib::Request& req, const std::string& path, const Json& fields) {
  Json doc = Json::object();
  doc["name"] = "projects/" + std::string(req.matches[1]) + "/databases/(default)/documents/" + path;
  doc["fields"] = fields;
  // A new document's createTime and updateTime are the same instant.
  doc["createTime"] = timestamp();
  doc["updateTime"] = doc["createTime"];
  return doc;
}

std::optional<Json> fields_of(const httplib::Request& req, httplib::Response& res) {
  Json body = Json::parse(req.body, nullptr, false);
  // "fields" may be left out, in which case it becomes an empty object, but if present it must be
  // an object. When this returns nullopt the error reply has already been sent.
  if (!body.is_object() || (body.contains("fields") && !body["fields"].is_object())) {
    send_error(res, 400, "Invalid JSON payload received.");
    return std::nullopt;
  }
  return body.value("fields", Json::object());
}

void not_found(httplib::Response& res, const std::string& path) {
  send_json(res, 404, Json{{"error", {{"code", 404}, {"message", "No document to update: " + path},
                                      {"status", "NOT_FOUND"}}}});
}

}  // namespace

void register_document_routes(httplib::Server& server) {
  server.Get(kRoot, [](const httplib::Request& req, httplib::Response& res) {
    if (!admit(req, res, false)) return;
    std::lock_guard lock(cloud_state().mutex);
    const auto it = cloud_state().documents.find(req.matches[2]);
    if (it == cloud_state().documents.end()) return not_found(res, req.matches[2]);
    send_json(res, 200, it->second);
  });
  server.Post(kRoot, [](const httplib::Request& req, httplib::Response& res) {
    if (!admit(req, res, true)) return;
    auto fields = fields_of(req, res);
    if (!fields) return;
    // The documentId query parameter is used as given; without it a random 20-character id is
    // made.
    const std::string id = req.has_param("documentId") ? req.get_param_value("documentId") : random_id();
    const std::string path = std::string(req.matches[2]) + "/" + id;
    std::lock_guard lock(cloud_state().mutex);
    // The existence check and the insert happen under the same lock, so two creates of one path
    // cannot both succeed; the second gets 409.
    if (cloud_state().documents.count(path)) return send_error(res, 409, "Document already exists: " + path);
    const Json doc = cloud_state().documents[path] = make_document(req, path, *fields);
    persist_state();
    send_json(res, 200, doc);
  });
  auto write = [](const httplib::Request& req, httplib::Response& res, bool masked) {
    if (!admit(req, res, false)) return;
    auto fields = fields_of(req, res);
    if (!fields) return;
    const std::string path = req.matches[2];
    std::lock_guard lock(cloud_state().mutex);
    auto& docs = cloud_state().documents;
    auto it = docs.find(path);
    // PATCH and PUT on a missing document first create it with empty fields and a fresh
    // createTime, then apply the body.
    if (it == docs.end()) it = docs.emplace(path, make_document(req, path, Json::object())).first;
    const std::size_t mask = req.get_param_value_count("updateMask.fieldPaths");
    // Each masked name is copied from the body, or erased when the body lacks it; unnamed fields
    // stay. Example: mask a and b, body {a: 1}, stored {a: 0, b: 2, c: 3} gives {a: 1, c: 3}.
    // Names are matched as top-level keys, so "x.y" is one key.
    if (masked && mask > 0) {
      for (std::size_t i = 0; i < mask; ++i) {
        const std::string name = req.get_param_value("updateMask.fieldPaths", i);
        if (fields->contains(name)) it->second["fields"][name] = (*fields)[name];
        else it->second["fields"].erase(name);
      }
    } else {
      // PATCH without a mask and every PUT replace all fields with the body's.
      it->second["fields"] = *fields;
    }
    // Only updateTime moves; createTime keeps its first value.
    it->second["updateTime"] = timestamp();
    persist_state();
    send_json(res, 200, it->second);
  };
  server.Patch(kRoot, [write](const httplib::Request& req, httplib::Response& res) { write(req, res, true); });
  server.Put(kRoot, [write](const httplib::Request& req, httplib::Response& res) { write(req, res, false); });
  server.Delete(kRoot, [](const httplib::Request& req, httplib::Response& res) {
    if (!admit(req, res, false)) return;
    std::lock_guard lock(cloud_state().mutex);
    // Erasing a path that does not exist still persists and answers 200 with {}.
    cloud_state().documents.erase(req.matches[2]);
    persist_state();
    send_json(res, 200, Json::object());
  });
}

}  // namespace standin
