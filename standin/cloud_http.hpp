#pragma once
// Small reply helpers shared by the stand-in's cloud routes.
#include <httplib.h>

#include <optional>
#include <string>

#include "cloud_state.hpp"

namespace standin {

void send_json(httplib::Response& res, int status, const Json& body);
// The identity service's error form: {"error": {"code": status, "message": message}}.
void send_error(httplib::Response& res, int status, const std::string& message);
// True when the "key" query parameter is the project's web API key; otherwise answers 400.
bool check_api_key(const httplib::Request& req, httplib::Response& res);
// The uid of the request's valid bearer token, or nullopt.
std::optional<std::string> bearer_uid(const httplib::Request& req);

void register_identity_routes(httplib::Server& server);
void register_document_routes(httplib::Server& server);
void register_function_routes(httplib::Server& server);

}  // namespace standin
